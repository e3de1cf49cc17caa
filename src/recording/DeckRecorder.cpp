#include "DeckRecorder.h"

#include "AudioLib.h"
#include "ProgramLog.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <ctime>

namespace {

constexpr std::int64_t kNsPerSecond = 1000000000;
constexpr std::int64_t kAnchorWindowNs = 10 * kNsPerSecond;

// CLOCK_MONOTONIC through the vDSO: no lock, no allocation; steady_clock reads the same clock.
std::int64_t MonotonicNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * kNsPerSecond + ts.tv_nsec;
}

} // namespace

int TDeckRecorder::FrameLength(int rate) {
    // The codec's frame: 2048 samples above 22050 Hz, 1024 above 16000, 512 below.
    return rate > 22050 ? 2048 : rate > 16000 ? 1024 : 512;
}

TDeckRecorder::TDeckRecorder(const TClock &clock) : FClock(clock) {}

TDeckRecorder::~TDeckRecorder() {
    Stop();
}

bool TDeckRecorder::Callback(HRECORD, const void *buffer, DWORD length, void *user) {
    auto *recorder = static_cast<TDeckRecorder *>(user);
    const size_t frames = length / (size_t(recorder->FCaptureChannels) * sizeof(std::int16_t));
    recorder->OnBlock(static_cast<const std::int16_t *>(buffer), frames);
    return true;
}

void TDeckRecorder::OnBlock(const std::int16_t *samples, size_t frames) {
    const std::int64_t arrival = MonotonicNs();
    const size_t chunk = FLeft.size();
    for (size_t done = 0; done < frames; done += chunk)
        Deliver(samples + done * size_t(FCaptureChannels), std::min(chunk, frames - done));

    // When sample 0 was captured: the block that arrived soonest after its capture tells it
    // best, so the estimate is the least arrival time minus the audio before it, over the last
    // ten to twenty seconds (the device's clock may drift from the system's).
    const std::int64_t candidate = arrival - FSamples * kNsPerSecond / FConfig.Rate;
    if (FWindowStartNs == 0 || arrival - FWindowStartNs > kAnchorWindowNs) {
        FPreviousMin = FWindowStartNs == 0 ? candidate : FWindowMin;
        FWindowMin = candidate;
        FWindowStartNs = arrival;
    } else {
        FWindowMin = std::min(FWindowMin, candidate);
    }
    FAnchorLocal = std::min(FPreviousMin, FWindowMin);
    FAnchorNs.store(FAnchorLocal, std::memory_order_release);
}

void TDeckRecorder::Deliver(const std::int16_t *samples, size_t frames) {
    const std::int64_t markNs = FBoundary.load(std::memory_order_acquire);
    size_t before = frames;
    if (markNs != INT64_MAX && FAnchorLocal != 0) {
        const std::int64_t boundary = (markNs - FAnchorLocal) * FConfig.Rate / kNsPerSecond;
        before = size_t(std::clamp<std::int64_t>(boundary - FSamples, 0, std::int64_t(frames)));
    }
    auto pass = [this](const std::int16_t *data, size_t count) {
        if (count == 0)
            return;
        if (FConfig.Split) {
            for (size_t i = 0; i < count; ++i) {
                FLeft[i] = data[i * 2];
                FRight[i] = data[i * 2 + 1];
            }
            Write(FStations[0], FLeft.data(), count);
            Write(FStations[1], FRight.data(), count);
        } else {
            Write(FStations[0], data, count);
        }
        FSamples += std::int64_t(count);
    };
    pass(samples, before);
    if (before < frames) {
        FCrossedAt.store(FSamples, std::memory_order_relaxed);
        Rotate();
        pass(samples + before * size_t(FCaptureChannels), frames - before);
    }
}

void TDeckRecorder::Write(TStation &station, const std::int16_t *samples, size_t frames) {
    const size_t count = frames * size_t(station.Channels);
    if (const HENCODE encoder = station.Current.load(std::memory_order_relaxed))
        WmaEncodeWrite(encoder, samples, DWORD(count * sizeof(std::int16_t)));
    // Keep the latest frame for the next file's start.
    const size_t size = station.History.size();
    const size_t keep = std::min(count, size);
    const std::int16_t *from = samples + (count - keep);
    for (size_t i = 0; i < keep; ++i) {
        station.History[station.HistoryAt] = from[i];
        if (++station.HistoryAt == size) {
            station.HistoryAt = 0;
            station.HistoryFull = true;
        }
    }
}

void TDeckRecorder::Rotate() {
    for (int s = 0; s < FStationCount; ++s) {
        TStation &station = FStations[size_t(s)];
        const HENCODE next = station.Next.exchange(0);
        station.Retired.store(station.Current.load());
        // The codec drops the first frame of a file: the new file starts with the last frame
        // of the old one, so that the files decoded one after another leave no hole.
        if (next) {
            size_t n = 0;
            if (station.HistoryFull)
                for (size_t i = station.HistoryAt; i < station.History.size(); ++i)
                    station.Unwrapped[n++] = station.History[i];
            for (size_t i = 0; i < station.HistoryAt; ++i)
                station.Unwrapped[n++] = station.History[i];
            WmaEncodeWrite(next, station.Unwrapped.data(), DWORD(n * sizeof(std::int16_t)));
        }
        station.Current.store(next);
    }
    FBoundary.store(INT64_MAX, std::memory_order_release);
    FRotated.store(true, std::memory_order_release);
}

bool TDeckRecorder::OpenFiles(const QDateTime &at, std::array<HENCODE, 2> &encoders,
                              std::array<QString, 2> &names) {
    encoders = {0, 0};
    names = {QString(), QString()};
    const QString stations[2] = {FConfig.Station1, FConfig.Station2};
    for (int s = 0; s < FStationCount; ++s) {
        const QString folder = Schedule::MonthFolder(FConfig.Folder, stations[s], at.date());
        if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir()) {
            FProblem = QStringLiteral("No se puede crear la carpeta %1").arg(folder);
        } else {
            names[size_t(s)] = Schedule::FileName(stations[s], at);
            const QByteArray path = QFile::encodeName(folder + names[size_t(s)]);
            encoders[size_t(s)] =
                WmaEncodeOpenFile(DWORD(FConfig.Rate), DWORD(FStations[size_t(s)].Channels), 0,
                                  DWORD(FConfig.Bitrate), path.constData());
            if (!encoders[size_t(s)])
                FProblem = QStringLiteral("No se puede crear el archivo %1%2")
                               .arg(folder, names[size_t(s)]);
        }
        if (!encoders[size_t(s)]) {
            for (HENCODE e : encoders)
                if (e)
                    WmaEncodeClose(e);
            encoders = {0, 0};
            return false;
        }
    }
    return true;
}

bool TDeckRecorder::Start(const TRecorderConfig &config) {
    Stop();
    FConfig = config;
    FProblem.clear();
    FWindowEnded = false;
    FSamples = 0;
    FWindowStartNs = FWindowMin = FPreviousMin = 0;
    FAnchorNs.store(0);
    FAnchorLocal = 0;
    FBoundary.store(INT64_MAX);
    FRotated.store(false);
    FOverflowSeen = {0, 0};
    FCrossedAt.store(-1);
    FLastCrossing = {};
    FStationCount = config.Split ? 2 : 1;
    FCaptureChannels = config.Split || config.Stereo ? 2 : 1;
    FStations[0].Channels = config.Stereo && !config.Split ? 2 : 1;
    FStations[1].Channels = 1;
    // Everything the capture thread touches is allocated here, before it runs.
    FLeft.assign(size_t(config.Rate), 0);
    FRight.assign(size_t(config.Rate), 0);
    for (TStation &station : FStations) {
        const size_t size = size_t(FrameLength(config.Rate)) * size_t(station.Channels);
        station.History.assign(size, 0);
        station.Unwrapped.assign(size, 0);
        station.HistoryAt = 0;
        station.HistoryFull = false;
        station.Current.store(0);
        station.Next.store(0);
        station.Retired.store(0);
    }

    const QDateTime now = FClock.Now();
    std::array<HENCODE, 2> encoders{};
    if (!OpenFiles(now, encoders, FNames)) {
        LogLine(FProblem);
        return false;
    }
    FStations[0].Current.store(encoders[0]);
    FStations[1].Current.store(encoders[1]);

    // The device by its name when known: after a device comes back, its place in the list may
    // differ, and another device must never be recorded in its stead.
    int device = config.Device;
    if (!config.DeviceName.isEmpty()) {
        device = -1;
        DEVICEINFO info;
        for (DWORD n = 0; RecordGetDeviceInfo(n, &info); ++n)
            if (config.DeviceName == info.driver)
                device = int(n);
    }
    if (device < 0 || !RecordInit(device)) {
        FProblem = QStringLiteral("Sin audio: el dispositivo no está disponible");
        LogLine(FProblem);
        CloseAll();
        return false;
    }
    RecordSetDevice(DWORD(device));
    for (int i = 0; RecordSetInput(i, INPUT_OFF, -1); ++i) {
    }
    RecordSetInput(config.Input, INPUT_ON, -1);
    FCapture = RecordStart(DWORD(config.Rate), DWORD(FCaptureChannels), 0, Callback, this);
    if (!FCapture) {
        FProblem = QStringLiteral("Sin audio: el dispositivo no está disponible");
        LogLine(FProblem);
        CloseAll();
        return false;
    }
    ArmNext(now);
    return true;
}

void TDeckRecorder::ArmNext(const QDateTime &from) {
    FNextBoundary =
        Schedule::NextBoundary(from, FConfig.FileMinutes, FConfig.StartHour, FConfig.EndHour);
    std::array<HENCODE, 2> next{};
    FNextNames = {QString(), QString()};
    if (!FNextBoundary.EndsWindow && !OpenFiles(FNextBoundary.At, next, FNextNames)) {
        // No next file: the current one goes on past the mark rather than lose audio.
        LogLine(FProblem);
        FNextBoundary = {};
        return;
    }
    FStations[0].Next.store(next[0]);
    FStations[1].Next.store(next[1]);
    UpdateBoundary();
}

void TDeckRecorder::UpdateBoundary() {
    if (!FNextBoundary.At.isValid() || FRotated.load())
        return;
    // The mark on the monotonic clock; refreshed at every poll, so that a system clock set by
    // hand or by the network moves the mark with it.
    const std::int64_t markNs =
        MonotonicNs() + FClock.Now().msecsTo(FNextBoundary.At) * (kNsPerSecond / 1000);
    std::int64_t current = FBoundary.load();
    // Never rearm a boundary that the capture has already crossed (it stores INT64_MAX then,
    // and raises FRotated before this thread sees it).
    if (current == INT64_MAX && FRotated.load())
        return;
    while (!FBoundary.compare_exchange_weak(current, markNs)) {
        if (FRotated.load())
            return;
    }
}

void TDeckRecorder::Poll() {
    if (!FCapture)
        return;
    if (FRotated.exchange(false)) {
        FLastCrossing.Sample = FCrossedAt.load();
        FLastCrossing.AnchorNs = FAnchorNs.load();
        FLastCrossing.MarkNs =
            MonotonicNs() + FClock.Now().msecsTo(FNextBoundary.At) * (kNsPerSecond / 1000);
        for (TStation &station : FStations)
            if (const HENCODE retired = station.Retired.exchange(0))
                WmaEncodeClose(retired);
        FNames = FNextNames;
        FOverflowSeen = {0, 0};
        FProblem.clear();
        if (FNextBoundary.EndsWindow) {
            FWindowEnded = true;
            FNextBoundary = {};
        } else {
            ArmNext(FNextBoundary.At);
        }
    } else if (!FNextBoundary.At.isValid() && !FWindowEnded) {
        // The next files could not be opened before: try again now and then.
        const QDateTime now = FClock.Now();
        if (!FArmRetry.isValid() || now >= FArmRetry || now < FArmRetry.addSecs(-60)) {
            FArmRetry = now.addSecs(10);
            ArmNext(now);
        }
    } else {
        UpdateBoundary();
    }

    if (ChannelIsActive(FCapture) == ACTIVE_STOPPED)
        return Fail(QStringLiteral("Sin audio: el dispositivo dejó de responder"));
    for (int s = 0; s < FStationCount; ++s) {
        const HENCODE encoder = FStations[size_t(s)].Current.load();
        if (encoder && WmaEncodeFailed(encoder))
            return Fail(QStringLiteral("No se puede escribir el archivo: disco lleno o carpeta "
                                       "no disponible"));
        const std::uint64_t overflow = encoder ? WmaEncodeGetOverflow(encoder) : 0;
        if (overflow > FOverflowSeen[size_t(s)]) {
            // Audio is already lost; stopping would lose more. Say so and go on recording.
            FOverflowSeen[size_t(s)] = overflow;
            FProblem = QStringLiteral("El disco no alcanza a escribir: se perdió audio");
            LogLine(QStringLiteral("%1 (%2)").arg(FProblem, FConfig.Station1));
        }
    }
}

void TDeckRecorder::Fail(const QString &problem) {
    FProblem = problem;
    LogLine(QStringLiteral("%1 (%2)").arg(problem, FConfig.Station1));
    Stop();
}

void TDeckRecorder::CloseAll() {
    for (int s = 0; s < 2; ++s) {
        TStation &station = FStations[size_t(s)];
        for (auto *slot : {&station.Current, &station.Retired})
            if (const HENCODE e = slot->exchange(0))
                WmaEncodeClose(e);
        // A file opened ahead for the next period never got audio: it goes away.
        if (const HENCODE e = station.Next.exchange(0)) {
            WmaEncodeClose(e);
            const QString folder =
                Schedule::MonthFolder(FConfig.Folder, s == 0 ? FConfig.Station1 : FConfig.Station2,
                                      FNextBoundary.At.date());
            QFile::remove(folder + FNextNames[size_t(s)]);
        }
    }
}

void TDeckRecorder::Stop() {
    if (FCapture) {
        ChannelStop(FCapture); // no callback runs after this returns
        FSamplesCaptured = FSamples;
        ChannelFree(FCapture);
        FCapture = 0;
    }
    CloseAll();
    FBoundary.store(INT64_MAX);
    FRotated.store(false);
    FNextBoundary = {};
}
