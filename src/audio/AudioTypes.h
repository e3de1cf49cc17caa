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

// WmaEncodeOpenFile: create the file, never replace one of the same name (errno EEXIST then).
inline constexpr DWORD ENCODE_NEW_FILE = 1;
// WmaEncodeOpenFile: the file states its span (WmaEncodeSetSpan) in the tag SpanTag, and ends
// with a frame of silence so that its last sample decodes in full. The caller begins it with
// one codec frame that is not its own (the decoder drops it).
inline constexpr DWORD ENCODE_SPAN = 2;
// The tag's name and form: "first=<UTC time of the first own sample, ISO 8601 with
// milliseconds>;samples=<own samples per channel, 12 digits>".
inline constexpr char SpanTag[] = "GuardavozSpan";

// The level of a handle that names nothing.
inline constexpr DWORD LEVEL_INVALID = 0xFFFFFFFF;

// Capture callback: called on the audio layer's thread for every block of 16-bit interleaved
// samples; returns true to go on. It must not lock, allocate, block or touch a widget. After
// the blocks the server sent at once it is called with length 0 (buffer null): the moment to
// hand them on, once for all of them.
using RECORDPROC = bool (*)(HRECORD handle, const void *buffer, DWORD length, void *user);

// What the server tells of a capture beside its samples (RecordGetTiming), for placing them in
// time. Read in the capture callback, it describes the block just handed over.
struct RECORDTIMING {
    // From the moment the last sample of the block sounded to its delivery, in microseconds:
    // the time a device held it, or, for the monitor of an output, less the time the output
    // still holds it before playing it (so negative: a monitor hears the audio ahead of the air).
    std::int64_t latencyUs;
    // The times the server stopped producing this capture's audio since it began (its source
    // suspended, or moved): after one, the next block does not follow on from the last.
    std::uint32_t losses;
    // How much audio the server keeps for a capture that does not read (a process that was
    // stopped): a longer stall loses what came after it, microseconds.
    std::int64_t heldUs;
};

struct DEVICEINFO {
    const char *name;   // what the operator sees
    const char *driver; // the server's own name of the device
    DWORD flags;
};
inline constexpr DWORD DEVICE_ENABLED = 1;
inline constexpr DWORD DEVICE_MONITOR = 0x100; // listens to what an output plays

// Playback and decoding.
using QWORD = std::uint64_t;
using HSTREAM = DWORD;
using HSYNC = DWORD;
using HPLUGIN = DWORD;

inline constexpr DWORD DEVICE_MONO = 2;          // Init: the device plays mono
inline constexpr DWORD SAMPLE_MONO = 2;          // StreamCreateFile: decode to one channel
inline constexpr DWORD SAMPLE_LOOP = 4;          // ChannelFlags: start again at the end
inline constexpr DWORD STREAM_PRESCAN = 0x20000; // the exact length is found at once
inline constexpr DWORD STREAM_DECODE = 0x200000; // read with ChannelGetData, never played

inline constexpr DWORD ATTRIB_VOL = 2; // 0.0 .. 1.0
inline constexpr DWORD POS_BYTE = 0;   // positions in bytes of 16-bit samples

inline constexpr DWORD SYNC_POS = 0;   // param: byte position
inline constexpr DWORD SYNC_END = 2;   // the end was played (each pass when looping)
inline constexpr DWORD SYNC_SLIDE = 5; // an attribute slide ended

// What a failed length or position answers.
inline constexpr QWORD POS_INVALID = ~QWORD(0);

// Sync procedure: called on the audio layer's thread of the stream. It may call the layer but
// must not free the stream it was called for.
using SYNCPROC = void (*)(HSYNC handle, DWORD channel, DWORD data, void *user);
