#include "AudioLib.h"

#include "CaptureStream.h"
#include "HandleTable.h"
#include "PulseContext.h"
#include "WmaEncoder.h"
#include "WmaRates.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

THandleTable<TCaptureStream> &Captures() {
    static THandleTable<TCaptureStream> table;
    return table;
}

THandleTable<TWmaEncoder> &Encoders() {
    static THandleTable<TWmaEncoder> table;
    return table;
}

// The device list as last read; RecordGetDeviceInfo(0) reads it afresh.
std::mutex GDeviceMutex;
std::vector<TSourceInfo> GDevices;

// What each thread has selected, as the capture calls work per thread.
struct TThreadDevice {
    bool Valid = false;
    TSourceInfo Source;
    std::vector<std::pair<HRECORD, std::string>> Captures; // and the source each records
};
thread_local TThreadDevice tDevice;

bool SelectDevice(DWORD n) {
    std::lock_guard lock(GDeviceMutex);
    if (n >= GDevices.size())
        GDevices = TPulseContext::Instance().Sources();
    if (n >= GDevices.size()) {
        tDevice.Valid = false;
        return false;
    }
    tDevice.Valid = true;
    tDevice.Source = GDevices[n];
    return true;
}

} // namespace

bool RecordGetDeviceInfo(DWORD n, DEVICEINFO *info) {
    std::lock_guard lock(GDeviceMutex);
    if (n == 0)
        GDevices = TPulseContext::Instance().Sources();
    if (n >= GDevices.size())
        return false;
    if (info) {
        info->name = GDevices[n].Description.c_str();
        info->driver = GDevices[n].Name.c_str();
        info->flags = DEVICE_ENABLED | (GDevices[n].Monitor ? DEVICE_MONITOR : 0);
    }
    return true;
}

bool RecordInit(int n) {
    return n >= 0 && SelectDevice(DWORD(n));
}

bool RecordSetDevice(DWORD n) {
    return SelectDevice(n);
}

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
    return true;
}

HRECORD RecordStart(DWORD rate, DWORD channels, DWORD, RECORDPROC proc, void *user) {
    if (!tDevice.Valid)
        return 0;
    HRECORD handle = 0;
    auto capture =
        TCaptureStream::Start(tDevice.Source.Name, int(rate), int(channels), proc, user,
                              [&handle](TCaptureStream *c) { return handle = Captures().Add(c); });
    if (!capture) {
        if (handle)
            Captures().Remove(handle);
        return 0;
    }
    capture.release(); // owned by the table from here
    tDevice.Captures.emplace_back(handle, tDevice.Source.Name);
    return handle;
}

bool RecordFree() {
    // The selected device's captures only: another deck may record from another device.
    const std::string source = tDevice.Valid ? tDevice.Source.Name : std::string();
    std::erase_if(tDevice.Captures, [&source](const auto &capture) {
        if (capture.second != source)
            return false;
        delete Captures().Remove(capture.first);
        return true;
    });
    tDevice.Valid = false;
    return true;
}

bool Free() {
    return true;
}

bool ChannelStop(DWORD handle) {
    TCaptureStream *capture = Captures().Find(handle);
    if (!capture)
        return false;
    capture->Stop();
    return true;
}

bool ChannelFree(DWORD handle) {
    std::unique_ptr<TCaptureStream> capture(Captures().Remove(handle));
    if (!capture)
        return false;
    std::erase_if(tDevice.Captures, [handle](const auto &c) { return c.first == handle; });
    return true; // the destructor stops it first
}

DWORD ChannelIsActive(DWORD handle) {
    const TCaptureStream *capture = Captures().Find(handle);
    return capture ? capture->IsActive() : ACTIVE_STOPPED;
}

DWORD ChannelGetLevel(DWORD handle) {
    const TCaptureStream *capture = Captures().Find(handle);
    if (!capture)
        return LEVEL_INVALID;
    return capture->IsActive() == ACTIVE_PLAYING ? capture->Level() : 0;
}

const DWORD *WmaEncodeGetRates(DWORD rate, DWORD channels, DWORD) {
    return WmaRates(rate, channels);
}

HENCODE WmaEncodeOpenFile(DWORD rate, DWORD channels, DWORD, DWORD bitrate, const char *path) {
    const DWORD *rates = WmaRates(rate, channels);
    bool offered = false;
    for (const DWORD *r = rates; r && *r; ++r)
        offered = offered || *r == bitrate;
    if (!offered || !path)
        return 0;
    auto encoder = TWmaEncoder::Open(int(rate), int(channels), int(bitrate), path);
    if (!encoder)
        return 0;
    const HENCODE handle = Encoders().Add(encoder.get());
    if (handle)
        encoder.release();
    return handle;
}

bool WmaEncodeWrite(HENCODE handle, const void *buffer, DWORD length) {
    TWmaEncoder *encoder = Encoders().Find(handle);
    if (!encoder)
        return false;
    encoder->Write(buffer, length);
    return true;
}

bool WmaEncodeClose(HENCODE handle) {
    std::unique_ptr<TWmaEncoder> encoder(Encoders().Remove(handle));
    return encoder && encoder->Close();
}

std::uint64_t WmaEncodeGetOverflow(HENCODE handle) {
    const TWmaEncoder *encoder = Encoders().Find(handle);
    return encoder ? encoder->OverflowBytes() : 0;
}

std::uint64_t WmaEncodeGetPending(HENCODE handle) {
    const TWmaEncoder *encoder = Encoders().Find(handle);
    return encoder ? encoder->PendingBytes() : 0;
}

bool WmaEncodeFailed(HENCODE handle) {
    const TWmaEncoder *encoder = Encoders().Find(handle);
    return encoder && encoder->Failed();
}
