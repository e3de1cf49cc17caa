#pragma once

// The audio layer's operations. Capture devices are the sound server's sources (monitors of the
// outputs included), in the server's order; encoders write WMA, MP3, Opus or FLAC files. Every
// operation is called on the caller's thread; the capture callbacks arrive on the layer's own
// thread.

#include "AudioTypes.h"
#include "RecordingFormat.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TWriterThread;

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
// The capture's timing as of its latest block (see RECORDTIMING); any thread, and from the
// capture's own callback without a lock. False for a handle that names no capture.
bool RecordGetTiming(HRECORD handle, RECORDTIMING *timing);
// Frees the captures of the calling thread's selected device.
bool RecordFree();

// Output devices: 0 plays nothing (streams on it can still be positioned), 1 is the sound
// server's default output, 2, 3, ... its outputs in the server's order. Init makes the device
// the calling thread's; false when it does not exist or no server answers (the device then
// still counts as set up, and its streams try the server again when they play).
bool Init(int device, DWORD freq, DWORD flags, void *window, void *clsid);
// The calling thread's device; -1 (all bits) when it has none.
DWORD GetDevice();
bool SetDevice(DWORD device);
// Frees the calling thread's output device and the streams made on it.
bool Free();
// The outputs that Init's devices 2, 3, ... name, in that order: the server's name of each and
// its description; and the server's name of its default output (device 1). Empty without a
// server.
struct TOutputDevice {
    std::string Name;
    std::string Description;
};
std::vector<TOutputDevice> OutputDevices();
std::string DefaultOutputName();

// A stream from a file (mem must be false, offset and length 0). flags: STREAM_DECODE (read
// with ChannelGetData), STREAM_PRESCAN (exact length at once), SAMPLE_MONO, SAMPLE_LOOP.
// Without STREAM_DECODE the stream plays on the calling thread's device. 0 on failure.
HSTREAM StreamCreateFile(bool mem, const char *file, QWORD offset, QWORD length, DWORD flags);
// Plays on into another file with no break: once the stream's file reaches endPos, the samples
// that follow are file's from startPos on (bytes of the files' samples). file must have the
// stream's rate and channels. One file waits at a time, and a later call replaces it; false when
// file cannot follow, or the last file chained is still to be heard (ask again once it is).
// Playback streams only.
bool StreamChainFile(HSTREAM handle, const char *file, QWORD endPos, QWORD startPos);
// Stops and frees the stream; no sync of it runs once this returns. Never from its own sync.
bool StreamFree(HSTREAM handle);

// Channels: captures and streams. ChannelStop returns once no capture callback of the channel
// runs and none will.
bool ChannelStop(DWORD handle);
DWORD ChannelIsActive(DWORD handle);
// Stops a capture or a stream and frees its handle.
bool ChannelFree(DWORD handle);
// Peaks of the latest block (of a stream: of what goes to the output now): left in the low 16
// bits, right in the high, 0..32768 each; LEVEL_INVALID for a handle that names nothing and
// for a stream that is not playing.
DWORD ChannelGetLevel(DWORD handle);

// Starts or resumes a stream; restart plays it from the beginning. False for a decode stream,
// a stream on device 0, or when the output cannot be reached.
bool ChannelPlay(DWORD handle, bool restart);
bool ChannelPause(DWORD handle);
// Sets the flags in mask to those in flags (SAMPLE_LOOP); returns the flags now set, or -1.
DWORD ChannelFlags(DWORD handle, DWORD flags, DWORD mask);
bool ChannelSetAttribute(DWORD handle, DWORD attrib, float value);
bool ChannelGetAttribute(DWORD handle, DWORD attrib, float *value);
// Moves the attribute to value over time milliseconds; 0 sets it at once and ends a slide.
bool ChannelSlideAttribute(DWORD handle, DWORD attrib, float value, DWORD time);
bool ChannelIsSliding(DWORD handle, DWORD attrib);
// Decodes ahead now rather than when the stream first plays.
bool ChannelUpdate(DWORD handle, DWORD length);
DWORD ChannelGetDevice(DWORD handle);
// Lengths and positions in bytes of 16-bit samples (mode POS_BYTE); POS_INVALID on failure.
QWORD ChannelGetLength(DWORD handle, DWORD mode);
QWORD ChannelGetPosition(DWORD handle, DWORD mode);
// The position read together with how many chained files have been heard so far (0 while the
// stream's own file plays; the position is then in the file heard).
QWORD ChannelGetPlace(DWORD handle, DWORD *file);
// Exact to the sample; false beyond the length.
bool ChannelSetPosition(DWORD handle, QWORD pos, DWORD mode);
double ChannelBytes2Seconds(DWORD handle, QWORD pos); // negative for a bad handle
QWORD ChannelSeconds2Bytes(DWORD handle, double seconds);
// Decode streams: reads up to length bytes of samples; returns how many, -1 (all bits) at the
// end or for another channel.
DWORD ChannelGetData(DWORD handle, void *buffer, DWORD length);
// Syncs are called on the stream's own thread (see SYNCPROC). 0 on failure.
HSYNC ChannelSetSync(DWORD handle, DWORD type, QWORD param, SYNCPROC proc, void *user);
bool ChannelRemoveSync(DWORD handle, HSYNC sync);

// Plug-ins: shared objects that export the layer's plug-in entry. 0 when the file is none.
HPLUGIN PluginLoad(const char *file, DWORD flags);
// 0 frees them all.
bool PluginFree(HPLUGIN handle);
// The file names a plug-in must match, for a folder scan.
inline constexpr char PluginPattern[] = "libgvaudio*.so";
// What a plug-in exports: a function of that name returning PluginInterfaceVersion.
inline constexpr char PluginEntry[] = "GuardavozAudioPlugin";
inline constexpr int PluginInterfaceVersion = 1;

// WMA encoding at a constant bit rate. Rates: a zero-terminated list, or nullptr for a format
// the encoder does not take.
const DWORD *WmaEncodeGetRates(DWORD rate, DWORD channels, DWORD flags);
// flags: ENCODE_NEW_FILE, or 0 to replace a file of the same name.
// spanFirstMs: with ENCODE_SPAN, the first sample's time the file states until it is closed.
HENCODE WmaEncodeOpenFile(DWORD rate, DWORD channels, DWORD flags, DWORD bitrate, const char *path,
                          std::int64_t spanFirstMs = 0);
// The same for a file of any recording format (bitrate 0 for FLAC); the handle takes every
// WmaEncode call below. writer: the thread that writes it, shared by the files of one deck
// (EncodeWriterStart); without one the file gets its own.
HENCODE EncodeOpenFile(TRecordingFormat format, DWORD rate, DWORD channels, DWORD flags,
                       DWORD bitrate, const char *path, std::int64_t spanFirstMs = 0,
                       std::shared_ptr<TWriterThread> writer = {});
// Captures started later ask the server for fragments of this length (default 200 ms; about
// half of it arrives at a time). Longer ones wake the program less often; the meters and a
// kill's loss follow the shorter ones more closely.
void RecordSetFragmentMs(int ms);
int RecordGetFragmentMs();
// A writer thread for the files of one deck; nullptr when the system cannot give a thread.
std::shared_ptr<TWriterThread> EncodeWriterStart();
// Capture thread: as WmaEncodeWrite, but the writer is not called; true when the file's ring
// holds enough audio for it. EncodeWriterSignal then calls it once for all of a block's files.
bool EncodeAppend(HENCODE handle, const void *buffer, DWORD length);
void EncodeWriterSignal(TWriterThread &writer);
// Never blocks: copies the block for the encoder's writer thread.
bool WmaEncodeWrite(HENCODE handle, const void *buffer, DWORD length);
// An ENCODE_SPAN file's own part: when its first own sample was taken (ms since the epoch) and
// how many own samples per channel follow the lead-in frame. Called before WmaEncodeClose.
bool WmaEncodeSetSpan(HENCODE handle, std::int64_t firstMs, std::int64_t samples);
// Drains what is pending, completes the file and frees the handle; false when the file could
// not be written completely.
bool WmaEncodeClose(HENCODE handle);
// Bytes dropped because the writer could not keep up (the disk stalled for too long).
std::uint64_t WmaEncodeGetOverflow(HENCODE handle);
// Bytes written but not yet taken by the encoder's writer thread.
std::uint64_t WmaEncodeGetPending(HENCODE handle);
// The last write to the file failed (disk full, folder gone).
bool WmaEncodeFailed(HENCODE handle);
// Bytes of audio that reached the file so far (0 also for an invalid handle).
std::int64_t WmaEncodeGetAudioBytes(HENCODE handle);
