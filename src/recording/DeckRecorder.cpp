#include "DeckRecorder.h"

#include "AudioLib.h"
#include "CrashRepair.h"
#include "ProgramLog.h"

#include <QFileInfo>

TDeckRecorder::TDeckRecorder(const TClock &clock) : FClock(clock), FEngine(clock, FSink) {}

TDeckRecorder::~TDeckRecorder() {
    Stop();
    if (FRepair.joinable())
        FRepair.join();
    TakeRepairLines();
}

bool TDeckRecorder::Callback(HRECORD handle, const void *buffer, DWORD length, void *user) {
    auto *recorder = static_cast<TDeckRecorder *>(user);
    if (length == 0) {
        recorder->FEngine.EndOfDelivery();
        return true;
    }
    TRecordingEngine::TArrival arrival{recorder->FClock.MonotonicNs()};
    RECORDTIMING timing{};
    if (RecordGetTiming(handle, &timing)) {
        arrival.LatencyNs = timing.latencyUs * 1000;
        arrival.HeldNs = timing.heldUs * 1000;
        // The first block has nothing before it to follow on from.
        arrival.AfterLoss = recorder->FLossesSeen >= 0 && timing.losses != recorder->FLossesSeen;
        recorder->FLossesSeen = timing.losses;
    }
    const size_t frames =
        length / (size_t(recorder->FEngine.CaptureChannels()) * sizeof(std::int16_t));
    recorder->FEngine.OnBlock(static_cast<const std::int16_t *>(buffer), frames, arrival);
    return true;
}

int TDeckRecorder::FindDevice(const TRecorderConfig &config) {
    DEVICEINFO info;
    if (config.DeviceName.isEmpty()) {
        // Settings written before devices were kept by name: the position is all there is.
        return config.Device >= 0 && RecordGetDeviceInfo(0, &info) &&
                       RecordGetDeviceInfo(DWORD(config.Device), &info)
                   ? config.Device
                   : -1;
    }
    // Another device must never be recorded in its stead: only the same server name counts.
    for (DWORD n = 0; RecordGetDeviceInfo(n, &info); ++n)
        if (config.DeviceName == info.driver)
            return int(n);
    return -1;
}

bool TDeckRecorder::Start(const TRecorderConfig &config) {
    Stop();
    FProblem.clear();
    FWaiting = false;
    FSamplesCaptured = 0;
    FStation =
        config.Split ? config.Station1 + QStringLiteral(", ") + config.Station2 : config.Station1;
    const bool started = Open(config);
    Report();
    return started;
}

bool TDeckRecorder::Open(const TRecorderConfig &config) {
    QStringList stations{config.Station1};
    if (config.Split)
        stations << config.Station2;
    // Nothing is written, nor repaired, where another copy of the program records.
    if (QFileInfo(config.Folder).isDir() && !FStationLock.Acquire(config.Folder, stations) &&
        FStationLock.Taken()) {
        FProblem = QStringLiteral("Otra copia graba esta estación en esta ruta");
        return false;
    }
    const bool repair = !FRepaired && FStationLock.Held();
    // The device first: a start that cannot capture opens no file.
    const int device = FindDevice(config);
    if (device < 0 || !RecordInit(device)) {
        FWaiting = true;
        // Devices of one kind share a description ("Monitor of Null Output"): the server's
        // name beside it tells which one is awaited.
        const QString name = QString::fromUtf8(config.DeviceName);
        FProblem =
            QStringLiteral("Esperando el dispositivo %1")
                .arg(config.DeviceText.isEmpty() || config.DeviceText == name ? name
                     : name.isEmpty()                                         ? config.DeviceText
                                      : QStringLiteral("%1 (%2)").arg(config.DeviceText, name));
        return false;
    }
    FSink.SetFormat(config.Format);
    FLossesSeen = -1;
    // Files a killed run opened ahead for the next period go first (they hold a header at
    // most, and few are there), so that this run's next files take their plain names.
    if (repair)
        for (const QString &line :
             RepairUnfinished(config.Folder, stations, FClock.Now(), FEngine.Completed, true))
            LogLine(line);
    if (!FEngine.Begin(config))
        return false;
    RecordSetDevice(DWORD(device));
    for (int i = 0; RecordSetInput(i, INPUT_OFF, -1); ++i) {
    }
    RecordSetInput(config.Input, INPUT_ON, -1);
    FCapture = RecordStart(DWORD(config.Rate), DWORD(FEngine.CaptureChannels()), 0, Callback, this);
    if (!FCapture) {
        FProblem = QStringLiteral("Sin audio: el dispositivo no está disponible");
        FEngine.End(); // no audio came: the files go away
        return false;
    }
    // The first start of this run completes what a killed program left unfinished: once the
    // capture runs, on a thread of its own, so that a cold disk full of hour-long files holds
    // up neither the recording nor the service's start. Files being written are locked by their
    // writers and left alone; with the station folders held, those can only be this run's own.
    if (repair) {
        FRepaired = true;
        FRepair = std::thread([this, folder = config.Folder, stations, now = FClock.Now()] {
            const QStringList lines = RepairUnfinished(folder, stations, now, FEngine.Completed);
            std::lock_guard lock(FRepairMutex);
            FRepairLines += lines;
            FRepairDone = true;
        });
    }
    return true;
}

void TDeckRecorder::TakeRepairLines() {
    QStringList lines;
    {
        std::lock_guard lock(FRepairMutex);
        lines.swap(FRepairLines);
    }
    for (const QString &line : lines)
        LogLine(line);
}

bool TDeckRecorder::RepairDone() {
    std::lock_guard lock(FRepairMutex);
    return FRepaired && FRepairDone;
}

void TDeckRecorder::Poll() {
    TakeRepairLines();
    if (!FCapture)
        return;
    if (!FEngine.Poll())
        Fail(FEngine.Problem());
    else if (StalledMs() > RestartStalledMs)
        Fail(QStringLiteral("La captura no entrega audio")); // started again at the next retry
    else if (ChannelIsActive(FCapture) == ACTIVE_STOPPED)
        Fail(QStringLiteral("Sin audio: el dispositivo dejó de responder"));
    Report();
}

void TDeckRecorder::Fail(const QString &problem) {
    Stop();
    FProblem = problem;
}

void TDeckRecorder::Report() {
    const QString problem = Problem();
    // After a problem, recording again is told only once audio reaches the disk.
    if (problem.isEmpty() && !FReported.isEmpty() && !Recording())
        return;
    if (problem == FReported)
        return;
    if (!problem.isEmpty())
        LogLine(QStringLiteral("%1 (%2)").arg(problem, FStation));
    else if (Running())
        LogLine(QStringLiteral("Grabando de nuevo (%1)").arg(FStation));
    FReported = problem;
}

void TDeckRecorder::Stop() {
    if (FCapture) {
        ChannelStop(FCapture); // no callback runs after this returns
        FSamplesCaptured = FEngine.SamplesCaptured();
        ChannelFree(FCapture);
        FCapture = 0;
    }
    FEngine.End();
    FStationLock.Release();
    Report(); // a file that could not be completed
}
