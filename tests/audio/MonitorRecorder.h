#pragma once

#include "AudioLib.h"
#include "PulseTestUtil.h"

#include <QString>

#include <algorithm>
#include <chrono>
#include <limits>
#include <mutex>
#include <vector>

// Records a sink's monitor of the test sound server through the capture side of the audio
// layer, into memory, for tests that check what an output played.
class TMonitorRecorder {
public:
    explicit TMonitorRecorder(const QString &source) {
        FSamples.reserve(44100 * 2 * 30);
        const int n = DeviceNumber(source);
        if (n >= 0 && RecordInit(n))
            FHandle = RecordStart(44100, 2, 0, &TMonitorRecorder::OnData, this);
    }
    ~TMonitorRecorder() { Stop(); }
    TMonitorRecorder(const TMonitorRecorder &) = delete;
    TMonitorRecorder &operator=(const TMonitorRecorder &) = delete;

    bool Ok() const { return FHandle != 0; }
    void Stop() {
        if (FHandle)
            ChannelFree(FHandle);
        FHandle = 0;
    }
    size_t Frames() {
        std::lock_guard lock(FMutex);
        return FSamples.size() / 2;
    }
    // One channel (0 left, 1 right) from frame on, scaled to -1..1.
    std::vector<float> Channel(int channel, size_t from = 0) {
        std::lock_guard lock(FMutex);
        std::vector<float> out;
        for (size_t i = from * 2 + size_t(channel); i < FSamples.size(); i += 2)
            out.push_back(float(FSamples[i]) / 32768.0f);
        return out;
    }

    // When frame was captured, in seconds of the steady clock: the least of each block's
    // arrival less the audio after frame in it (the block that came soonest tells it best).
    double CaptureTime(size_t frame) {
        std::lock_guard lock(FMutex);
        double best = std::numeric_limits<double>::max();
        for (const auto &[arrival, end] : FArrivals)
            if (end > frame)
                best = std::min(best, arrival - double(end - frame) / 44100);
        return best;
    }
    static double Now() {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

private:
    static bool OnData(HRECORD, const void *buffer, DWORD length, void *user) {
        auto *self = static_cast<TMonitorRecorder *>(user);
        const double now = Now();
        std::lock_guard lock(self->FMutex);
        const auto *s = static_cast<const std::int16_t *>(buffer);
        self->FSamples.insert(self->FSamples.end(), s, s + length / 2);
        if (length > 0)
            self->FArrivals.emplace_back(now, self->FSamples.size() / 2);
        return true;
    }
    std::vector<std::pair<double, size_t>> FArrivals; // arrival, frames after the block
    HRECORD FHandle = 0;
    std::mutex FMutex;
    std::vector<std::int16_t> FSamples;
};
