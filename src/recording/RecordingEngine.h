#pragma once

#include "Clock.h"
#include "FileSink.h"
#include "FileWorker.h"
#include "LiveRing.h"
#include "Schedule.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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
    QString DeviceText;    // what the operator calls it
    int Input = -1;
    int Rate = 44100;
    int Bitrate = 0;
    TRecordingFormat Format = TRecordingFormat::Wma;
    int FileMinutes = 60;
    int StartHour = 0;
    int EndHour = 23;
    // A window for each day of the week; without it, StartHour to EndHour every day.
    std::optional<Schedule::TWeekSchedule> Week;
    Schedule::TWeekSchedule Hours() const {
        return Week ? *Week : Schedule::TWeekSchedule::Daily(StartHour, EndHour);
    }
};

// a·b/c, rounded toward zero, without overflow for years of samples or nanoseconds: b and c are
// rates or nanoseconds per second, under 2^31.
constexpr std::int64_t MulDiv(std::int64_t a, std::int64_t b, std::int64_t c) {
    return a / c * b + a % c * b / c;
}

// The files of one recording. The capture hands every block to OnBlock on its own thread; at the
// sample that crosses the next mark it ends the current files and goes on into the next ones,
// opened in advance, so no sample falls between two files and the user-interface thread may be
// busy across the mark. On the user-interface thread Poll() keeps the mark on the audio's own
// clock and hands what may wait on a disk (completing what the capture finished, opening the
// next files) to a file thread of its own, so that a stalled disk never holds this thread.
//
// Marks are instants of the wall clock, turned into sample numbers through the audio's clock
// (the count of samples, anchored to the monotonic clock by when blocks arrive). When the wall
// clock parts from the audio's clock by more than two seconds (a clock set by hand or by the
// network, a machine that slept), the files end there and new ones begin named after the new
// time. No file ever replaces another: a name that is taken gets the next copy letter.
class TRecordingEngine {
public:
    TRecordingEngine(const TClock &clock, TFileSink &sink);
    ~TRecordingEngine();
    // Called on the file thread once a recording is complete on disk (its first own sample's
    // time and its own samples; note: how it came to be complete, empty for a plain close):
    // where it is sealed. Set before Begin.
    using TCompleted = std::function<void(const QString &path, std::int64_t firstMs,
                                          std::int64_t samples, const QString &note)>;
    TCompleted Completed;

    // User-interface thread, before the capture runs: opens the first files, named after now.
    // False, with Problem() set, when they cannot be opened. origin: the number of the first
    // sample to come (a capture counts from 0; a simulation may begin years into one).
    bool Begin(const TRecorderConfig &config, std::int64_t origin = 0);
    // How a block came from the capture.
    struct TArrival {
        std::int64_t Ns = 0;        // when it arrived (the clock's monotonic ns)
        std::int64_t LatencyNs = 0; // from when its last sample sounded to then (see RECORDTIMING)
        bool AfterLoss = false;     // the source produced nothing for a while before it
        // What the server keeps for a capture that does not read; 0: it keeps whatever comes.
        std::int64_t HeldNs = 0;
    };
    // Capture thread: a block of interleaved samples. No lock, no allocation, no file access.
    void OnBlock(const std::int16_t *samples, size_t frames, const TArrival &arrival);
    void OnBlock(const std::int16_t *samples, size_t frames, std::int64_t arrivalNs) {
        OnBlock(samples, frames, TArrival{arrivalNs});
    }
    // Capture thread: the blocks the server sent at once have all been handed over.
    void EndOfDelivery();
    // User-interface thread, while the capture runs. False when the files can no longer be
    // written (Problem() says why): the recording must stop.
    bool Poll();
    // User-interface thread, once no block will arrive any more: completes the files and removes
    // those that never received audio.
    void End();

    bool Active() const { return FActive; }
    // The window of hours has ended at its mark: the recording has nothing more to write.
    bool WindowEnded() const { return FWindowEnded; }
    int CaptureChannels() const { return FCaptureChannels; }
    QString FileName(int station) const { return FStations[size_t(station)].CurrentFile.Name; }
    QString FilePath(int station) const { return FStations[size_t(station)].CurrentFile.Path; }
    // How much audio the current files hold so far, in ms (user-interface thread; 0 before the
    // first files). Both stations of a split deck change files together.
    std::int64_t MsIntoFile() const {
        const std::int64_t captured = SamplesCaptured(), start = FStations[0].CurrentFile.Start;
        return FActive && captured > start && FConfig.Rate > 0
                   ? MulDiv(captured - start, 1000, FConfig.Rate)
                   : 0;
    }
    // The station's audio as the capture delivers it, for listening live; null before Begin.
    std::shared_ptr<const TLiveRing> LiveAudio(int station) const {
        return FStations[size_t(station)].Live;
    }
    // Every file open for writing now (current and next, of both stations).
    QStringList OpenPaths() const {
        QStringList paths;
        for (const TStation &station : FStations)
            for (const TFile *file : {&station.CurrentFile, &station.NextFile})
                if (file->Handle)
                    paths << file->Path;
        return paths;
    }
    // What is wrong, in the operator's words; empty while all is well.
    QString Problem() const { return FProblem; }
    // Audio of this recording has reached the disk (as of the last Poll): only then does it
    // count as recording. A disk that is full takes the files and then refuses every write.
    bool AudioOnDisk() const { return FOnDisk; }
    // How long the capture has delivered nothing, in ms (as of the last Poll): over
    // StalledAfterMs the capture has stopped (a suspended device or server).
    std::int64_t SilentCaptureMs() const { return FStalledMs; }
    static constexpr std::int64_t StalledAfterMs = 5000;
    bool CaptureStalled() const { return FActive && FStalledMs > StalledAfterMs; }
    // Audio that a slow disk made the writers drop since Begin, in ms (as of the last Poll).
    // Silence holds its place in the files, so what follows stays at its true time.
    std::int64_t LostMs() const { return FConfig.Rate > 0 ? FLostFrames * 1000 / FConfig.Rate : 0; }
    // Steps of the wall clock met since Begin.
    int Steps() const { return FSteps; }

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
    // Sample frames captured so far (any thread).
    std::int64_t SamplesCaptured() const { return FPublished.load(std::memory_order_acquire); }

private:
    struct TFile {
        HENCODE Handle = 0;
        QString Path;
        QString Name;
        std::int64_t Start = 0;   // the first sample of the recording that is the file's own
        std::int64_t FirstMs = 0; // when it was taken, by the wall clock
    };
    struct TStation {
        // Handed between the threads: the capture thread moves Next to Current at a crossing
        // (the user-interface thread then closes the file it replaced) and the user-interface
        // thread fills Next.
        std::atomic<HENCODE> Current{0};
        std::atomic<HENCODE> Next{0};
        int Channels = 1;
        // The latest frame of audio, circular (capture thread only).
        std::vector<std::int16_t> History;
        size_t HistoryAt = 0;
        bool HistoryFull = false;
        std::vector<std::int16_t> Unwrapped;
        // User-interface thread's view.
        TFile CurrentFile;
        TFile NextFile;
        // Its audio for listening live, made before the capture runs.
        std::shared_ptr<TLiveRing> Live;
    };

    void Deliver(const std::int16_t *samples, size_t frames);
    // Capture thread: the audio about to be delivered does not follow on from the audio before
    // it, but sounded with sample 0 at anchor: it starts new files.
    void CutForGap(std::int64_t anchor);
    // Capture thread: a block that came after nothing came for a while.
    void ArrivedLate(size_t frames, const TArrival &arrival);
    void Pass(const std::int16_t *samples, size_t frames);
    void Write(TStation &station, const std::int16_t *samples, size_t frames);
    void Rotate();

    QString StationName(int s) const;
    // Any thread: the files of one set (both stations), or none with problem set.
    bool CreateFile(const TRecorderConfig &config, int channels, const QString &station,
                    const QDateTime &at, TFile &file, QString &problem);
    std::optional<std::array<TFile, 2>> CreateSet(const TRecorderConfig &config,
                                                  const QDateTime &at, QString &problem);
    void Install(const std::array<TFile, 2> &files, bool next);
    bool OpenSet(const QDateTime &at, bool next);
    // File work that may wait on a disk runs on the file thread (inline for a sink that never
    // waits); its answers come back to this thread at the next Poll.
    void Later(std::function<void()> job);
    void Reply(std::function<void()> answer);
    void TakeReplies();
    void Opened(const std::optional<std::array<TFile, 2>> &files, const QString &problem,
                const QDateTime &at, int generation);
    void Discard(TFile &file);
    void CloseFile(TFile &file, std::int64_t end);
    void ArmNext(const QDateTime &from);
    void TakeCrossing();
    void Crossed(const QDateTime &now, std::int64_t mono);
    void Rearm();
    void Step(std::int64_t wall0, const QDateTime &now);
    // The first files take the name of the time at.
    void RenameCurrent(const QDateTime &at, bool firstOnly);
    // The capture delivered again after a gap, into new files: they take the time of their
    // first sample by the new anchor, and the marks follow from there.
    void ResumedAfterGap(const QDateTime &now, std::int64_t mono);
    // The sample nearest to t on the codec's frame grid: files then hold whole frames, and each
    // needs only one frame of silence after its last own sample.
    std::int64_t SampleAt(const QDateTime &t) const;
    std::int64_t OnGrid(std::int64_t sample) const;
    std::int64_t WallMsOf(std::int64_t sample) const;
    QDateTime TimeOf(std::int64_t sample, const QDateTime &now) const;

    const TClock &FClock;
    TFileSink &FSink;
    TRecorderConfig FConfig;
    int FCaptureChannels = 1;
    int FStationCount = 1;
    std::array<TStation, 2> FStations;
    bool FActive = false;

    // User-interface thread.
    Schedule::TBoundary FNext; // where the current files end; At invalid while not armed
    // This thread has armed FBoundary and has not yet seen that crossing: the capture thread
    // may be in the middle of it even when FBoundary reads disarmed.
    bool FArmed = false;
    bool FWindowEnded = false;
    QDateTime FArmRetry;
    QString FProblem;
    std::array<std::uint64_t, 2> FOverflowSeen{};
    std::int64_t FWall0Ns = 0; // wall-clock ns of sample 0, as the audio's clock tells it
    bool FAnchored = false;
    bool FOnDisk = false;
    bool FOpening = false; // the next files are being opened on the file thread
    int FGeneration = 0;   // an answer for an older set of files is not wanted
    std::int64_t FLostFrames = 0;
    std::int64_t FBeginMonoNs = 0;
    std::int64_t FLastPollNs = 0;
    std::int64_t FPollResumedNs = 0; // polls came again after a while without any
    bool FRestateCurrent = false;    // the current files began after a gap: they follow the anchor
    std::int64_t FStalledMs = 0;
    int FSteps = 0;
    std::int64_t FOrigin = 0;
    TCrossing FLastCrossing;

    // Capture thread.
    std::int64_t FSamples = 0; // sample frames delivered so far
    std::vector<std::int16_t> FLeft, FRight;
    std::vector<std::int16_t> FSilence; // a lead-in frame for the first files of a run
    std::int64_t FWindowStartNs = 0;
    std::int64_t FWindowMin = 0;
    std::int64_t FPreviousMin = 0;
    // A capture that stopped reading for longer than the server keeps audio lost what came
    // after that: the audio from this sample on sounded FHeldGapShiftNs later than it follows.
    std::int64_t FHeldGapAt = -1;
    std::int64_t FHeldGapShiftNs = 0;

    // Shared. FBoundary, the sample at which the current files end, also decides who holds the
    // Next files: while it is armed they are the capture thread's, which claims a crossing by
    // disarming it (compare and exchange); the user-interface thread moves it only from one
    // armed value to another, or takes it back the same way.
    static constexpr std::int64_t Disarmed = INT64_MAX;
    std::atomic<std::int64_t> FBoundary{Disarmed};
    std::atomic<bool> FRotated{false};
    std::atomic<std::int64_t> FCrossedAt{-1};
    std::atomic<std::int64_t> FAnchorNs{0}; // monotonic ns of sample 0, 0 until known
    std::atomic<std::int64_t> FPublished{0};
    std::atomic<std::int64_t> FLastArrivalNs{0}; // when the latest block came (monotonic ns)
    std::atomic<bool> FGapCut{false};            // the crossing claimed was a gap's, not a mark's
    std::atomic<bool> FCaptureGap{false};        // a gap was met since the last step

    // Recordings whose completion failed (a full disk at their close), completed by the
    // start-up repair's means once the disk allows it: user-interface thread, kept across
    // recordings of the deck.
    QStringList FUnfinished;
    QDateTime FUnfinishedRetry;
    bool FCompleting = false;
    void CompleteUnfinished(const QDateTime &now);

    std::mutex FRepliesMutex;
    std::vector<std::function<void()>> FReplies;
    // Last: it ends (running what is left) before anything its jobs touch goes.
    std::unique_ptr<TFileWorker> FWorker;
};
