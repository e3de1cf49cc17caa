#pragma once

#include <cstdint>

// Handles are 32-bit; 0 is a failure. A handle names one object for its whole life and is never
// reused for another while a caller may still hold it.
using DWORD = std::uint32_t;
using HRECORD = DWORD;
using HENCODE = DWORD;

inline constexpr DWORD INPUT_OFF = 0x10000;
inline constexpr DWORD INPUT_ON = 0x20000;

// What ChannelIsActive answers.
inline constexpr DWORD ACTIVE_STOPPED = 0;
inline constexpr DWORD ACTIVE_PLAYING = 1;
inline constexpr DWORD ACTIVE_STALLED = 2;
inline constexpr DWORD ACTIVE_PAUSED = 3;

// The level of a handle that names nothing.
inline constexpr DWORD LEVEL_INVALID = 0xFFFFFFFF;

// Capture callback: called on the audio layer's thread for every block of 16-bit interleaved
// samples; returns true to go on. It must not lock, allocate, block or touch a widget.
using RECORDPROC = bool (*)(HRECORD handle, const void *buffer, DWORD length, void *user);

struct DEVICEINFO {
    const char *name;   // what the operator sees
    const char *driver; // the server's own name of the device
    DWORD flags;
};
inline constexpr DWORD DEVICE_ENABLED = 1;
inline constexpr DWORD DEVICE_MONITOR = 0x100; // listens to what an output plays
