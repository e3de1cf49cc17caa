/*
 * Offers capture, playback, plug-ins and file encoding as plain functions on numeric handles. Each
 * stream, capture and encoder lives in a process-wide handle table; a call finds the object there
 * and passes the request on, and a handle that is not found gives that call's failure value. The
 * chosen recording device and output are kept per thread, so a thread selects with RecordInit or
 * RecordSetDevice before RecordStart, and with Init or SetDevice before it opens a stream that is
 * not for decoding. Opening hands the object over to its table, and the freeing calls take it out
 * and destroy it.
 */
#include "AudioLib.h"

#include "CaptureStream.h"
#include "FileEncoder.h"
#include "HandleTable.h"
#include "PlayStream.h"
#include "PulseContext.h"
#include "WmaRates.h"

#include <dlfcn.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace {

// Built on first use, which C++ makes thread-safe, so the table does not depend on the order in
// which globals are constructed.
THandleTable<TCaptureStream> &Captures() {
    static THandleTable<TCaptureStream> table;
    return table;
}

// Stream handles carry the top bit, so that no capture handle ever names a stream.
THandleTable<TPlayStream, 10, 0x80000000u> &Streams() {
    static THandleTable<TPlayStream, 10, 0x80000000u> table;
    return table;
}

// Guards GInitialised, which all threads share; tOutput is each thread's own and needs no lock.
std::mutex GOutputMutex;
std::set<DWORD> GInitialised; // output devices set up by Init
// DWORD(-1) stands for no output. Otherwise 0 needs no sound server, 1 names no particular sink,
// and from 2 on the number less 2 is an index into Sinks().
thread_local DWORD tOutput = DWORD(-1);

std::mutex GPluginMutex;
std::map<HPLUGIN, void *> GPlugins;
// Starts at 1, because 0 is PluginLoad's failure value and asks PluginFree to free all plug-ins.
HPLUGIN GNextPlugin = 1;

THandleTable<TFileEncoder> &Encoders() {
    static THandleTable<TFileEncoder> table;
    return table;
}

// The device list as last read; RecordGetDeviceInfo(0) reads it afresh.
std::mutex GDeviceMutex;
// Only touched under GDeviceMutex. RecordGetDeviceInfo hands out pointers into these strings, so
// replacing the list ends their life.
std::vector<TSourceInfo> GDevices;

// What each thread has selected, as the capture calls work per thread.
struct TThreadDevice {
    bool Valid = false;
    // A copy, so that another thread reading GDevices afresh does not change what this thread
    // selected.
    TSourceInfo Source;
    std::vector<std::pair<HRECORD, std::string>> Captures; // and the source each records
};
thread_local TThreadDevice tDevice;

bool SelectDevice(DWORD n) {
    std::lock_guard lock(GDeviceMutex);
    // The list is read again only for an index it does not hold, such as any index before the
    // first reading. Otherwise the numbers a caller got from RecordGetDeviceInfo keep naming the
    // same devices.
    if (n >= GDevices.size())
        GDevices = TPulseContext::Instance().Sources();
    if (n >= GDevices.size()) {
        // A failed selection also drops the earlier one, so RecordStart cannot go on with the old
        // device by mistake.
        tDevice.Valid = false;
        return false;
    }
    tDevice.Valid = true;
    tDevice.Source = GDevices[n];
    return true;
}

} // namespace

// Meant to be called with 0, 1, 2 and so on until it returns false. With two sources, 0 reads the
// list and succeeds, 1 succeeds from the same list, and 2 fails.
bool RecordGetDeviceInfo(DWORD n, DEVICEINFO *info) {
    std::lock_guard lock(GDeviceMutex);
    if (n == 0)
        GDevices = TPulseContext::Instance().Sources();
    if (n >= GDevices.size())
        return false;
    // Without info the call only tells whether the index exists.
    if (info) {
        // These pointers hold until the list is next read, by index 0 here or by an index past its
        // end in SelectDevice; a caller that needs them longer copies the text.
        info->name = GDevices[n].Description.c_str();
        info->driver = GDevices[n].Name.c_str();
        info->flags = DEVICE_ENABLED | (GDevices[n].Monitor ? DEVICE_MONITOR : 0);
    }
    return true;
}

bool RecordInit(int n) {
    // Tested before the cast, as a negative number would turn into a huge index.
    return n >= 0 && SelectDevice(DWORD(n));
}

bool RecordSetDevice(DWORD n) {
    return SelectDevice(n);
}

// The text belongs to this thread's selection and lasts until the thread selects a device again.
// Null past the last port ends an enumeration.
const char *RecordGetInputName(int i) {
    if (!tDevice.Valid || i < 0 || size_t(i) >= tDevice.Source.PortDescriptions.size())
        return nullptr;
    return tDevice.Source.PortDescriptions[size_t(i)].c_str();
}

bool RecordSetInput(int i, DWORD flags, float) {
    if (!tDevice.Valid || i < 0 || size_t(i) >= tDevice.Source.PortNames.size())
        return false;
    // A source has one active port: switching one on is all the server can do.
    if (flags & INPUT_ON)
        return TPulseContext::Instance().SetSourcePort(tDevice.Source.Name,
                                                       tDevice.Source.PortNames[size_t(i)]);
    // Without INPUT_ON nothing is sent to the server, and the call still succeeds.
    return true;
}

HRECORD RecordStart(DWORD rate, DWORD channels, DWORD, RECORDPROC proc, void *user) {
    if (!tDevice.Valid)
        return 0;
    HRECORD handle = 0;
    // The callback enters the capture in the table while Start is still running, and keeps the
    // handle here too, so that a start that fails after that point can be undone.
    auto capture =
        TCaptureStream::Start(tDevice.Source.Name, int(rate), int(channels), proc, user,
                              [&handle](TCaptureStream *c) { return handle = Captures().Add(c); });
    if (!capture) {
        // The table does not own the capture before the release below, so its entry is only taken
        // out and nothing is deleted.
        if (handle)
            Captures().Remove(handle);
        return 0;
    }
    capture.release(); // owned by the table from here
    // Noted for the calling thread only: RecordFree ends the captures that its own thread started.
    tDevice.Captures.emplace_back(handle, tDevice.Source.Name);
    return handle;
}

bool RecordGetTiming(HRECORD handle, RECORDTIMING *timing) {
    const TCaptureStream *capture = Captures().Find(handle);
    if (!capture || !timing)
        return false;
    *timing = capture->Timing();
    return true;
}

bool RecordFree() {
    // The selected device's captures only: another deck may record from another device.
    const std::string source = tDevice.Valid ? tDevice.Source.Name : std::string();
    // The predicate also deletes. That works because erase_if asks it exactly once for each
    // element.
    std::erase_if(tDevice.Captures, [&source](const auto &capture) {
        if (capture.second != source)
            return false;
        delete Captures().Remove(capture.first);
        return true;
    });
    // The thread must select a device again before its next RecordStart.
    tDevice.Valid = false;
    return true;
}

bool Init(int device, DWORD, DWORD, void *, void *) {
    if (device < 0)
        return false;
    bool ok = true;
    if (device >= 1) {
        TPulseContext &pulse = TPulseContext::Instance();
        ok = pulse.Connect();
        // Device 3 means Sinks()[1], so it needs at least two sinks.
        if (ok && device >= 2 && size_t(device - 2) >= pulse.Sinks().size())
            return false; // no such output
    }
    std::lock_guard lock(GOutputMutex);
    // Reached also when the connection failed: the device is then still recorded and selected, and
    // only the result tells of the failure.
    GInitialised.insert(DWORD(device));
    tOutput = DWORD(device);
    return ok;
}

std::vector<TOutputDevice> OutputDevices() {
    std::vector<TOutputDevice> outputs;
    for (TSinkInfo &sink : TPulseContext::Instance().SinkInfos())
        outputs.push_back({std::move(sink.Name), std::move(sink.Description)});
    return outputs;
}

std::string DefaultOutputName() {
    return TPulseContext::Instance().DefaultSink();
}

DWORD GetDevice() {
    return tOutput;
}

bool SetDevice(DWORD device) {
    std::lock_guard lock(GOutputMutex);
    // Any thread may have set the device up, but the choice below counts for the calling thread
    // alone.
    if (!GInitialised.count(device))
        return false;
    tOutput = device;
    return true;
}

bool Free() {
    const DWORD device = tOutput;
    if (device == DWORD(-1))
        return false;
    // The handles are gathered first and removed afterwards, so the table does not change while
    // ForEach walks it. Streams made by other threads on this device go too.
    std::vector<DWORD> doomed;
    Streams().ForEach([&](DWORD handle, const TPlayStream *stream) {
        if (stream->Device() == device)
            doomed.push_back(handle);
    });
    for (DWORD handle : doomed)
        delete Streams().Remove(handle);
    std::lock_guard lock(GOutputMutex);
    GInitialised.erase(device);
    tOutput = DWORD(-1);
    return true;
}

HSTREAM StreamCreateFile(bool mem, const char *file, QWORD offset, QWORD length, DWORD flags) {
    // Only whole files named by path are taken; memory blocks and parts of a file are refused.
    if (mem || !file || offset != 0 || length != 0)
        return 0;
    // A decoding stream is opened on device 0 whatever the thread has selected, so it needs no
    // Init.
    const DWORD device = (flags & STREAM_DECODE) ? 0 : tOutput;
    if (device == DWORD(-1))
        return 0; // no output set up on this thread
    std::string sink;
    if (device >= 2) {
        // The list is read anew, as sinks can have gone since Init; the index is therefore checked
        // again.
        const auto sinks = TPulseContext::Instance().Sinks();
        if (device - 2 >= sinks.size())
            return 0;
        sink = sinks[device - 2];
    }
    auto stream = TPlayStream::Open(file, flags, device, sink);
    if (!stream)
        return 0;
    // Until the release below the unique_ptr owns the stream, so a failed Add destroys it on
    // return.
    const HSTREAM handle = Streams().Add(stream.get());
    if (!handle)
        return 0;
    stream->SetHandle(handle);
    stream.release();
    return handle;
}

bool StreamChainFile(HSTREAM handle, const char *file, QWORD endPos, QWORD startPos) {
    TPlayStream *stream = Streams().Find(handle);
    if (!stream || !file)
        return false;
    // Byte positions become whole frames and a remainder is dropped: with 4 bytes to a frame, 1002
    // becomes frame 250.
    const QWORD frame = stream->FrameBytes();
    return stream->Chain(file, std::int64_t(endPos / frame), std::int64_t(startPos / frame));
}

bool StreamFree(HSTREAM handle) {
    std::unique_ptr<TPlayStream> stream(Streams().Remove(handle));
    return bool(stream);
}

bool ChannelStop(DWORD handle) {
    if (TPlayStream *stream = Streams().Find(handle))
        return stream->Stop();
    TCaptureStream *capture = Captures().Find(handle);
    if (!capture)
        return false;
    // The capture stays in the table with its handle valid; ChannelFree or RecordFree destroys it.
    capture->Stop();
    return true;
}

bool ChannelFree(DWORD handle) {
    if (Streams().Find(handle))
        return StreamFree(handle);
    std::unique_ptr<TCaptureStream> capture(Captures().Remove(handle));
    if (!capture)
        return false;
    // Taken off this thread's list as well, so that a later RecordFree does not come back to a
    // freed handle.
    std::erase_if(tDevice.Captures, [handle](const auto &c) { return c.first == handle; });
    return true; // the destructor stops it first
}

DWORD ChannelIsActive(DWORD handle) {
    if (TPlayStream *stream = Streams().Find(handle))
        return stream->IsActive();
    const TCaptureStream *capture = Captures().Find(handle);
    // An unknown handle gives the same answer as a stopped capture.
    return capture ? capture->IsActive() : ACTIVE_STOPPED;
}

DWORD ChannelGetLevel(DWORD handle) {
    if (TPlayStream *stream = Streams().Find(handle))
        return stream->Level();
    TCaptureStream *capture = Captures().Find(handle);
    if (!capture)
        return LEVEL_INVALID;
    // A capture that is not playing has level 0; LEVEL_INVALID is kept for unknown handles.
    return capture->IsActive() == ACTIVE_PLAYING ? capture->Level() : 0;
}

bool ChannelPlay(DWORD handle, bool restart) {
    TPlayStream *stream = Streams().Find(handle);
    return stream && stream->Play(restart);
}

bool ChannelPause(DWORD handle) {
    TPlayStream *stream = Streams().Find(handle);
    return stream && stream->Pause();
}

DWORD ChannelFlags(DWORD handle, DWORD flags, DWORD mask) {
    TPlayStream *stream = Streams().Find(handle);
    return stream ? stream->Flags(flags, mask) : DWORD(-1);
}

bool ChannelSetAttribute(DWORD handle, DWORD attrib, float value) {
    TPlayStream *stream = Streams().Find(handle);
    // Volume is the one attribute handled, and only for streams: a capture handle is not found in
    // this table.
    if (!stream || attrib != ATTRIB_VOL)
        return false;
    stream->SetVolume(value);
    return true;
}

bool ChannelGetAttribute(DWORD handle, DWORD attrib, float *value) {
    TPlayStream *stream = Streams().Find(handle);
    if (!stream || attrib != ATTRIB_VOL || !value)
        return false;
    *value = stream->Volume();
    return true;
}

bool ChannelSlideAttribute(DWORD handle, DWORD attrib, float value, DWORD time) {
    TPlayStream *stream = Streams().Find(handle);
    if (!stream || attrib != ATTRIB_VOL)
        return false;
    stream->SlideVolume(value, time);
    return true;
}

bool ChannelIsSliding(DWORD handle, DWORD attrib) {
    TPlayStream *stream = Streams().Find(handle);
    return stream && attrib == ATTRIB_VOL && stream->IsSliding();
}

bool ChannelUpdate(DWORD handle, DWORD) {
    TPlayStream *stream = Streams().Find(handle);
    if (!stream || stream->IsDecode())
        return false;
    stream->Update();
    return true;
}

DWORD ChannelGetDevice(DWORD handle) {
    TPlayStream *stream = Streams().Find(handle);
    return stream ? stream->Device() : DWORD(-1);
}

QWORD ChannelGetLength(DWORD handle, DWORD mode) {
    TPlayStream *stream = Streams().Find(handle);
    return stream && mode == POS_BYTE ? stream->LengthBytes() : POS_INVALID;
}

QWORD ChannelGetPosition(DWORD handle, DWORD mode) {
    TPlayStream *stream = Streams().Find(handle);
    return stream && mode == POS_BYTE ? stream->PositionBytes() : POS_INVALID;
}

QWORD ChannelGetPlace(DWORD handle, DWORD *file) {
    TPlayStream *stream = Streams().Find(handle);
    // Stays 0 for an unknown handle, so file is always given a defined value.
    DWORD heard = 0;
    const QWORD pos = stream ? stream->PositionBytes(heard) : POS_INVALID;
    if (file)
        *file = heard;
    return pos;
}

bool ChannelSetPosition(DWORD handle, QWORD pos, DWORD mode) {
    TPlayStream *stream = Streams().Find(handle);
    return stream && mode == POS_BYTE && stream->SetPositionBytes(pos);
}

double ChannelBytes2Seconds(DWORD handle, QWORD pos) {
    TPlayStream *stream = Streams().Find(handle);
    // POS_INVALID is caught here, so the result of a failed ChannelGetPosition can be passed
    // straight in and gives -1.
    return stream && pos != POS_INVALID ? stream->BytesToSeconds(pos) : -1.0;
}

QWORD ChannelSeconds2Bytes(DWORD handle, double seconds) {
    TPlayStream *stream = Streams().Find(handle);
    return stream ? stream->SecondsToBytes(seconds) : POS_INVALID;
}

DWORD ChannelGetData(DWORD handle, void *buffer, DWORD length) {
    TPlayStream *stream = Streams().Find(handle);
    return stream ? stream->GetData(buffer, length) : DWORD(-1);
}

HSYNC ChannelSetSync(DWORD handle, DWORD type, QWORD param, SYNCPROC proc, void *user) {
    TPlayStream *stream = Streams().Find(handle);
    return stream ? stream->SetSync(type, param, proc, user) : 0;
}

bool ChannelRemoveSync(DWORD handle, HSYNC sync) {
    TPlayStream *stream = Streams().Find(handle);
    return stream && stream->RemoveSync(sync);
}

HPLUGIN PluginLoad(const char *file, DWORD) {
    if (!file)
        return 0;
    // RTLD_NOW makes a library with unresolved symbols fail here and not at a later call;
    // RTLD_LOCAL keeps its symbols from serving libraries loaded after it.
    void *library = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return 0;
    // Only a library built as one of our plug-ins is kept: any other is closed again.
    using TEntry = int (*)();
    auto entry = reinterpret_cast<TEntry>(dlsym(library, PluginEntry));
    if (!entry || entry() != PluginInterfaceVersion) {
        dlclose(library);
        return 0;
    }
    std::lock_guard lock(GPluginMutex);
    // dlopen returns the same pointer for a library that is already loaded and counts one more
    // reference. The dlclose gives that reference back, so a single PluginFree is enough however
    // often it was loaded.
    for (const auto &[handle, loaded] : GPlugins)
        if (loaded == library) {
            dlclose(library); // already loaded: the same handle
            return handle;
        }
    const HPLUGIN handle = GNextPlugin++;
    GPlugins[handle] = library;
    return handle;
}

bool PluginFree(HPLUGIN handle) {
    std::lock_guard lock(GPluginMutex);
    if (handle == 0) {
        for (const auto &[h, library] : GPlugins)
            dlclose(library);
        // The counter is not reset, so the next load does not reuse a freed number.
        GPlugins.clear();
        return true;
    }
    auto it = GPlugins.find(handle);
    if (it == GPlugins.end())
        return false;
    dlclose(it->second);
    GPlugins.erase(it);
    return true;
}

const DWORD *WmaEncodeGetRates(DWORD rate, DWORD channels, DWORD) {
    return WmaRates(rate, channels);
}

HENCODE WmaEncodeOpenFile(DWORD rate, DWORD channels, DWORD flags, DWORD bitrate, const char *path,
                          std::int64_t spanFirstMs) {
    return EncodeOpenFile(TRecordingFormat::Wma, rate, channels, flags, bitrate, path, spanFirstMs);
}

void RecordSetFragmentMs(int ms) {
    TCaptureStream::SetFragmentMs(ms);
}

int RecordGetFragmentMs() {
    return TCaptureStream::GetFragmentMs();
}

std::shared_ptr<TWriterThread> EncodeWriterStart() {
    return TWriterThread::Start();
}

HENCODE EncodeOpenFile(TRecordingFormat format, DWORD rate, DWORD channels, DWORD flags,
                       DWORD bitrate, const char *path, std::int64_t spanFirstMs,
                       std::shared_ptr<TWriterThread> writer) {
    const DWORD *rates = RecordingFormatRates(format, rate, channels);
    // A lossless format takes any bit rate, provided there is a list for this rate and channel
    // count. Other formats need an exact match in the zero-terminated list: if it holds 64000 and
    // 96000, then 96000 passes and 80000 is refused. No list at all refuses both kinds.
    bool offered = IsLossless(format) && rates;
    for (const DWORD *r = rates; r && *r; ++r)
        offered = offered || *r == bitrate;
    if (!offered || !path)
        return 0;
    auto encoder = TFileEncoder::Open(int(rate), int(channels), int(bitrate), path, nullptr,
                                      (flags & ENCODE_NEW_FILE) != 0, (flags & ENCODE_SPAN) != 0,
                                      {}, spanFirstMs, format, std::move(writer));
    if (!encoder)
        return 0;
    // If the table gives no handle, the encoder is still owned here and is destroyed on return.
    const HENCODE handle = Encoders().Add(encoder.get());
    if (handle)
        encoder.release();
    return handle;
}

bool WmaEncodeWrite(HENCODE handle, const void *buffer, DWORD length) {
    TFileEncoder *encoder = Encoders().Find(handle);
    if (!encoder)
        return false;
    // The result only says that the handle was known. Lost bytes and failures are asked for
    // through WmaEncodeGetOverflow and WmaEncodeFailed.
    encoder->Write(buffer, length);
    return true;
}

bool EncodeAppend(HENCODE handle, const void *buffer, DWORD length) {
    TFileEncoder *encoder = Encoders().Find(handle);
    return encoder && encoder->Append(buffer, length);
}

void EncodeWriterSignal(TWriterThread &writer) {
    writer.Signal();
}

bool WmaEncodeClose(HENCODE handle) {
    // Serves encoders of every format, as they share one table. The handle is gone before Close
    // runs, and the encoder is destroyed whatever Close returns, so a failed close cannot be tried
    // again.
    std::unique_ptr<TFileEncoder> encoder(Encoders().Remove(handle));
    return encoder && encoder->Close();
}

bool WmaEncodeSetSpan(HENCODE handle, std::int64_t firstMs, std::int64_t samples) {
    TFileEncoder *encoder = Encoders().Find(handle);
    return encoder && encoder->SetSpan(firstMs, samples);
}

std::uint64_t WmaEncodeGetOverflow(HENCODE handle) {
    const TFileEncoder *encoder = Encoders().Find(handle);
    return encoder ? encoder->OverflowBytes() : 0;
}

std::uint64_t WmaEncodeGetPending(HENCODE handle) {
    const TFileEncoder *encoder = Encoders().Find(handle);
    return encoder ? encoder->PendingBytes() : 0;
}

bool WmaEncodeFailed(HENCODE handle) {
    const TFileEncoder *encoder = Encoders().Find(handle);
    // False for an unknown handle too, so it must be asked before WmaEncodeClose.
    return encoder && encoder->Failed();
}

std::int64_t WmaEncodeGetAudioBytes(HENCODE handle) {
    const TFileEncoder *encoder = Encoders().Find(handle);
    return encoder ? encoder->AudioBytes() : 0;
}
