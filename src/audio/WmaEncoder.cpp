#include "WmaEncoder.h"

#include "RecordingSpan.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <cerrno>
#include <chrono>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void SetError(std::string *error, const std::string &what, int code = 0) {
    if (!error)
        return;
    *error = what;
    if (code < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(code, text, sizeof text);
        *error += ": ";
        *error += text;
    }
}

// The container's packets are fixed in size and padded: a size that whole codec frames fill
// keeps the file's real bit rate close to the nominal one. Each frame is one payload with its
// own header inside a packet that has one header of its own.
int PacketSize(int blockAlign) {
    constexpr int packetHeader = 12;
    constexpr int payloadHeader = 17;
    constexpr int target = 3200;
    const int perFrame = blockAlign + payloadHeader;
    const int frames = std::max(1, (target - packetHeader) / perFrame);
    return packetHeader + frames * perFrame;
}

} // namespace

TWmaEncoder::TWmaEncoder(int rate, int channels)
    : FRate(rate), FChannels(channels),
      FRing(size_t(RingSeconds * rate) * size_t(channels) * sizeof(std::int16_t)),
      FWake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), FWakeBytes(BytesOf(WakeMs)) {}

size_t TWmaEncoder::BytesOf(int ms) const {
    return size_t(FRate) * size_t(ms) / 1000 * size_t(FChannels) * sizeof(std::int16_t);
}

std::unique_ptr<TWmaEncoder>
TWmaEncoder::Open(int rate, int channels, int bitrate, const std::string &path, std::string *error,
                  bool newOnly, bool span,
                  const std::vector<std::pair<std::string, std::string>> &tags,
                  std::int64_t spanFirstMs) {
    if (rate <= 0 || rate > 192000 || (channels != 1 && channels != 2) || bitrate <= 0) {
        SetError(error, "formato no admitido");
        return nullptr;
    }
    std::unique_ptr<TWmaEncoder> encoder(new TWmaEncoder(rate, channels));
    if (encoder->FWake < 0) {
        SetError(error, "sin recursos para el escritor", AVERROR(errno));
        return nullptr;
    }
    encoder->FSpan = span;
    encoder->FSpanFirstMs = std::max<std::int64_t>(0, spanFirstMs);
    if (!encoder->Init(bitrate, path, error, newOnly, span, tags)) {
        if (!encoder->FCreated.empty())
            ::unlink(encoder->FCreated.c_str());
        return nullptr;
    }
    // The capture's first blocks find their pages present (the writer keeps it so after).
    encoder->FRing.Recycle(encoder->BytesOf(500));
    encoder->FZeros.assign(encoder->BytesOf(250), 0);
    encoder->FWriter = std::thread(&TWmaEncoder::Run, encoder.get());
    return encoder;
}

bool TWmaEncoder::Init(int bitrate, const std::string &path, std::string *error, bool newOnly,
                       bool span, const std::vector<std::pair<std::string, std::string>> &tags) {
    AVFormatContext *format = nullptr;
    int rc = avformat_alloc_output_context2(&format, nullptr, "asf", path.c_str());
    if (rc < 0 || !format) {
        SetError(error, "sin formato ASF", rc);
        return false;
    }
    FFormat.reset(format);

    const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_WMAV2);
    if (!codec) {
        SetError(error, "sin codificador WMA");
        return false;
    }
    FCodec.reset(avcodec_alloc_context3(codec));
    FCodec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    FCodec->sample_rate = FRate;
    av_channel_layout_default(&FCodec->ch_layout, FChannels);
    FCodec->bit_rate = bitrate;
    FCodec->time_base = AVRational{1, FRate};
    if (FFormat->oformat->flags & AVFMT_GLOBALHEADER)
        FCodec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if ((rc = avcodec_open2(FCodec.get(), codec, nullptr)) < 0) {
        SetError(error, "el codificador no acepta el formato", rc);
        return false;
    }

    FStream = avformat_new_stream(FFormat.get(), nullptr);
    if (!FStream || avcodec_parameters_from_context(FStream->codecpar, FCodec.get()) < 0) {
        SetError(error, "sin flujo de salida");
        return false;
    }
    FStream->time_base = FCodec->time_base;

    AVDictionary *ioOptions = nullptr;
    if (newOnly) {
        // The name is claimed atomically; the file is then opened without truncation, so an
        // existing recording is never emptied, even by a race with another writer.
        int fd = -1;
        for (int attempt = 0; fd < 0; ++attempt) {
            fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0) {
                const int saved = errno;
                SetError(error, "no se puede crear el archivo", AVERROR(saved));
                errno = saved;
                return false;
            }
            // Locked from its first moment to its completion: a repair (of this run or of
            // another copy of the program) leaves a file alone while a writer holds it. One that
            // looked at it in the moment before the lock saw an empty file and may have removed
            // it: the name is made again.
            while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
            }
            struct stat st {};
            if (::fstat(fd, &st) == 0 && st.st_nlink == 0 && attempt < 3) {
                ::close(fd);
                fd = -1;
            }
        }
        FSyncFd = fd;
        FCreated = path;
        av_dict_set(&ioOptions, "truncate", "0", 0);
    }
    rc = avio_open2(&FFormat->pb, path.c_str(), AVIO_FLAG_WRITE, nullptr, &ioOptions);
    av_dict_free(&ioOptions);
    if (rc < 0) {
        SetError(error, "no se puede crear el archivo", rc);
        return false;
    }
    // Every packet goes to the file as soon as it is made, and to the disk every two seconds.
    FFormat->flags |= AVFMT_FLAG_FLUSH_PACKETS;
    if (FSyncFd < 0) {
        FSyncFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (FSyncFd >= 0)
            ::flock(FSyncFd, LOCK_EX | LOCK_NB);
    }
    FLastSync = std::chrono::steady_clock::now();
    // The span is known only at the end: the header holds a text of the same length meanwhile
    // (when its first sample is due, no samples yet), rewritten in place when the file is
    // completed. A file cut short keeps the first: the repair counts its samples.
    if (span)
        av_dict_set(&FFormat->metadata, SpanTag, FormatRecordingSpan(FSpanFirstMs, 0).c_str(), 0);
    for (const auto &[key, value] : tags)
        av_dict_set(&FFormat->metadata, key.c_str(), value.c_str(), 0);
    AVDictionary *options = nullptr;
    av_dict_set_int(&options, "packet_size", PacketSize(FCodec->block_align), 0);
    rc = avformat_write_header(FFormat.get(), &options);
    av_dict_free(&options);
    if (rc < 0) {
        SetError(error, "no se puede escribir el encabezado", rc);
        return false;
    }
    avio_flush(FFormat->pb);
    FHeaderBytes = FFormat->pb->bytes_written;

    FFrame.reset(av_frame_alloc());
    FPacket.reset(av_packet_alloc());
    FFrame->nb_samples = FCodec->frame_size;
    FFrame->format = FCodec->sample_fmt;
    FFrame->sample_rate = FRate;
    av_channel_layout_copy(&FFrame->ch_layout, &FCodec->ch_layout);
    if (av_frame_get_buffer(FFrame.get(), 0) < 0) {
        SetError(error, "sin memoria");
        return false;
    }
    FPending.reserve(size_t(FCodec->frame_size) * size_t(FChannels) * 4);
    return true;
}

TWmaEncoder::~TWmaEncoder() {
    if (FWriter.joinable())
        Close();
    if (FSyncFd >= 0)
        ::close(FSyncFd);
    if (FWake >= 0)
        ::close(FWake);
}

void TWmaEncoder::Write(const void *buffer, DWORD bytes) {
    // Only whole sample frames enter the ring.
    bytes -= bytes % DWORD(FChannels * sizeof(std::int16_t));
    // The silence that stands for audio already lost goes first; no lock, no allocation.
    while (FGapBytes > 0) {
        const size_t n = size_t(std::min<std::uint64_t>(FGapBytes, FZeros.size()));
        if (!FRing.Write(FZeros.data(), n))
            break;
        FGapBytes -= n;
    }
    if (bytes && (FGapBytes > 0 || !FRing.Write(buffer, bytes))) {
        FGapBytes += bytes;
        FOverflow.fetch_add(bytes, std::memory_order_relaxed);
    }
    // Capture thread: one eventfd write once enough has gathered; no lock, no allocation.
    if (FRing.ReadAvailable() >= FWakeBytes)
        Signal();
}

void TWmaEncoder::Signal() {
    // Paired with the writer's fence in Sleep: either it sees this audio, or this sees it asleep.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (FSignalled.exchange(true, std::memory_order_acq_rel))
        return; // the writer is awake, or already called
    const std::uint64_t one = 1;
    while (::write(FWake, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void TWmaEncoder::Sleep() {
    // Told before it looks: audio written after this store signals again.
    FSignalled.store(false, std::memory_order_seq_cst);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (FRing.ReadAvailable() >= FWakeBytes || FClosing.load(std::memory_order_acquire))
        return;
    // Written data is made durable within two seconds even while little arrives.
    pollfd wake{FWake, POLLIN, 0};
    const int timeout = FUnsynced ? 2000 : -1;
    while (::poll(&wake, 1, timeout) < 0 && errno == EINTR) {
    }
    std::uint64_t count = 0;
    while (::read(FWake, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

void TWmaEncoder::Run() {
    ::pthread_setname_np(::pthread_self(), "gv-escritor");
    // A quarter of a second, in whole sample frames: a read never splits a sample.
    std::vector<char> chunk(size_t(FRate / 4) * size_t(FChannels) * sizeof(std::int16_t));
    for (;;) {
        const bool closing = FClosing.load(std::memory_order_acquire);
        const size_t got = FRing.Read(chunk.data(), chunk.size());
        if (got) {
            if (!FFailed.load(std::memory_order_relaxed)) {
                const auto *samples = reinterpret_cast<const std::int16_t *>(chunk.data());
                FPending.insert(FPending.end(), samples, samples + got / sizeof(std::int16_t));
                if (!EncodeAvailable(false))
                    FFailed.store(true, std::memory_order_relaxed);
                FUnsynced = true;
            }
            FRing.Recycle(BytesOf(AheadMs));
            SyncIfDue(false);
            continue;
        }
        if (closing)
            break;
        SyncIfDue(false);
        Sleep();
    }
    // Audio lost at the very end (the disk still behind when the file closed): its silence.
    if (!FFailed.load(std::memory_order_relaxed))
        FillGap(FGapBytes);
    if (FSpan && !FFailed.load(std::memory_order_relaxed)) {
        // Silence to the end of the frame and one more frame: the decoder completes a frame
        // only with the next one, so the last own sample decodes in full.
        const size_t frame = size_t(FCodec->frame_size) * size_t(FChannels);
        FPending.resize(FPending.size() + (frame - FPending.size() % frame) % frame + frame, 0);
    }
    if (!FFailed.load(std::memory_order_relaxed) && !EncodeAvailable(true))
        FFailed.store(true, std::memory_order_relaxed);
}

void TWmaEncoder::FillGap(std::uint64_t bytes) {
    // Writer thread, closing: a second at a time, so that a long stall needs no large buffer.
    const std::uint64_t second = BytesOf(1000);
    while (bytes > 0 && !FFailed.load(std::memory_order_relaxed)) {
        const std::uint64_t n = std::min(bytes, second);
        FPending.resize(FPending.size() + size_t(n / sizeof(std::int16_t)), 0);
        if (!EncodeAvailable(false))
            FFailed.store(true, std::memory_order_relaxed);
        bytes -= n;
    }
}

void TWmaEncoder::SyncIfDue(bool now) {
    // A power cut loses at most the last two seconds of what was encoded.
    if (FSyncFd < 0 || !FUnsynced)
        return;
    const auto at = std::chrono::steady_clock::now();
    if (!now && at - FLastSync < std::chrono::seconds(2))
        return;
    ::fdatasync(FSyncFd);
    FLastSync = at;
    FUnsynced = false;
}

void TWmaEncoder::SetTag(const std::string &key, const std::string &value) {
    FFinalTags.emplace_back(key, value);
}

int TWmaEncoder::FrameSamples() const {
    return FCodec->frame_size;
}

bool TWmaEncoder::SetSpan(std::int64_t firstMs, std::int64_t samples) {
    if (!FSpan || firstMs < 0 || samples < 0 || samples > 999999999999LL)
        return false;
    FSpanFirstMs = firstMs;
    FSpanSamples = samples;
    return true;
}

bool TWmaEncoder::EncodeAvailable(bool final) {
    const size_t frameSamples = size_t(FCodec->frame_size) * size_t(FChannels);
    size_t at = 0;
    while (FPending.size() - at >= frameSamples || (final && FPending.size() > at)) {
        const size_t take = std::min(frameSamples, FPending.size() - at);
        if (av_frame_make_writable(FFrame.get()) < 0)
            return false;
        const size_t frames = take / size_t(FChannels);
        for (int c = 0; c < FChannels; ++c) {
            auto *plane = reinterpret_cast<float *>(FFrame->data[c]);
            for (size_t i = 0; i < frames; ++i)
                plane[i] = float(FPending[at + i * size_t(FChannels) + size_t(c)]) / 32768.0f;
            // The encoder takes whole frames only: the last one is completed with silence.
            for (size_t i = frames; i < size_t(FCodec->frame_size); ++i)
                plane[i] = 0.0f;
        }
        FFrame->pts = FNextPts;
        FNextPts += FCodec->frame_size;
        at += take;
        if (!EncodeFrame(FFrame.get()))
            return false;
    }
    FPending.erase(FPending.begin(), FPending.begin() + std::ptrdiff_t(at));
    if (final)
        return EncodeFrame(nullptr);
    return true;
}

bool TWmaEncoder::EncodeFrame(AVFrame *frame) {
    if (avcodec_send_frame(FCodec.get(), frame) < 0)
        return false;
    for (;;) {
        const int rc = avcodec_receive_packet(FCodec.get(), FPacket.get());
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            return true;
        if (rc < 0)
            return false;
        av_packet_rescale_ts(FPacket.get(), FCodec->time_base, FStream->time_base);
        FPacket->stream_index = FStream->index;
        const int written = av_write_frame(FFormat.get(), FPacket.get());
        av_packet_unref(FPacket.get());
        if (written < 0 || FFormat->pb->error < 0)
            return false;
        FAudioBytes.store(FFormat->pb->bytes_written - FHeaderBytes, std::memory_order_relaxed);
    }
}

bool TWmaEncoder::Close() {
    if (FClosed)
        return !FFailed.load();
    FClosed = true;
    FClosing.store(true, std::memory_order_release);
    FSignalled.store(false, std::memory_order_seq_cst);
    Signal(); // the writer drains what is left at once
    if (FWriter.joinable())
        FWriter.join();
    bool ok = !FFailed.load();
    if (FSpan)
        av_dict_set(&FFormat->metadata, SpanTag,
                    FormatRecordingSpan(FSpanFirstMs, FSpanSamples).c_str(), 0);
    // Texts known only at the end (an export's gaps) go into the header that the trailer
    // rewrites; the caller keeps their lengths, so the rewritten header fits its place.
    for (const auto &[key, value] : FFinalTags)
        av_dict_set(&FFormat->metadata, key.c_str(), value.c_str(), 0);
    // The trailer rewrites the header with the duration (and the span) and adds the index.
    if (ok && av_write_trailer(FFormat.get()) < 0)
        ok = false;
    if (FFormat->pb) {
        avio_flush(FFormat->pb);
        ok = ok && FFormat->pb->error >= 0;
    }
    // The kernel writes the completed header back by itself: a sync here would hold up the
    // thread that closes, which changes files for the other stations too.
    if (FSyncFd >= 0) {
        ::close(FSyncFd);
        FSyncFd = -1;
    }
    FFailed.store(!ok);
    return ok;
}
