#pragma once

#include <cstdint>

// What every recording deck writes to each file system, so that the hours a disk has left
// count all the decks that fill it, not each one as if it were alone. On the user-interface
// thread, where the decks live.
namespace DiskShare {

// The deck (any key unique to it) writes bytesPerSecond to the file system device.
void Set(const void *deck, std::uint64_t device, std::int64_t bytesPerSecond);
void Remove(const void *deck);
// All that the decks write to device, per second.
std::int64_t BytesPerSecond(std::uint64_t device);

} // namespace DiskShare
