#include "PlayStream.h"

#include "PulseContext.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace {

constexpr size_t ChunkFrames = 4096;
// Decoded ahead of the server: enough for a busy disk, small enough for a quick seek.
constexpr int RingSeconds = 2;
// What the server holds: short, so that the meters and the position follow what is heard.
constexpr pa_usec_t ServerBufferUs = 150000;
constexpr pa_usec_t ServerRequestUs = 30000;
constexpr auto PollInterval = std::chrono::milliseconds(10);

double NowMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

std::int64_t TPlayStream::LengthOf(TAudioDecoder &decoder, DWORD flags) {
    // Without a prescan the header's length serves, as long as the header has one.
    if (!(flags & STREAM_PRESCAN) && decoder.HeaderFrames() >= 0)
        return decoder.HeaderFrames();
    return decoder.ScanFrames();
}

std::unique_ptr<TPlayStream> TPlayStream::Open(const std::string &path, DWORD flags, DWORD device,
                                               const std::string &sink) {
    // Played, a recording under way goes on as the recorder writes it.
    auto decoder = TAudioDecoder::Open(path, flags & SAMPLE_MONO, !(flags & STREAM_DECODE));
    if (!decoder)
        return nullptr;
    std::unique_ptr<TPlayStream> stream(new TPlayStream);
    stream->FFlags = flags & (STREAM_DECODE | STREAM_PRESCAN | SAMPLE_MONO | SAMPLE_LOOP);
    stream->FLoop = flags & SAMPLE_LOOP;
    stream->FDevice = device;
    stream->FSink = sink;
    stream->FRate = decoder->Rate();
    stream->FChannels = decoder->Channels();
    stream->FFrameBytes = unsigned(2 * stream->FChannels);
    stream->FDecodedLength = LengthOf(*decoder, flags);
    stream->FDecoder = std::move(decoder);
    stream->FSegments.push_back({0, 0, stream->FDecodedLength, 0});
    if (stream->IsDecode())
        return stream;

    // At very low rates two seconds are less than the chunks it is filled by.
    const size_t ringFrames =
        std::max(size_t(RingSeconds) * size_t(stream->FRate), 4 * ChunkFrames);
    stream->FRing = std::make_unique<TSpscRing>(ringFrames * stream->FFrameBytes);
    stream->FChunk.resize(ChunkFrames * size_t(stream->FChannels));
    if (device != 0 && TPulseContext::Instance().Connect()) {
        TPulseContext::TLock lock(TPulseContext::Instance().Loop());
        stream->ConnectServer(); // a failure here is tried again by Play
    }
    stream->FThread = std::thread([s = stream.get()] { s->Run(); });
    return stream;
}

TPlayStream::~TPlayStream() {
    if (FThread.joinable()) {
        {
            std::lock_guard lock(FMutex);
            FQuit = true;
        }
        FWake.notify_all();
        FThread.join();
    }
    DisconnectServer();
}

bool TPlayStream::ConnectServer() {
    TPulseContext &pulse = TPulseContext::Instance();
    if (!pulse.Context())
        return false;
    pa_sample_spec spec{PA_SAMPLE_S16LE, uint32_t(FRate), uint8_t(FChannels)};
    FSpec = spec;
    pa_channel_map map;
    pa_channel_map_init_auto(&map, unsigned(FChannels), PA_CHANNEL_MAP_DEFAULT);
    FStream = pa_stream_new(pulse.Context(), "Guardavoz", &spec, &map);
    if (!FStream)
        return false;
    pa_stream_set_write_callback(FStream, &TPlayStream::OnWrite, this);
    pa_stream_set_state_callback(FStream, &TPlayStream::OnState, this);
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);
    attr.tlength = uint32_t(pa_usec_to_bytes(ServerBufferUs, &spec));
    attr.minreq = uint32_t(pa_usec_to_bytes(ServerRequestUs, &spec));
    FServerLost.store(false);
    if (pa_stream_connect_playback(
            FStream, FSink.empty() ? nullptr : FSink.c_str(), &attr,
            // The server's own timing tells what is heard: an idle output may have rendered
            // far ahead of it, and a busy one keeps its own buffer.
            pa_stream_flags_t(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                              PA_STREAM_AUTO_TIMING_UPDATE),
            nullptr, nullptr) < 0) {
        pa_stream_set_write_callback(FStream, nullptr, nullptr);
        pa_stream_set_state_callback(FStream, nullptr, nullptr);
        pa_stream_unref(FStream);
        FStream = nullptr;
        return false;
    }
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(FStream);
        if (state == PA_STREAM_READY) {
            const pa_buffer_attr *granted = pa_stream_get_buffer_attr(FStream);
            FQueueFrames = granted ? granted->tlength / FFrameBytes : 0;
            return true;
        }
        if (!PA_STREAM_IS_GOOD(state))
            break;
        pa_threaded_mainloop_wait(pulse.Loop());
    }
    pa_stream_set_write_callback(FStream, nullptr, nullptr);
    pa_stream_set_state_callback(FStream, nullptr, nullptr);
    pa_stream_unref(FStream);
    FStream = nullptr;
    return false;
}

void TPlayStream::DisconnectServer() {
    if (!FStream)
        return;
    TPulseContext::TLock lock(TPulseContext::Instance().Loop());
    if (FTimingAsked) {
        pa_operation_cancel(FTimingAsked);
        pa_operation_unref(FTimingAsked);
        FTimingAsked = nullptr;
    }
    pa_stream_set_write_callback(FStream, nullptr, nullptr);
    pa_stream_set_state_callback(FStream, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(FStream)))
        pa_stream_disconnect(FStream);
    pa_stream_unref(FStream);
    FStream = nullptr;
}

void TPlayStream::OnState(pa_stream *stream, void *self) {
    auto *s = static_cast<TPlayStream *>(self);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
        s->FServerLost.store(true);
    pa_threaded_mainloop_signal(TPulseContext::Instance().Loop(), 0);
}

// The server's thread (or Play, holding the server's lock): hands over what the ring holds and
// silence for what it lacks, so the server never waits on us.
void TPlayStream::OnWrite(pa_stream *stream, size_t bytes, void *self) {
    auto *s = static_cast<TPlayStream *>(self);
    if (!s->FRunning.load(std::memory_order_acquire) || bytes == 0)
        return;
    void *data = nullptr;
    size_t size = bytes;
    if (pa_stream_begin_write(stream, &data, &size) < 0 || !data)
        return;
    size -= size % s->FFrameBytes;
    if (size == 0) {
        pa_stream_cancel_write(stream);
        return;
    }
    const size_t got = s->FRing->Read(data, size);
    auto *samples = static_cast<std::int16_t *>(data);
    const size_t count = got / 2;
    int peakL = 0, peakR = 0;
    const float volume = s->FVolume.load(std::memory_order_relaxed);
    for (size_t i = 0; i < count; ++i) {
        const int v = samples[i];
        const int a = v < 0 ? -v : v;
        if (s->FChannels == 1 || i % 2 == 0)
            peakL = std::max(peakL, a);
        else
            peakR = std::max(peakR, a);
        if (volume != 1.0f)
            samples[i] = std::int16_t(std::lrint(float(v) * volume));
    }
    if (s->FChannels == 1)
        peakR = peakL;
    const DWORD level = DWORD(std::min(peakL, 32768)) | (DWORD(std::min(peakR, 32768)) << 16);
    std::memset(static_cast<char *>(data) + got, 0, size - got);
    // Silence written since the last real sample: once the server's queue holds nothing else,
    // everything handed over has been heard.
    const std::uint64_t silence = (size - got) / s->FFrameBytes;
    if (got > 0)
        s->FSilenceFrames.store(silence, std::memory_order_relaxed);
    else
        s->FSilenceFrames.fetch_add(silence, std::memory_order_relaxed);
    const std::uint64_t consumedBefore =
        s->FConsumed.fetch_add(got / s->FFrameBytes, std::memory_order_release);
    const std::uint64_t consumed = consumedBefore + got / s->FFrameBytes;
    // Where these samples stand in what the server was given (silence counted): the server's
    // timing, which counts the same way, then tells which of them are heard.
    const std::uint64_t written = s->FWritten.load(std::memory_order_relaxed);
    TWriteMark &write = s->FWriteMarks[s->FWriteCount % s->FWriteMarks.size()];
    write.Written = written;
    write.Consumed = consumedBefore;
    write.Frames = got / s->FFrameBytes;
    ++s->FWriteCount;
    s->FWritten.store(written + size / s->FFrameBytes, std::memory_order_relaxed);
    if (got > 0) {
        // The block's peak, marked with where it ends, for when it is heard.
        const std::uint64_t n = s->FLevelCount.load(std::memory_order_relaxed);
        TLevelMark &mark = s->FLevelMarks[n % s->FLevelMarks.size()];
        mark.End.store(consumed, std::memory_order_relaxed);
        mark.Level.store(level, std::memory_order_relaxed);
        s->FLevelCount.store(n + 1, std::memory_order_release);
    }
    pa_stream_write(stream, data, size, nullptr, 0, PA_SEEK_RELATIVE);
}

void TPlayStream::Run() {
    std::unique_lock lock(FMutex);
    std::vector<TSync> fire;
    while (!FQuit) {
        const bool filled = FillOne(lock);
        fire.clear();
        CollectEvents(fire);
        if (!fire.empty()) {
            lock.unlock();
            Fire(fire);
            lock.lock();
            continue;
        }
        if (filled)
            continue;
        // Playing (or sliding) is watched closely; otherwise nothing happens until a call
        // wakes the thread.
        if (FState == ACTIVE_PLAYING || FSliding || FSlideEnded)
            FWake.wait_for(lock, PollInterval);
        else
            FWake.wait(lock);
    }
}

bool TPlayStream::FillOne(std::unique_lock<std::mutex> &) {
    if (FDecoderEnded)
        return false;
    const size_t room = FRing->Capacity() - FRing->ReadAvailable();
    if (room < ChunkFrames * FFrameBytes)
        return false;
    // A chained file takes over exactly at the stated end of this one's own samples.
    size_t want = ChunkFrames;
    if (FChained.Decoder)
        want = size_t(std::clamp<std::int64_t>(FChained.End - FDecoder->Position(), 0,
                                               std::int64_t(ChunkFrames)));
    const size_t got = want > 0 ? FDecoder->Read(FChunk.data(), want) : 0;
    FRing->Write(FChunk.data(), got * FFrameBytes);
    FPushed += got;
    // A recording under way grows as it plays: its length follows what has been read of it.
    if (FDecoder->Position() > FDecodedLength) {
        FDecodedLength = FDecoder->Position();
        if (!FSegments.empty() && FSegments.back().File == FDecodedFile)
            FSegments.back().Length = FDecodedLength;
    }
    if (FChained.Decoder) {
        if (got < want || FDecoder->Position() >= FChained.End)
            SwitchToChained();
        return true;
    }
    // More of it is still to be written: looked at again at the next poll.
    if (got < ChunkFrames && FDecoder->Waiting())
        return got > 0;
    if (got < ChunkFrames) {
        FEndMarks.push_back(FPushed);
        if (FLoop && FDecoder->Seek(0)) {
            FSegments.push_back({FPushed, 0, FDecodedLength, FDecodedFile});
        } else {
            FDecoderEnded = true;
        }
    }
    return true;
}

std::uint64_t TPlayStream::Heard() const {
    FHeardMost = std::max(FHeardMost, HeardNow());
    return FHeardMost;
}

std::uint64_t TPlayStream::HeardNow() const {
    // FMutex held. The server's latency (what it was given and has not yet sounded, its output's
    // buffer included) places what is heard in what was written; the marks turn that into ring
    // frames. The server's lock keeps the write callback out while they are read.
    if (FHeldValid)
        return FHeld;
    if (FStream && FWriteCount > 0) {
        TPulseContext::TLock lock(TPulseContext::Instance().Loop());
        const pa_timing_info *timing = pa_stream_get_timing_info(FStream);
        if (timing && !timing->write_index_corrupt && !timing->read_index_corrupt) {
            // The server's read index, less its output's buffer, is what sounded when the
            // timing was taken; while it plays, the time since then is added. Its indexes count
            // from the stream's start: the write index, kept by the library as we write, ties
            // them to ours.
            const std::int64_t frameBytes = std::int64_t(FFrameBytes);
            const std::int64_t written = std::int64_t(FWritten.load(std::memory_order_relaxed));
            const std::int64_t origin = timing->write_index / frameBytes - written;
            std::int64_t sounded =
                timing->read_index / frameBytes - origin -
                std::int64_t(pa_usec_to_bytes(timing->sink_usec, &FSpec)) / frameBytes;
            if (timing->playing && FRunning.load(std::memory_order_relaxed)) {
                const std::int64_t since = std::int64_t(pa_timeval_age(&timing->timestamp));
                sounded += since * FRate / 1000000;
            }
            sounded = std::clamp<std::int64_t>(sounded, 0, written);
            const size_t kept = size_t(std::min<std::uint64_t>(FWriteCount, FWriteMarks.size()));
            for (size_t back = 1; back <= kept; ++back) {
                const TWriteMark &mark = FWriteMarks[(FWriteCount - back) % FWriteMarks.size()];
                const auto at = std::uint64_t(sounded);
                if (mark.Written <= at || back == kept)
                    return mark.Consumed +
                           std::min(at > mark.Written ? at - mark.Written : 0, mark.Frames);
            }
        }
    }
    // Without timing (just after a seek, before the server has told it): what was handed over
    // less what still waits in the server's queue, which we keep full: the queue's length, less
    // the silence that was written after the last real sample.
    const std::uint64_t consumed = FConsumed.load(std::memory_order_acquire);
    const std::uint64_t silence = FSilenceFrames.load(std::memory_order_relaxed);
    const std::uint64_t waiting = FQueueFrames - std::min(silence, FQueueFrames);
    return consumed > waiting ? consumed - waiting : 0;
}

std::int64_t TPlayStream::CurrentFrame() const {
    if (IsDecode())
        return FDecoder->Position();
    const TSegment &segment = HeardSegment();
    const std::int64_t frame = segment.Index + std::int64_t(Heard() - segment.RingFrame);
    return std::min(frame, segment.Length);
}

void TPlayStream::CollectEvents(std::vector<TSync> &fire) {
    auto add = [&](DWORD type) {
        for (const TSync &sync : FSyncs)
            if (sync.Type == type)
                fire.push_back(sync);
    };
    if (FSliding) {
        const double done = FSlideMs <= 0 ? 1.0 : (NowMs() - FSlideStart) / FSlideMs;
        FVolume.store(done >= 1.0 ? FSlideTo : FSlideFrom + (FSlideTo - FSlideFrom) * float(done));
        if (done >= 1.0) {
            FSliding = false;
            add(SYNC_SLIDE);
        }
    }
    if (FSlideEnded) {
        FSlideEnded = false;
        add(SYNC_SLIDE);
    }
    if (FState != ACTIVE_PLAYING)
        return;
    if (FServerLost.load()) {
        // The output went away: the stream ends here rather than hang at one position.
        FState = ACTIVE_STOPPED;
        FRunning.store(false);
        add(SYNC_END);
        return;
    }
    {
        // Until the server says the stream plays, its timing is asked for every look, so that
        // the position starts when the sound does.
        TPulseContext::TLock lock(TPulseContext::Instance().Loop());
        const pa_timing_info *timing = FStream ? pa_stream_get_timing_info(FStream) : nullptr;
        if (FStream && (!timing || !timing->playing))
            AskTiming();
    }
    const std::uint64_t consumed = Heard();
    while (FSegments.size() > 1 && FSegments[1].RingFrame <= consumed)
        FSegments.pop_front();
    if (FSegments.front().File != FHeardFile) {
        // A chained file is heard now: positions are its own from here.
        FHeardFile = FSegments.front().File;
        FLastFrame = FSegments.front().Index;
        if (FHeardFile == FDecodedFile)
            FPrevious = {};
    }
    const std::int64_t now = CurrentFrame();
    // Looping: the position went back to the start since the last look.
    const bool wrapped = now < FLastFrame;
    for (const TSync &sync : FSyncs) {
        if (sync.Type != SYNC_POS)
            continue;
        const bool passed = wrapped ? (sync.Frame > FLastFrame || sync.Frame <= now)
                                    : (sync.Frame > FLastFrame && sync.Frame <= now);
        if (passed)
            fire.push_back(sync);
    }
    FLastFrame = now;
    while (!FEndMarks.empty() && consumed >= FEndMarks.front()) {
        FEndMarks.pop_front();
        add(SYNC_END);
    }
    if (FDecoderEnded && FEndMarks.empty() && consumed >= FPushed)
        Halt(ACTIVE_STOPPED);
}

void TPlayStream::AskTiming() {
    // The server's lock held. One question at a time: an answer not come yet is waited for.
    if (FTimingAsked) {
        if (pa_operation_get_state(FTimingAsked) == PA_OPERATION_RUNNING)
            return;
        pa_operation_unref(FTimingAsked);
    }
    FTimingAsked = pa_stream_update_timing_info(FStream, nullptr, nullptr);
}

void TPlayStream::Halt(DWORD state) {
    FHeld = Heard();
    FHeldValid = true;
    FState = state;
    FRunning.store(false);
    if (!FStream)
        return;
    TPulseContext::TLock lock(TPulseContext::Instance().Loop());
    pa_operation *op = pa_stream_cork(FStream, 1, nullptr, nullptr);
    if (op)
        pa_operation_unref(op);
}

void TPlayStream::Fire(const std::vector<TSync> &fire) {
    std::lock_guard calls(FCallMutex);
    for (const TSync &sync : fire) {
        {
            std::lock_guard lock(FMutex);
            const bool registered =
                std::any_of(FSyncs.begin(), FSyncs.end(),
                            [&sync](const TSync &s) { return s.Handle == sync.Handle; });
            if (!registered || FQuit)
                continue;
        }
        sync.Proc(sync.Handle, FHandle, 0, sync.User);
    }
}

void TPlayStream::ResetPlayback(std::int64_t frame) {
    if (FStream) {
        TPulseContext::TLock lock(TPulseContext::Instance().Loop());
        FRing->Reset();
        FConsumed.store(0);
        FSilenceFrames.store(0);
        FLevelCount.store(0);
        FWritten.store(0);
        FWriteCount = 0;
        pa_operation *op = pa_stream_flush(FStream, nullptr, nullptr);
        if (op)
            pa_operation_unref(op);
    } else {
        FRing->Reset();
        FConsumed.store(0);
        FSilenceFrames.store(0);
        FLevelCount.store(0);
        FWritten.store(0);
        FWriteCount = 0;
    }
    FPushed = 0;
    FHeldValid = false;
    FHeardMost = 0;
    FSegments.assign(1, TSegment{0, frame, FDecodedLength, FDecodedFile});
    FHeardFile = FDecodedFile;
    FEndMarks.clear();
    FDecoderEnded = false;
    FLastFrame = frame;
}

QWORD TPlayStream::LengthBytes() {
    std::lock_guard lock(FMutex);
    return QWORD(IsDecode() ? FDecodedLength : HeardSegment().Length) * FFrameBytes;
}

QWORD TPlayStream::PositionBytes() {
    DWORD file = 0;
    return PositionBytes(file);
}

QWORD TPlayStream::PositionBytes(DWORD &file) {
    std::lock_guard lock(FMutex);
    file = IsDecode() ? 0 : HeardSegment().File;
    return QWORD(CurrentFrame()) * FFrameBytes;
}

bool TPlayStream::SetPositionBytes(QWORD bytes) {
    const std::int64_t frame = std::int64_t(bytes / FFrameBytes);
    std::unique_lock lock(FMutex);
    BackToHeardFile();
    if (frame > FDecodedLength)
        return false;
    // While it plays, the server is handed nothing until the new place's first samples are in
    // the ring: the silence it would be given meanwhile would be heard before them.
    const bool playing = !IsDecode() && FStream && FState == ACTIVE_PLAYING;
    if (playing) {
        TPulseContext::TLock serverLock(TPulseContext::Instance().Loop());
        FRunning.store(false, std::memory_order_release);
    }
    const bool ok = FDecoder->Seek(frame);
    if (!IsDecode())
        ResetPlayback(FDecoder->Position());
    if (playing)
        Resume(lock);
    FWake.notify_all();
    return ok;
}

void TPlayStream::Resume(std::unique_lock<std::mutex> &lock) {
    // Right after opening or a seek the decoding thread may not have begun: the server's first
    // request is answered with samples, never with silence.
    while (FRing->ReadAvailable() < FQueueFrames * FFrameBytes && FillOne(lock)) {
    }
    TPulseContext::TLock serverLock(TPulseContext::Instance().Loop());
    FRunning.store(true, std::memory_order_release);
    pa_operation *op = pa_stream_cork(FStream, 0, nullptr, nullptr);
    if (op)
        pa_operation_unref(op);
    // The server asked for data while it was refused: it is given now.
    const size_t writable = pa_stream_writable_size(FStream);
    if (writable != size_t(-1) && writable > 0)
        OnWrite(FStream, writable, this);
    // Its timing from before a flush no longer places what is written: asked for afresh.
    AskTiming();
}

double TPlayStream::BytesToSeconds(QWORD bytes) const {
    return double(bytes / FFrameBytes) / FRate;
}

QWORD TPlayStream::SecondsToBytes(double seconds) const {
    if (!(seconds > 0))
        return 0;
    // A hair over, so that a value that is a whole sample in decimal stays that sample.
    return QWORD(std::floor(seconds * FRate + 1e-6)) * FFrameBytes;
}

DWORD TPlayStream::GetData(void *buffer, DWORD bytes) {
    if (!IsDecode() || !buffer)
        return DWORD(-1);
    std::lock_guard lock(FMutex);
    const size_t got = FDecoder->Read(static_cast<std::int16_t *>(buffer), bytes / FFrameBytes);
    if (got == 0 && bytes >= FFrameBytes)
        return DWORD(-1); // the end
    return DWORD(got * FFrameBytes);
}

bool TPlayStream::Play(bool restart) {
    if (IsDecode() || FDevice == 0)
        return false;
    TPulseContext &pulse = TPulseContext::Instance();
    std::unique_lock lock(FMutex);
    if (FServerLost.load() && FStream)
        DisconnectServer();
    if (!FStream) {
        if (!pulse.Connect())
            return false;
        TPulseContext::TLock serverLock(pulse.Loop());
        if (!ConnectServer())
            return false;
    }
    if (restart) {
        // Nothing is handed to the server until the start is back in the ring (see Resume).
        {
            TPulseContext::TLock serverLock(pulse.Loop());
            FRunning.store(false, std::memory_order_release);
        }
        BackToHeardFile();
        FDecoder->Seek(0);
        ResetPlayback(0);
    }
    if (FState != ACTIVE_PLAYING && FDecoderEnded && FEndMarks.empty() && Heard() >= FPushed)
        FEndMarks.push_back(FPushed); // played at its end: it ends again at once
    FState = ACTIVE_PLAYING;
    FLastFrame = CurrentFrame();
    FHeldValid = false;
    Resume(lock);
    FWake.notify_all();
    return true;
}

bool TPlayStream::Pause() {
    std::lock_guard lock(FMutex);
    if (IsDecode() || FState != ACTIVE_PLAYING)
        return false;
    Halt(ACTIVE_PAUSED);
    return true;
}

bool TPlayStream::Stop() {
    std::lock_guard lock(FMutex);
    if (IsDecode())
        return true;
    Halt(ACTIVE_STOPPED);
    return true;
}

DWORD TPlayStream::IsActive() {
    std::lock_guard lock(FMutex);
    if (IsDecode())
        return FDecoder->AtEnd() ? ACTIVE_STOPPED : ACTIVE_PLAYING;
    if (FState == ACTIVE_PLAYING && !FDecoderEnded && FRing->ReadAvailable() == 0)
        return ACTIVE_STALLED;
    return FState;
}

DWORD TPlayStream::Flags(DWORD flags, DWORD mask) {
    std::lock_guard lock(FMutex);
    if (mask & SAMPLE_LOOP) {
        FLoop = flags & SAMPLE_LOOP;
        FFlags = (FFlags & ~SAMPLE_LOOP) | (flags & SAMPLE_LOOP);
        // Looping asked for after the last samples were decoded: the next pass follows them.
        if (FLoop && FDecoderEnded && !IsDecode() && FDecoder->Seek(0)) {
            FDecoderEnded = false;
            FSegments.push_back({FPushed, 0, FDecodedLength, FDecodedFile});
            FWake.notify_all();
        }
    }
    return FFlags;
}

void TPlayStream::SetVolume(float volume) {
    std::lock_guard lock(FMutex);
    FVolume.store(std::clamp(volume, 0.0f, 1.0f));
}

void TPlayStream::SlideVolume(float volume, DWORD milliseconds) {
    std::lock_guard lock(FMutex);
    volume = std::clamp(volume, 0.0f, 1.0f);
    if (milliseconds == 0) {
        FVolume.store(volume);
        if (FSliding) {
            FSliding = false;
            FSlideEnded = true;
        }
    } else {
        FSliding = true;
        FSlideFrom = FVolume.load();
        FSlideTo = volume;
        FSlideStart = NowMs();
        FSlideMs = milliseconds;
    }
    FWake.notify_all();
}

bool TPlayStream::IsSliding() {
    std::lock_guard lock(FMutex);
    return FSliding;
}

void TPlayStream::Update() {
    // Decodes ahead at once, so that the first Play starts with a full ring.
    std::unique_lock lock(FMutex);
    while (FillOne(lock)) {
    }
}

DWORD TPlayStream::Level() {
    std::lock_guard lock(FMutex);
    if (IsDecode() || FState != ACTIVE_PLAYING)
        return LEVEL_INVALID;
    // The peak of the block being heard: the oldest kept block that ends after what was heard.
    const std::uint64_t heard = Heard();
    const std::uint64_t n = FLevelCount.load(std::memory_order_acquire);
    DWORD level = 0;
    for (std::uint64_t k = 1; k <= std::min<std::uint64_t>(n, FLevelMarks.size()); ++k) {
        const TLevelMark &mark = FLevelMarks[(n - k) % FLevelMarks.size()];
        if (mark.End.load(std::memory_order_relaxed) <= heard)
            break;
        level = mark.Level.load(std::memory_order_relaxed);
    }
    return level;
}

HSYNC TPlayStream::SetSync(DWORD type, QWORD param, SYNCPROC proc, void *user) {
    if (!proc || (type != SYNC_POS && type != SYNC_END && type != SYNC_SLIDE))
        return 0;
    std::lock_guard lock(FMutex);
    const HSYNC handle = FNextSync++;
    FSyncs.push_back({handle, type, std::int64_t(param / FFrameBytes), proc, user});
    return handle;
}

bool TPlayStream::RemoveSync(HSYNC sync) {
    std::lock_guard calls(FCallMutex);
    std::lock_guard lock(FMutex);
    return std::erase_if(FSyncs, [sync](const TSync &s) { return s.Handle == sync; }) > 0;
}
