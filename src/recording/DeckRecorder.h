#pragma once

#include "AudioTypes.h"
#include "Clock.h"
#include "FileSink.h"
#include "RecordingEngine.h"
#include "StationLock.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <mutex>
#include <thread>

// The recording of one deck: its capture device and the files the engine writes from it. The
// capture runs without pause; the user-interface thread starts and stops it and polls it.
class TDeckRecorder {
public:
    explicit TDeckRecorder(const TClock &clock);
    ~TDeckRecorder();

    // User-interface thread. Start: false with Problem() set when nothing could be started.
    // Nothing is left on disk by a start that fails.
    bool Start(const TRecorderConfig &config);
    void Stop();
    bool Running() const { return FCapture != 0; }
    // What is done with each recording once complete, on the file thread (see
    // TRecordingEngine::Completed). Set while stopped.
    void OnCompleted(TRecordingEngine::TCompleted done) { FEngine.Completed = std::move(done); }
    // Audio lost to a slow disk in this run of the recorder, ms.
    std::int64_t LostMs() const { return FEngine.LostMs(); }
    // Running, and its audio has reached the disk.
    bool Recording() const { return Running() && FEngine.AudioOnDisk() && !Stalled(); }
    // Changes of files, the audio's clock against the wall clock, failures.
    void Poll();
    bool WindowEnded() const { return FEngine.WindowEnded(); }
    // The last start found no device of the configured identity (or no sound server).
    bool WaitingForDevice() const { return FWaiting; }

    QString FileName(int station) const { return FEngine.FileName(station); }
    // What is wrong, in the operator's words; empty while all is well.
    QString Problem() const {
        return !FProblem.isEmpty() ? FProblem
               : Stalled()         ? QStringLiteral("La captura no entrega audio")
                                   : FEngine.Problem();
    }
    // Running, but the capture has delivered nothing for five seconds or more.
    bool Stalled() const { return Running() && FEngine.CaptureStalled(); }
    std::int64_t StalledMs() const { return Stalled() ? FEngine.SilentCaptureMs() : 0; }
    // A capture stalled this long is started again.
    static constexpr std::int64_t RestartStalledMs = 30000;
    HRECORD Capture() const { return FCapture; }

    static int FrameLength(int rate) { return TRecordingEngine::FrameLength(rate); }
    using TCrossing = TRecordingEngine::TCrossing;
    TCrossing LastCrossing() const { return FEngine.LastCrossing(); }
    // Sample frames captured (read once the recording has stopped).
    std::int64_t SamplesCaptured() const { return FSamplesCaptured; }
    const TRecordingEngine &Engine() const { return FEngine; }

    // Where the configured device stands in the server's list now: by its server name when
    // known, else by the stored position; -1 when it is not there.
    static int FindDevice(const TRecorderConfig &config);
    // What a killed program left has been looked at (the repair runs beside the recording).
    bool RepairDone();

private:
    static bool Callback(HRECORD handle, const void *buffer, DWORD length, void *user);
    bool Open(const TRecorderConfig &config);
    void Fail(const QString &problem);
    // Logs a change of state once: a new problem, or recording again after one.
    void Report();

    const TClock &FClock;
    TEncodedFileSink FSink;
    TRecordingEngine FEngine;
    TStationLock FStationLock;
    HRECORD FCapture = 0;
    QString FProblem;
    QString FReported; // the state last logged: a problem, or empty while all is well
    QString FStation;
    bool FWaiting = false;
    bool FRepaired = false; // the repair of what a killed program left has been started
    std::thread FRepair;
    std::mutex FRepairMutex;
    QStringList FRepairLines; // its log lines, written on the user-interface thread
    bool FRepairDone = false;
    void TakeRepairLines();
    std::int64_t FSamplesCaptured = 0;
    // Capture thread: the capture's count of losses as of its latest block; -1 before it.
    std::int64_t FLossesSeen = -1;
};
