#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>

// A byte ring with one writer and one reader, each on its own thread. Neither side locks or
// allocates after construction. A write that does not fit is refused whole, so that samples
// never tear across a frame boundary.
class TSpscRing {
public:
    explicit TSpscRing(size_t capacity) : FCapacity(capacity), FData(new char[capacity]) {}

    size_t Capacity() const { return FCapacity; }
    size_t ReadAvailable() const {
        return FWritten.load(std::memory_order_acquire) - FRead.load(std::memory_order_relaxed);
    }

    // Empties the ring. Only while neither the writer nor the reader is at work.
    void Reset() {
        FWritten.store(0, std::memory_order_relaxed);
        FRead.store(0, std::memory_order_release);
    }

    // Writer thread only.
    bool Write(const void *data, size_t bytes) {
        const size_t written = FWritten.load(std::memory_order_relaxed);
        const size_t read = FRead.load(std::memory_order_acquire);
        if (bytes > FCapacity - (written - read))
            return false;
        const size_t at = written % FCapacity;
        const size_t first = std::min(bytes, FCapacity - at);
        std::memcpy(FData.get() + at, data, first);
        std::memcpy(FData.get(), static_cast<const char *>(data) + first, bytes - first);
        FWritten.store(written + bytes, std::memory_order_release);
        return true;
    }

    // Reader thread only: copies up to bytes, returns how many.
    size_t Read(void *out, size_t bytes) {
        const size_t read = FRead.load(std::memory_order_relaxed);
        const size_t available = FWritten.load(std::memory_order_acquire) - read;
        bytes = std::min(bytes, available);
        const size_t at = read % FCapacity;
        const size_t first = std::min(bytes, FCapacity - at);
        std::memcpy(out, FData.get() + at, first);
        std::memcpy(static_cast<char *>(out) + first, FData.get(), bytes - first);
        FRead.store(read + bytes, std::memory_order_release);
        return bytes;
    }

private:
    const size_t FCapacity;
    std::unique_ptr<char[]> FData;
    std::atomic<size_t> FWritten{0}; // total bytes ever written
    std::atomic<size_t> FRead{0};    // total bytes ever read
};
