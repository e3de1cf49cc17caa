#pragma once

// The audio layer's operations. Capture devices are the sound server's sources (monitors of the
// outputs included), in the server's order; encoders write WMA files. Every operation is
// called on the caller's thread; the capture callbacks arrive on the layer's own thread.

#include "AudioTypes.h"

#include <cstdint>

// Capture devices. n = 0 reads the list afresh (a server that appeared since is found).
bool RecordGetDeviceInfo(DWORD n, DEVICEINFO *info);
// Selects device n for the calling thread's later capture calls; false when there is none.
bool RecordInit(int n);
bool RecordSetDevice(DWORD n);
// The selected device's inputs (its ports): i = 0, 1, ... until nullptr.
const char *RecordGetInputName(int i);
// Switches input i on (INPUT_ON) or leaves it (INPUT_OFF); false when input i does not exist.
bool RecordSetInput(int i, DWORD flags, float volume);
// Starts capturing the selected device at rate (any rate: the server converts) with 1 or 2
// channels of 16-bit samples. flags: 0. Returns the capture's handle, 0 on failure.
HRECORD RecordStart(DWORD rate, DWORD channels, DWORD flags, RECORDPROC proc, void *user);
// Frees the captures of the calling thread's selected device.
bool RecordFree();
// Frees the calling thread's output device.
bool Free();

// Channels. ChannelStop returns once no callback of the channel runs and none will.
bool ChannelStop(DWORD handle);
DWORD ChannelIsActive(DWORD handle);
// Stops a capture and frees its handle.
bool ChannelFree(DWORD handle);
// Peaks of the latest block: left in the low 16 bits, right in the high, 0..32768 each;
// LEVEL_INVALID for a handle that names nothing.
DWORD ChannelGetLevel(DWORD handle);

// WMA encoding at a constant bit rate. Rates: a zero-terminated list, or nullptr for a format
// the encoder does not take.
const DWORD *WmaEncodeGetRates(DWORD rate, DWORD channels, DWORD flags);
HENCODE WmaEncodeOpenFile(DWORD rate, DWORD channels, DWORD flags, DWORD bitrate, const char *path);
// Never blocks: copies the block for the encoder's writer thread.
bool WmaEncodeWrite(HENCODE handle, const void *buffer, DWORD length);
// Drains what is pending, completes the file and frees the handle; false when the file could
// not be written completely.
bool WmaEncodeClose(HENCODE handle);
// Bytes dropped because the writer could not keep up (the disk stalled for too long).
std::uint64_t WmaEncodeGetOverflow(HENCODE handle);
// Bytes written but not yet taken by the encoder's writer thread.
std::uint64_t WmaEncodeGetPending(HENCODE handle);
// The last write to the file failed (disk full, folder gone).
bool WmaEncodeFailed(HENCODE handle);
