#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

// A byte ring with one writer and one reader, each on its own thread. Neither side locks or
// allocates after construction. A write that does not fit is refused whole, so that samples
// never tear across a frame boundary. Its memory is its own mapping, in whole pages.
class TSpscRing {
public:
    // capacity is rounded up to whole pages (which keeps whole 2- and 4-byte sample frames).
    explicit TSpscRing(size_t capacity)
        : FCapacity(RoundToPages(std::max<size_t>(capacity, 1))),
          FData(static_cast<char *>(::mmap(nullptr, FCapacity, PROT_READ | PROT_WRITE,
                                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0))) {
        if (FData == MAP_FAILED)
            throw std::bad_alloc();
        // Pages are given back only where the kernel can make them present again ahead of the
        // writer; elsewhere the ring stays resident, as any buffer.
        FRecycles = ::madvise(FData, PageSize(), MADV_POPULATE_WRITE) == 0;
    }
    ~TSpscRing() { ::munmap(FData, FCapacity); }
    TSpscRing(const TSpscRing &) = delete;
    TSpscRing &operator=(const TSpscRing &) = delete;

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
        std::memcpy(FData + at, data, first);
        std::memcpy(FData, static_cast<const char *>(data) + first, bytes - first);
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
        std::memcpy(out, FData + at, first);
        std::memcpy(static_cast<char *>(out) + first, FData, bytes - first);
        FRead.store(read + bytes, std::memory_order_release);
        return bytes;
    }

    // Reader thread only: keeps resident only the pages that are in use or about to be. Pages
    // already read go back to the system, and the next ahead bytes past what the writer has
    // written are made present, so that the writer (the capture thread) finds its pages
    // mapped and never faults while the reader keeps up. A ring that holds seconds of audio
    // for a stalled disk then costs memory only while it is needed.
    void Recycle(size_t ahead) {
        if (!FRecycles)
            return;
        const size_t page = PageSize();
        const size_t read = FRead.load(std::memory_order_relaxed);
        const size_t written = FWritten.load(std::memory_order_acquire);
        // Behind: whole pages already read. The writer reaches the page at position c again at
        // c + capacity; those it could reach within half the ring (a large backlog) are kept.
        const size_t done = read / page * page;
        const size_t reach = written + FCapacity / 2;
        FReleased = std::max(FReleased, reach > FCapacity ? RoundToPages(reach - FCapacity) : 0);
        while (FReleased < done) {
            const size_t upTo = std::min(done, FReleased + (FCapacity - FReleased % FCapacity));
            if (!Advise(FReleased, upTo - FReleased, MADV_DONTNEED))
                break;
            FReleased = upTo;
        }
        // Ahead: the pages that the writer writes next.
        const size_t target = RoundToPages(std::min(written + ahead, read + FCapacity));
        size_t from = std::max(FPopulated, written / page * page);
        while (from < target) {
            const size_t upTo = std::min(target, from + (FCapacity - from % FCapacity));
            if (!Advise(from, upTo - from, MADV_POPULATE_WRITE)) {
                FRecycles = false; // a kernel without it: the ring simply stays resident
                return;
            }
            from = upTo;
        }
        FPopulated = std::max(FPopulated, from);
    }

    // Bytes of the ring that are in memory now (any thread; for diagnostics).
    size_t ResidentBytes() const {
        const size_t page = PageSize();
        std::vector<unsigned char> present(FCapacity / page);
        if (::mincore(FData, FCapacity, present.data()) != 0)
            return FCapacity;
        return size_t(std::count_if(present.begin(), present.end(),
                                    [](unsigned char p) { return p & 1; })) *
               page;
    }

private:
    static size_t PageSize() { return size_t(::sysconf(_SC_PAGESIZE)); }
    static size_t RoundToPages(size_t bytes) {
        const size_t page = PageSize();
        return (bytes + page - 1) / page * page;
    }
    // bytes from the ring position at (whole pages, not across the end of the ring).
    bool Advise(size_t at, size_t bytes, int advice) {
        return bytes == 0 || ::madvise(FData + at % FCapacity, bytes, advice) == 0;
    }

    const size_t FCapacity;
    char *const FData;
    // Reader thread's own.
    size_t FReleased = 0;  // pages before this position have gone back to the system
    size_t FPopulated = 0; // pages before this position have been made present
    bool FRecycles = false;
    std::atomic<size_t> FWritten{0}; // total bytes ever written
    std::atomic<size_t> FRead{0};    // total bytes ever read
};
