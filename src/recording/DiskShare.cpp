/*
 * Keeps one entry per deck, its device and byte rate, in an unlocked map, and sums the entries
 * that share a device when asked.
 */
#include "DiskShare.h"

#include <map>
#include <utility>

namespace DiskShare {

namespace {

std::map<const void *, std::pair<std::uint64_t, std::int64_t>> &Writers() {
    static std::map<const void *, std::pair<std::uint64_t, std::int64_t>> writers;
    return writers;
}

} // namespace

void Set(const void *deck, std::uint64_t device, std::int64_t bytesPerSecond) {
    // A repeated call replaces the deck's entry, so its old rate is not counted too.
    Writers()[deck] = {device, bytesPerSecond};
}

void Remove(const void *deck) {
    Writers().erase(deck);
}

std::int64_t BytesPerSecond(std::uint64_t device) {
    std::int64_t total = 0;
    for (const auto &[deck, writer] : Writers())
        if (writer.first == device)
            total += writer.second;
    return total;
}

} // namespace DiskShare
