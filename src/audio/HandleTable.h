#pragma once

#include "AudioTypes.h"

#include <array>
#include <atomic>
#include <mutex>

// Maps 32-bit handles to objects. Lookups take no lock and allocate nothing, so that the
// capture thread can find an encoder; adding and removing happen on the caller's thread under
// a mutex. The low bits pick a slot, the high bits count its reuse, so a stale handle finds
// nothing rather than another object. The top bit tells two tables' handles apart.
template <typename T, unsigned SlotBits = 10, DWORD Tag = 0> class THandleTable {
public:
    static constexpr DWORD SlotCount = (1u << SlotBits) - 1;

    DWORD Add(T *object) {
        std::lock_guard lock(FMutex);
        for (DWORD i = 0; i < SlotCount; ++i) {
            const DWORD slot = (FNext + i) % SlotCount;
            if (FSlots[slot].Object.load(std::memory_order_relaxed))
                continue;
            FNext = slot + 1;
            const DWORD generation = ++FSlots[slot].Generation & ((1u << (31 - SlotBits)) - 1);
            const DWORD handle = Tag | (generation << SlotBits) | (slot + 1);
            FSlots[slot].Handle.store(handle, std::memory_order_relaxed);
            FSlots[slot].Object.store(object, std::memory_order_release);
            return handle;
        }
        return 0;
    }

    T *Find(DWORD handle) const {
        const DWORD slot = (handle & SlotCount) - 1;
        if (handle == 0 || slot >= SlotCount)
            return nullptr;
        T *object = FSlots[slot].Object.load(std::memory_order_acquire);
        if (!object || FSlots[slot].Handle.load(std::memory_order_relaxed) != handle)
            return nullptr;
        return object;
    }

    // Takes the object out of the table; the caller owns it again.
    T *Remove(DWORD handle) {
        std::lock_guard lock(FMutex);
        T *object = Find(handle);
        if (object)
            FSlots[(handle & SlotCount) - 1].Object.store(nullptr, std::memory_order_release);
        return object;
    }

    template <typename F> void ForEach(F &&visit) const {
        for (const auto &slot : FSlots)
            if (T *object = slot.Object.load(std::memory_order_acquire))
                visit(slot.Handle.load(std::memory_order_relaxed), object);
    }

private:
    struct TSlot {
        std::atomic<T *> Object{nullptr};
        std::atomic<DWORD> Handle{0};
        DWORD Generation = 0;
    };
    std::array<TSlot, SlotCount> FSlots{};
    DWORD FNext = 0;
    std::mutex FMutex;
};
