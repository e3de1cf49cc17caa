#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

// The latest seconds of a station's audio as its capture delivers it, for listening live: one
// writer (the capture thread) that never waits nor allocates, and any number of readers (the
// web's threads) that never hold it up. A reader that falls a whole ring behind skips ahead.
// The writer copies audio only while a reader is there.
class TLiveRing {
public:
    TLiveRing(int rate, int channels, int seconds)
        : FRate(rate), FChannels(channels), FFrames(size_t(rate) * size_t(seconds)),
          FData(new std::atomic<std::int16_t>[FFrames * size_t(channels)]) {}

    int Rate() const { return FRate; }
    int Channels() const { return FChannels; }
    // Frames written since it began (any thread).
    std::int64_t Written() const { return FWritten.load(std::memory_order_acquire); }

    // A reader while it reads: with none, the writer only counts what it is given.
    class TReader {
    public:
        explicit TReader(std::shared_ptr<const TLiveRing> ring) : FRing(std::move(ring)) {
            FRing->FReaders.fetch_add(1, std::memory_order_relaxed);
            // Only what comes from now on was written for it.
            At = FRing->Written();
        }
        ~TReader() { FRing->FReaders.fetch_sub(1, std::memory_order_relaxed); }
        TReader(const TReader &) = delete;
        TReader &operator=(const TReader &) = delete;
        const TLiveRing &Ring() const { return *FRing; }
        size_t Read(std::int16_t *out, size_t count) { return FRing->Read(At, out, count); }
        std::int64_t At = 0;

    private:
        const std::shared_ptr<const TLiveRing> FRing;
    };

    // Capture thread: interleaved frames.
    void Write(const std::int16_t *samples, size_t frames) {
        const std::int64_t at = FWritten.load(std::memory_order_relaxed);
        if (FReaders.load(std::memory_order_relaxed) == 0) {
            FWritten.store(at + std::int64_t(frames), std::memory_order_release);
            return;
        }
        const size_t width = size_t(FChannels), end = FFrames * width;
        size_t slot = size_t(at % std::int64_t(FFrames)) * width;
        for (size_t i = 0, count = frames * width; i < count; ++i) {
            FData[slot].store(samples[i], std::memory_order_relaxed);
            if (++slot == end)
                slot = 0;
        }
        FWritten.store(at + std::int64_t(frames), std::memory_order_release);
    }

    // Any thread: up to count frames from frame from on, into out; returns how many. from moves
    // past what it read, or ahead to what the ring still holds when the writer overtook it.
    size_t Read(std::int64_t &from, std::int16_t *out, size_t count) const {
        for (;;) {
            const std::int64_t written = Written();
            const std::int64_t oldest = written - std::int64_t(FFrames) + std::int64_t(FRate / 10);
            if (from < oldest)
                from = oldest;
            const size_t n =
                size_t(std::clamp<std::int64_t>(written - from, 0, std::int64_t(count)));
            const size_t width = size_t(FChannels), end = FFrames * width;
            size_t slot = size_t(from % std::int64_t(FFrames)) * width;
            for (size_t i = 0, samples = n * width; i < samples; ++i) {
                out[i] = FData[slot].load(std::memory_order_relaxed);
                if (++slot == end)
                    slot = 0;
            }
            // What was copied while the writer lapped it is not what was written then.
            std::atomic_thread_fence(std::memory_order_acquire);
            if (Written() - std::int64_t(FFrames) > from)
                continue;
            from += std::int64_t(n);
            return n;
        }
    }

private:
    const int FRate;
    const int FChannels;
    const size_t FFrames;
    const std::unique_ptr<std::atomic<std::int16_t>[]> FData;
    std::atomic<std::int64_t> FWritten{0};
    mutable std::atomic<int> FReaders{0};
};
