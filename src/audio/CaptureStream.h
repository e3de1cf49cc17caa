#pragma once

#include "AudioTypes.h"

#include <pulse/pulseaudio.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

// One capture from a sound-server source. The server's thread calls OnRead for every fragment;
// the block goes to the caller's callback as 16-bit interleaved samples at the asked rate (the
// server converts from the device's own rate). A mono capture is taken as stereo and mixed
// here, so that both channels of the device count.
class TCaptureStream {
public:
    // How much audio the server gathers before it sends a block, by default: it sends about
    // half as much at a time. Meters on a screen follow it at a tenth of a second.
    static constexpr int FragmentMs = 200;
    // Caller's thread, before captures start: the fragment of later captures (10 to 2000 ms).
    static void SetFragmentMs(int ms);
    static int GetFragmentMs();
    // register names the new capture (its handle) before the first block can arrive.
    static std::unique_ptr<TCaptureStream>
    Start(const std::string &source, int rate, int channels, RECORDPROC proc, void *user,
          const std::function<HRECORD(TCaptureStream *)> &register_);
    ~TCaptureStream();

    // Returns once no callback runs any more and none will.
    void Stop();
    DWORD IsActive() const;
    // The peak of each channel over the blocks (of at least 50 ms) since the last read, or over
    // the latest block when none came since: no audio between two reads escapes it, however
    // seldom they come, so a silence watch that reads it misses no sound. One reader.
    DWORD Level();
    // As of the latest block (server's thread), readable from any thread.
    RECORDTIMING Timing() const {
        return {FLatencyUs.load(std::memory_order_relaxed), FLosses.load(std::memory_order_relaxed),
                FHeldUs.load(std::memory_order_relaxed)};
    }

private:
    TCaptureStream(int rate, int channels, RECORDPROC proc, void *user);
    static void OnRead(pa_stream *stream, size_t bytes, void *self);
    static void OnState(pa_stream *stream, void *self);
    static void OnSuspendedOrMoved(pa_stream *stream, void *self);
    // A monitor's latency is its output's: asked for now and then on the loop's thread.
    void WatchMonitorLatency();
    static void OnSourceInfo(pa_context *, const pa_source_info *info, int eol, void *self);
    static void OnSinkInfo(pa_context *, const pa_sink_info *info, int eol, void *self);
    static void OnLatencyTimer(pa_mainloop_api *api, pa_time_event *event, const struct timeval *,
                               void *self);
    static constexpr pa_usec_t kLatencyEveryUs = 2000000;
    void Deliver(const void *data, size_t bytes);

    const int FRate;
    const int FChannels; // what the caller asked for
    RECORDPROC FProc;
    void *FUser;
    HRECORD FHandle = 0;
    pa_stream *FStream = nullptr;
    std::atomic<bool> FRunning{false};
    std::atomic<DWORD> FLevel{0};
    std::atomic<std::int64_t> FLatencyUs{0};
    std::atomic<std::uint32_t> FLosses{0};
    std::atomic<std::int64_t> FHeldUs{0};
    // Loop's thread (or with its lock held).
    std::uint32_t FMonitorOf = PA_INVALID_INDEX; // the output a monitor listens to
    pa_time_event *FLatencyTimer = nullptr;
    pa_operation *FSinkQuery = nullptr;
    // The peaks since the last read, with HeldFresh set once a block came.
    static constexpr std::uint64_t HeldFresh = std::uint64_t(1) << 32;
    std::atomic<std::uint64_t> FHeld{0};
    // The server may hand over fragments of a few samples; the level is the peak of the latest
    // 50 ms, gathered here on the server's thread only.
    int FPeakL = 0;
    int FPeakR = 0;
    size_t FPeakFrames = 0;
    // Preallocated: mono mixing and holes are served from here, never from the heap.
    std::unique_ptr<std::int16_t[]> FScratch;
    size_t FScratchSamples = 0;
};
