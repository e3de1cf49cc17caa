#include "CaptureStream.h"

#include "PulseContext.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {
std::atomic<int> Fragment{TCaptureStream::FragmentMs};
}

void TCaptureStream::SetFragmentMs(int ms) {
    Fragment.store(std::clamp(ms, 10, 2000), std::memory_order_relaxed);
}

int TCaptureStream::GetFragmentMs() {
    return Fragment.load(std::memory_order_relaxed);
}

TCaptureStream::TCaptureStream(int rate, int channels, RECORDPROC proc, void *user)
    : FRate(rate), FChannels(channels), FProc(proc), FUser(user) {
    // A quarter of a second of stereo: more than any fragment asked for below.
    FScratchSamples = size_t(rate) / 4 * 2;
    FScratch.reset(new std::int16_t[FScratchSamples]());
}

std::unique_ptr<TCaptureStream>
TCaptureStream::Start(const std::string &source, int rate, int channels, RECORDPROC proc,
                      void *user, const std::function<HRECORD(TCaptureStream *)> &register_) {
    if (rate < 1000 || rate > 192000 || (channels != 1 && channels != 2) || !proc)
        return nullptr;
    TPulseContext &pulse = TPulseContext::Instance();
    if (!pulse.Connect())
        return nullptr;
    std::unique_ptr<TCaptureStream> capture(new TCaptureStream(rate, channels, proc, user));
    capture->FHandle = register_(capture.get());
    if (!capture->FHandle)
        return nullptr;

    TPulseContext::TLock lock(pulse.Loop());
    const pa_sample_spec spec{PA_SAMPLE_S16LE, uint32_t(rate), 2};
    pa_channel_map map;
    pa_channel_map_init_stereo(&map);
    capture->FStream = pa_stream_new(pulse.Context(), "Guardavoz", &spec, &map);
    if (!capture->FStream)
        return nullptr;
    pa_stream_set_read_callback(capture->FStream, &TCaptureStream::OnRead, capture.get());
    pa_stream_set_state_callback(capture->FStream, &TCaptureStream::OnState, capture.get());
    pa_stream_set_suspended_callback(capture->FStream, &TCaptureStream::OnSuspendedOrMoved,
                                     capture.get());
    pa_stream_set_moved_callback(capture->FStream, &TCaptureStream::OnSuspendedOrMoved,
                                 capture.get());
    // The server sends about half a fragment at a time: with the default fifth of a second it
    // wakes this process (and itself) ten times a second per stream, and the level follows the
    // audio closely enough for a meter. Every block also wakes the deck's writer once.
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);
    attr.fragsize = uint32_t(pa_usec_to_bytes(pa_usec_t(GetFragmentMs()) * 1000, &spec));
    capture->FRunning.store(true);
    if (pa_stream_connect_record(
            capture->FStream, source.empty() ? nullptr : source.c_str(), &attr,
            pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE)) < 0) {
        capture->FRunning.store(false);
        return nullptr;
    }
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(capture->FStream);
        if (state == PA_STREAM_READY)
            break;
        if (!PA_STREAM_IS_GOOD(state)) {
            capture->FRunning.store(false);
            return nullptr;
        }
        pa_threaded_mainloop_wait(pulse.Loop());
    }
    // What the server keeps for a capture that stops reading: beyond it, it drops the newest.
    if (const pa_buffer_attr *held = pa_stream_get_buffer_attr(capture->FStream))
        capture->FHeldUs.store(std::int64_t(pa_bytes_to_usec(held->maxlength, &spec)));
    capture->WatchMonitorLatency();
    return capture;
}

TCaptureStream::~TCaptureStream() {
    Stop();
    if (FStream) {
        TPulseContext::TLock lock(TPulseContext::Instance().Loop());
        pa_stream_unref(FStream);
    }
}

void TCaptureStream::OnState(pa_stream *stream, void *self) {
    auto *capture = static_cast<TCaptureStream *>(self);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
        capture->FRunning.store(false, std::memory_order_relaxed);
    pa_threaded_mainloop_signal(TPulseContext::Instance().Loop(), 0);
}

void TCaptureStream::OnSuspendedOrMoved(pa_stream *, void *self) {
    // While its source is suspended the server produces nothing for the capture: what comes
    // after does not follow on from what came before. A move changes the source itself.
    static_cast<TCaptureStream *>(self)->FLosses.fetch_add(1, std::memory_order_relaxed);
}

void TCaptureStream::OnSourceInfo(pa_context *, const pa_source_info *info, int eol, void *self) {
    auto *capture = static_cast<TCaptureStream *>(self);
    if (eol == 0 && info)
        capture->FMonitorOf = info->monitor_of_sink;
    pa_threaded_mainloop_signal(TPulseContext::Instance().Loop(), 0);
}

void TCaptureStream::OnSinkInfo(pa_context *, const pa_sink_info *info, int eol, void *self) {
    auto *capture = static_cast<TCaptureStream *>(self);
    if (eol != 0 || !info)
        return;
    // An output renders ahead of playing by the latency it is set to (its clients ask for it,
    // or it keeps its own): a monitor hands that audio over as it is rendered, so the last
    // sample of each block sounds that much later.
    const pa_usec_t ahead = info->configured_latency > 0 ? info->configured_latency : info->latency;
    capture->FLatencyUs.store(-std::int64_t(ahead), std::memory_order_relaxed);
}

void TCaptureStream::OnLatencyTimer(pa_mainloop_api *api, pa_time_event *event,
                                    const struct timeval *, void *self) {
    // The loop's thread, never the read callback: asking the server allocates.
    auto *capture = static_cast<TCaptureStream *>(self);
    if (capture->FSinkQuery) {
        pa_operation_unref(capture->FSinkQuery);
        capture->FSinkQuery = nullptr;
    }
    // The stream's own context: the shared one may be gone or being made anew while the server
    // restarts, and one that failed answers nothing until the capture is started again.
    pa_context *context = pa_stream_get_context(capture->FStream);
    if (context && pa_context_get_state(context) == PA_CONTEXT_READY)
        capture->FSinkQuery = pa_context_get_sink_info_by_index(
            context, capture->FMonitorOf, &TCaptureStream::OnSinkInfo, capture);
    struct timeval next {};
    api->time_restart(event, pa_timeval_add(pa_gettimeofday(&next), kLatencyEveryUs));
}

void TCaptureStream::WatchMonitorLatency() {
    TPulseContext &pulse = TPulseContext::Instance();
    pulse.Wait(pa_context_get_source_info_by_name(pa_stream_get_context(FStream),
                                                  pa_stream_get_device_name(FStream),
                                                  &TCaptureStream::OnSourceInfo, this));
    if (FMonitorOf == PA_INVALID_INDEX)
        return;
    // Other clients of the output come and go, and its latency with them.
    pa_mainloop_api *api = pa_threaded_mainloop_get_api(pulse.Loop());
    struct timeval now {};
    pa_gettimeofday(&now);
    FLatencyTimer = api->time_new(api, &now, &TCaptureStream::OnLatencyTimer, this);
}

void TCaptureStream::OnRead(pa_stream *stream, size_t, void *self) {
    auto *capture = static_cast<TCaptureStream *>(self);
    const void *data = nullptr;
    size_t bytes = 0;
    while (pa_stream_readable_size(stream) > 0) {
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
            return;
        if (capture->FRunning.load(std::memory_order_relaxed))
            capture->Deliver(data, bytes); // a hole (data null) is delivered as silence
        pa_stream_drop(stream);
    }
    if (capture->FRunning.load(std::memory_order_relaxed) &&
        !capture->FProc(capture->FHandle, nullptr, 0, capture->FUser)) {
        capture->FRunning.store(false, std::memory_order_relaxed);
        pa_stream_cork(stream, 1, nullptr, nullptr);
    }
}

void TCaptureStream::Deliver(const void *data, size_t bytes) {
    const size_t frames = bytes / (2 * sizeof(std::int16_t));
    const auto *in = static_cast<const std::int16_t *>(data);
    int &peakL = FPeakL;
    int &peakR = FPeakR;
    size_t done = 0;
    while (done < frames && FRunning.load(std::memory_order_relaxed)) {
        const std::int16_t *block = nullptr;
        size_t count = 0;
        if (FChannels == 2 && in) {
            block = in + done * 2;
            count = frames - done;
        } else {
            count = std::min(frames - done, FScratchSamples / 2);
            std::int16_t *out = FScratch.get();
            for (size_t i = 0; i < count; ++i) {
                const int l = in ? in[(done + i) * 2] : 0;
                const int r = in ? in[(done + i) * 2 + 1] : 0;
                if (FChannels == 1) {
                    out[i] = std::int16_t((l + r) / 2);
                } else {
                    out[i * 2] = std::int16_t(l);
                    out[i * 2 + 1] = std::int16_t(r);
                }
            }
            block = out;
        }
        for (size_t i = 0; i < count; ++i) {
            if (FChannels == 2) {
                peakL = std::max(peakL, std::abs(int(block[i * 2])));
                peakR = std::max(peakR, std::abs(int(block[i * 2 + 1])));
            } else {
                peakL = std::max(peakL, std::abs(int(block[i])));
            }
        }
        const DWORD length = DWORD(count * size_t(FChannels) * sizeof(std::int16_t));
        if (!FProc(FHandle, block, length, FUser)) {
            FRunning.store(false, std::memory_order_relaxed);
            pa_stream_cork(FStream, 1, nullptr, nullptr);
        }
        done += count;
    }
    FPeakFrames += frames;
    if (FPeakFrames >= size_t(FRate) / 20) {
        if (FChannels == 1)
            peakR = peakL;
        const DWORD l = DWORD(std::min(peakL, 32768)), r = DWORD(std::min(peakR, 32768));
        FLevel.store(l | (r << 16), std::memory_order_relaxed);
        // Lock-free: the reader only ever exchanges the word.
        std::uint64_t held = FHeld.load(std::memory_order_relaxed), merged;
        do {
            DWORD hl = 0, hr = 0;
            if (held & HeldFresh) {
                hl = DWORD(held & 0xffff);
                hr = DWORD(held >> 16 & 0xffff);
            }
            merged = HeldFresh | std::max(hl, l) | std::uint64_t(std::max(hr, r)) << 16;
        } while (!FHeld.compare_exchange_weak(held, merged, std::memory_order_relaxed));
        peakL = peakR = 0;
        FPeakFrames = 0;
    }
}

void TCaptureStream::Stop() {
    TPulseContext &pulse = TPulseContext::Instance();
    if (!FStream)
        return;
    // Holding the loop's lock means no read callback is running; after the stream is
    // disconnected, none will be called again.
    TPulseContext::TLock lock(pulse.Loop());
    FRunning.store(false);
    pa_stream_set_read_callback(FStream, nullptr, nullptr);
    pa_stream_set_state_callback(FStream, nullptr, nullptr);
    pa_stream_set_suspended_callback(FStream, nullptr, nullptr);
    pa_stream_set_moved_callback(FStream, nullptr, nullptr);
    if (FLatencyTimer) {
        pa_mainloop_api *api = pa_threaded_mainloop_get_api(pulse.Loop());
        api->time_free(FLatencyTimer);
        FLatencyTimer = nullptr;
    }
    if (FSinkQuery) {
        pa_operation_cancel(FSinkQuery);
        pa_operation_unref(FSinkQuery);
        FSinkQuery = nullptr;
    }
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(FStream)))
        pa_stream_disconnect(FStream);
}

DWORD TCaptureStream::Level() {
    const std::uint64_t held = FHeld.exchange(0, std::memory_order_relaxed);
    if (held & HeldFresh)
        return DWORD(held & 0xffffffff);
    return FLevel.load(std::memory_order_relaxed);
}

DWORD TCaptureStream::IsActive() const {
    if (!FStream || !FRunning.load())
        return ACTIVE_STOPPED;
    return ACTIVE_PLAYING;
}
