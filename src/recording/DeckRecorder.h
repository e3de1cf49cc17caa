#pragma once

#include "AudioTypes.h"
#include "Clock.h"
#include "Schedule.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// What a deck records: read from its panel when a recording starts.
struct TRecorderConfig {
    QString Folder;
    QString Station1;
    QString Station2;
    bool Split = false;
    bool Stereo = false;
    int Device = 0;
    QByteArray DeviceName; // the server's name of the device: a retry finds it wherever it is
    int Input = -1;
    int Rate = 44100;
    int Bitrate = 0;
    int FileMinutes = 60;
    int StartHour = 0;
    int EndHour = 23;
};

// The recording of one deck. The capture runs without pause; at the sample whose capture time
// crosses a clock mark the capture callback itself ends the current files and goes on into the
// next ones, opened in advance, so no sample falls between two files and the user-interface
// thread may be busy across the mark. The user-interface thread starts and stops, and in Poll()
// closes the finished files and opens the next ones.
class TDeckRecorder {
public:
    explicit TDeckRecorder(const TClock &clock);
    ~TDeckRecorder();

    // User-interface thread. Start: false with Problem() set when nothing could be started.
    bool Start(const TRecorderConfig &config);
    void Stop();
    bool Running() const { return FCapture != 0; }
    // Rotations done by the capture, the next files, the time estimate, failures.
    void Poll();
    // The window of hours has ended at its mark: the recording has nothing more to write.
    bool WindowEnded() const { return FWindowEnded; }

    QString FileName(int station) const { return FNames[size_t(station)]; }
    // What is wrong, in the operator's words; empty while all is well.
    QString Problem() const { return FProblem; }
    HRECORD Capture() const { return FCapture; }

    // The codec frame length, in samples per channel: what a new file starts with.
    static int FrameLength(int rate);

    // The last change of files as it happened, for checking where it fell: the sample at which
    // the new files began, when sample 0 was captured and when the mark was (monotonic ns).
    struct TCrossing {
        std::int64_t Sample = -1;
        std::int64_t AnchorNs = 0;
        std::int64_t MarkNs = 0;
    };
    TCrossing LastCrossing() const { return FLastCrossing; }
    // Sample frames captured (read once the recording has stopped).
    std::int64_t SamplesCaptured() const { return FSamplesCaptured; }

private:
    struct TStation {
        std::atomic<HENCODE> Current{0};
        std::atomic<HENCODE> Next{0};
        std::atomic<HENCODE> Retired{0};
        int Channels = 1;
        // The latest frame of audio, circular (capture thread only).
        std::vector<std::int16_t> History;
        size_t HistoryAt = 0;
        bool HistoryFull = false;
        std::vector<std::int16_t> Unwrapped;
    };

    static bool Callback(HRECORD handle, const void *buffer, DWORD length, void *user);
    void OnBlock(const std::int16_t *samples, size_t frames);
    void Deliver(const std::int16_t *samples, size_t frames);
    void Write(TStation &station, const std::int16_t *samples, size_t frames);
    void Rotate();
    bool OpenFiles(const QDateTime &at, std::array<HENCODE, 2> &encoders,
                   std::array<QString, 2> &names);
    void ArmNext(const QDateTime &now);
    void UpdateBoundary();
    void Fail(const QString &problem);
    void CloseAll();

    const TClock &FClock;
    TRecorderConfig FConfig;
    int FCaptureChannels = 1;
    HRECORD FCapture = 0;
    std::array<TStation, 2> FStations;
    int FStationCount = 1;
    std::array<QString, 2> FNames;
    std::array<QString, 2> FNextNames;
    Schedule::TBoundary FNextBoundary;
    bool FWindowEnded = false;
    QDateTime FArmRetry;
    QString FProblem;
    std::array<std::uint64_t, 2> FOverflowSeen{};

    // Capture thread state.
    std::int64_t FSamples = 0; // sample frames delivered so far
    std::vector<std::int16_t> FLeft, FRight;
    std::int64_t FWindowStartNs = 0;
    std::int64_t FWindowMin = 0;
    std::int64_t FPreviousMin = 0;

    // Shared between the threads.
    // The next mark, in monotonic ns: the capture thread turns it into a sample with its own
    // latest estimate of when sample 0 was taken, so the boundary stays right even while the
    // user-interface thread is busy.
    std::atomic<std::int64_t> FBoundary{INT64_MAX};
    std::int64_t FAnchorLocal = 0; // capture thread's copy
    std::atomic<bool> FRotated{false};
    std::atomic<std::int64_t> FAnchorNs{0}; // monotonic time of sample 0, 0 until known
    std::atomic<std::int64_t> FCrossedAt{-1};
    TCrossing FLastCrossing;
    std::int64_t FSamplesCaptured = 0;
};
