#include "RecordingEngine.h"

#include "ProgramLog.h"
#include "RecordingRepair.h"
#include "RecordingSpan.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cstdlib>

namespace {

constexpr std::int64_t kNsPerSecond = 1000000000;
constexpr std::int64_t kNsPerMs = 1000000;
constexpr std::int64_t kAnchorWindowNs = 10 * kNsPerSecond;
// The wall clock and the audio's clock part by more than this: the clock was stepped.
constexpr std::int64_t kStepNs = 2 * kNsPerSecond;
// A first file whose name is further than this from its first sample is renamed.
constexpr std::int64_t kNameSlackNs = kNsPerSecond;
// Blocks that arrive this much later than the audio before them accounts for did not follow on
// from it: the capture stopped delivering (a suspended device or server) meanwhile.
constexpr std::int64_t kGapNs = 2 * kNsPerSecond;

std::int64_t WallNs(const QDateTime &t) {
    return t.toMSecsSinceEpoch() * kNsPerMs;
}

QString Extension(const TRecorderConfig &config) {
    return QString::fromLatin1(RecordingFormatExtension(config.Format));
}

} // namespace

int TRecordingEngine::FrameLength(int rate) {
    // The codec's frame: 2048 samples above 22050 Hz, 1024 above 16000, 512 below.
    return rate > 22050 ? 2048 : rate > 16000 ? 1024 : 512;
}

TRecordingEngine::TRecordingEngine(const TClock &clock, TFileSink &sink)
    : FClock(clock), FSink(sink),
      FWorker(sink.MayBlock() ? std::make_unique<TFileWorker>() : nullptr) {}

TRecordingEngine::~TRecordingEngine() {
    End();
    // What the file thread still had to do is done now (the program waits for its files), and
    // files it opened that nobody took are completed and removed here.
    FWorker.reset();
    TakeReplies();
}

// ---- Capture thread ----

void TRecordingEngine::OnBlock(const std::int16_t *samples, size_t frames,
                               const TArrival &arrival) {
    const std::int64_t last = FLastArrivalNs.load(std::memory_order_relaxed);
    if (last != 0 &&
        arrival.Ns - last > kGapNs + MulDiv(std::int64_t(frames), kNsPerSecond, FConfig.Rate))
        ArrivedLate(frames, arrival);
    FLastArrivalNs.store(arrival.Ns, std::memory_order_relaxed);
    const size_t chunk = FLeft.size();
    for (size_t done = 0; done < frames;) {
        size_t count = std::min(chunk, frames - done);
        if (FHeldGapAt >= FSamples && FHeldGapAt < FSamples + std::int64_t(count)) {
            count = size_t(FHeldGapAt - FSamples);
            if (count == 0) {
                FHeldGapAt = -1;
                CutForGap(FAnchorNs.load(std::memory_order_relaxed) + FHeldGapShiftNs);
                continue;
            }
        }
        Deliver(samples + done * size_t(FCaptureChannels), count);
        done += count;
    }
    FPublished.store(FSamples, std::memory_order_release);

    // When sample 0 sounded: the block that arrived soonest after its last sample sounded tells
    // it best, so the estimate is the least of its arrival, less the latency the server states
    // and the audio before it, over the last ten to twenty seconds (the device's clock may
    // drift from the system's). Blocks that a stalled process or machine takes late only weigh
    // more, and never move it.
    const std::int64_t candidate =
        arrival.Ns - arrival.LatencyNs - MulDiv(FSamples, kNsPerSecond, FConfig.Rate);
    if (FWindowStartNs == 0 || arrival.Ns - FWindowStartNs > kAnchorWindowNs) {
        FPreviousMin = FWindowStartNs == 0 ? candidate : FWindowMin;
        FWindowMin = candidate;
        FWindowStartNs = arrival.Ns;
    } else {
        FWindowMin = std::min(FWindowMin, candidate);
    }
    // 0 means "not known yet".
    const std::int64_t anchor = std::min(FPreviousMin, FWindowMin);
    FAnchorNs.store(anchor == 0 ? 1 : anchor, std::memory_order_release);
}

void TRecordingEngine::ArrivedLate(size_t frames, const TArrival &arrival) {
    const std::int64_t anchor = FAnchorNs.load(std::memory_order_relaxed);
    // When the block would have come had the capture kept pace: the server keeps what a
    // stopped process (or a machine too busy to run it) does not read, and hands it over late
    // with nothing missing, so its samples keep their places.
    const std::int64_t due =
        anchor + MulDiv(FSamples + std::int64_t(frames), kNsPerSecond, FConfig.Rate);
    const std::int64_t late = arrival.Ns - arrival.LatencyNs - due;
    // From the block after the audio it could keep, the server dropped what came: those
    // samples sounded later by what it dropped. The margin takes the server's own rounding to
    // whole blocks.
    const std::int64_t kept = arrival.HeldNs - arrival.HeldNs / 20;
    if (!arrival.AfterLoss && anchor > 1 && arrival.HeldNs > 0 && late > kept) {
        FHeldGapAt = FSamples + MulDiv(arrival.HeldNs, FConfig.Rate, kNsPerSecond);
        FHeldGapShiftNs = late - arrival.HeldNs;
        return;
    }
    if (!arrival.AfterLoss && anchor > 1)
        return;
    // The source produced nothing meanwhile (suspended, moved): this block's time is told by
    // its own arrival, not by the samples before it.
    CutForGap(arrival.Ns - arrival.LatencyNs -
              MulDiv(FSamples + std::int64_t(frames), kNsPerSecond, FConfig.Rate));
}

void TRecordingEngine::CutForGap(std::int64_t anchor) {
    // The next files (ready for the mark) begin here, renamed on the user-interface thread
    // after their true time. The anchor is known, roughly, before the crossing is: that thread
    // reads it when it sees the crossing, and follows it while the blocks that come next tell
    // it better (the first ones may still be the server's backlog, late).
    FWindowStartNs = 0;
    FWindowMin = FPreviousMin = anchor;
    FAnchorNs.store(anchor == 0 ? 1 : anchor, std::memory_order_release);
    FCaptureGap.store(true, std::memory_order_relaxed);
    std::int64_t boundary = FBoundary.load(std::memory_order_acquire);
    if (boundary != Disarmed && FStations[0].Next.load(std::memory_order_relaxed) != 0 &&
        FBoundary.compare_exchange_strong(boundary, Disarmed, std::memory_order_acq_rel)) {
        Rotate();
        FCrossedAt.store(FSamples, std::memory_order_relaxed);
        FGapCut.store(true, std::memory_order_relaxed);
        FRotated.store(true, std::memory_order_release);
    }
}

void TRecordingEngine::EndOfDelivery() {
    // One wakeup of the deck's writer for all its stations' audio of what the server sent.
    FSink.Flush();
}

void TRecordingEngine::Deliver(const std::int16_t *samples, size_t frames) {
    size_t done = 0;
    while (done < frames) {
        std::int64_t boundary = FBoundary.load(std::memory_order_acquire);
        const size_t left = frames - done;
        size_t before = left;
        if (boundary != Disarmed)
            before = size_t(std::clamp<std::int64_t>(boundary - FSamples, 0, std::int64_t(left)));
        Pass(samples + done * size_t(FCaptureChannels), before);
        done += before;
        if (done == frames)
            break;
        // The crossing is this thread's only if the boundary is still the one it read: the
        // user-interface thread may have moved it or taken it back meanwhile.
        if (!FBoundary.compare_exchange_strong(boundary, Disarmed, std::memory_order_acq_rel))
            continue;
        Rotate();
        FCrossedAt.store(FSamples, std::memory_order_relaxed);
        FRotated.store(true, std::memory_order_release);
    }
}

void TRecordingEngine::Pass(const std::int16_t *data, size_t count) {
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
}

void TRecordingEngine::Write(TStation &station, const std::int16_t *samples, size_t frames) {
    const size_t count = frames * size_t(station.Channels);
    if (const HENCODE encoder = station.Current.load(std::memory_order_relaxed))
        FSink.Write(encoder, samples, count);
    // Listening live hears the capture itself, whatever the disk does.
    station.Live->Write(samples, frames);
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

void TRecordingEngine::Rotate() {
    for (int s = 0; s < FStationCount; ++s) {
        TStation &station = FStations[size_t(s)];
        const HENCODE next = station.Next.exchange(0, std::memory_order_acq_rel);
        // The codec drops the first frame of a file: the new file starts with the last frame
        // of the old one, so that each sample decodes in full from the file that owns it.
        if (next) {
            // Always one whole frame: silence first when the run is younger than that.
            size_t n = 0;
            if (station.HistoryFull) {
                for (size_t i = station.HistoryAt; i < station.History.size(); ++i)
                    station.Unwrapped[n++] = station.History[i];
            } else {
                for (size_t i = station.HistoryAt; i < station.History.size(); ++i)
                    station.Unwrapped[n++] = 0;
            }
            for (size_t i = 0; i < station.HistoryAt; ++i)
                station.Unwrapped[n++] = station.History[i];
            FSink.Prime(next, station.Unwrapped.data(), n);
        }
        station.Current.store(next, std::memory_order_release);
    }
}

// ---- User-interface thread ----

QString TRecordingEngine::StationName(int s) const {
    return s == 0 ? FConfig.Station1 : FConfig.Station2;
}

bool TRecordingEngine::CreateFile(const TRecorderConfig &config, int channels,
                                  const QString &station, const QDateTime &at, TFile &file,
                                  QString &problem) {
    // The recording folder itself is never made: missing, it is most likely a disk that is not
    // mounted, and recording into its mount point would fill the system disk.
    if (!QFileInfo(config.Folder).isDir()) {
        problem = QStringLiteral("La carpeta de grabación no existe");
        return false;
    }
    const QString folder = Schedule::MonthFolder(config.Folder, station, at.date());
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir()) {
        problem = QStringLiteral("No se puede crear la carpeta %1").arg(folder);
        return false;
    }
    // The second pass through a repeated hour, or a name already taken (a restart within the
    // same second, a clock set back), gets the next copy letter: nothing is ever replaced.
    for (int copy = Schedule::ClockPass(at); copy <= Schedule::MaxCopy; ++copy) {
        const QString name = Schedule::FileName(station, at, copy, Extension(config));
        bool taken = false;
        const HENCODE handle = FSink.Create(folder + name, config.Rate, channels, config.Bitrate,
                                            at.toMSecsSinceEpoch(), &taken);
        if (handle) {
            file = {handle, folder + name, name, 0};
            return true;
        }
        if (!taken) {
            problem = QStringLiteral("No se puede crear el archivo %1%2").arg(folder, name);
            return false;
        }
    }
    problem = QStringLiteral("No se puede crear el archivo %1%2: ya existen todas sus copias")
                  .arg(folder, Schedule::FileName(station, at, 1, Extension(config)));
    return false;
}

std::optional<std::array<TRecordingEngine::TFile, 2>>
TRecordingEngine::CreateSet(const TRecorderConfig &config, const QDateTime &at, QString &problem) {
    std::array<TFile, 2> files;
    const int count = config.Split ? 2 : 1;
    for (int s = 0; s < count; ++s) {
        const int channels = config.Stereo && !config.Split ? 2 : 1;
        if (!CreateFile(config, channels, s == 0 ? config.Station1 : config.Station2, at,
                        files[size_t(s)], problem)) {
            for (TFile &f : files)
                if (f.Handle) {
                    FSink.Close(f.Handle);
                    FSink.Remove(f.Path);
                }
            return std::nullopt;
        }
    }
    return files;
}

void TRecordingEngine::Install(const std::array<TFile, 2> &files, bool next) {
    for (int s = 0; s < FStationCount; ++s) {
        TStation &station = FStations[size_t(s)];
        if (next) {
            station.NextFile = files[size_t(s)];
            station.Next.store(files[size_t(s)].Handle, std::memory_order_release);
        } else {
            station.CurrentFile = files[size_t(s)];
            station.Current.store(files[size_t(s)].Handle, std::memory_order_release);
        }
    }
}

bool TRecordingEngine::OpenSet(const QDateTime &at, bool next) {
    QString problem;
    const auto files = CreateSet(FConfig, at, problem);
    if (!files) {
        FProblem = problem;
        return false;
    }
    Install(*files, next);
    return true;
}

void TRecordingEngine::Later(std::function<void()> job) {
    if (FWorker)
        FWorker->Post(std::move(job));
    else
        job();
}

void TRecordingEngine::Reply(std::function<void()> answer) {
    if (!FWorker) {
        answer();
        return;
    }
    std::lock_guard lock(FRepliesMutex);
    FReplies.push_back(std::move(answer));
}

void TRecordingEngine::TakeReplies() {
    std::vector<std::function<void()>> replies;
    {
        std::lock_guard lock(FRepliesMutex);
        replies.swap(FReplies);
    }
    for (auto &reply : replies)
        reply();
}

void TRecordingEngine::Discard(TFile &file) {
    if (file.Handle)
        Later([this, handle = file.Handle, path = file.Path] {
            FSink.Close(handle);
            FSink.Remove(path);
        });
    file = {};
}

void TRecordingEngine::CloseFile(TFile &file, std::int64_t end) {
    if (!file.Handle)
        return;
    // A file that received none of its own audio (a capture that never delivered, a mark right
    // at the start) would only be an empty entry in the folder.
    if (end <= file.Start) {
        Discard(file);
        return;
    }
    // Completing waits for the file's writer to drain and for the disk: never on this thread.
    Later([this, handle = file.Handle, path = file.Path, name = file.Name, firstMs = file.FirstMs,
           samples = end - file.Start] {
        FSink.SetSpan(handle, firstMs, samples);
        const bool onDisk = FSink.AudioOnDisk(handle);
        if (FSink.Close(handle)) {
            if (Completed)
                Completed(path, firstMs, samples, {});
            return;
        }
        if (!onDisk) {
            // Nothing of it reached the disk (a disk that was full all along): an empty entry
            // would only stand in the folder, and be looked at by every repair.
            FSink.Remove(path);
            return;
        }
        // Its audio may be on disk without the index that players need (a full disk at the
        // mark): the deck shows it until the next file, and it is completed as soon as the
        // disk lets it be.
        Reply([this, name, path] {
            FProblem = QStringLiteral("No se pudo completar el archivo %1").arg(name);
            if (!FUnfinished.contains(path))
                FUnfinished << path;
        });
    });
    file = {};
}

bool TRecordingEngine::Begin(const TRecorderConfig &config, std::int64_t origin) {
    End();
    FConfig = config;
    FProblem.clear();
    FWindowEnded = false;
    FArmRetry = {};
    FOrigin = origin;
    FSamples = origin;
    FPublished.store(origin);
    FWindowStartNs = FWindowMin = FPreviousMin = 0;
    FHeldGapAt = -1;
    FHeldGapShiftNs = 0;
    FAnchorNs.store(0);
    FBoundary.store(Disarmed);
    FRotated.store(false);
    FCrossedAt.store(-1);
    FOverflowSeen = {0, 0};
    FLastCrossing = {};
    FAnchored = false;
    FOnDisk = false;
    FLostFrames = 0;
    FLastArrivalNs.store(0);
    FBeginMonoNs = FLastPollNs = FClock.MonotonicNs();
    FPollResumedNs = 0;
    FRestateCurrent = false;
    FStalledMs = 0;
    FGapCut.store(false);
    FCaptureGap.store(false);
    FSteps = 0;
    FNext = {};
    FArmed = false;
    FOpening = false;
    ++FGeneration;
    FStationCount = config.Split ? 2 : 1;
    FCaptureChannels = config.Split || config.Stereo ? 2 : 1;
    FStations[0].Channels = config.Stereo && !config.Split ? 2 : 1;
    FStations[1].Channels = 1;
    // Everything the capture thread touches is allocated here, before it runs.
    FLeft.assign(size_t(config.Rate), 0);
    FRight.assign(size_t(config.Rate), 0);
    for (int s = 0; s < 2; ++s) {
        TStation &station = FStations[size_t(s)];
        const size_t size = size_t(FrameLength(config.Rate)) * size_t(station.Channels);
        station.History.assign(size, 0);
        station.Unwrapped.assign(size, 0);
        station.HistoryAt = 0;
        station.HistoryFull = false;
        station.Current.store(0);
        station.Next.store(0);
        station.CurrentFile = {};
        station.NextFile = {};
        // A few seconds: a listener's thread may be late by one or two.
        station.Live = s < FStationCount
                           ? std::make_shared<TLiveRing>(config.Rate, station.Channels, 4)
                           : nullptr;
    }

    FSilence.assign(size_t(FrameLength(config.Rate)) * 2, 0);
    const QDateTime now = FClock.Now();
    if (!OpenSet(now, false))
        return false;
    // Until the first blocks tell when they were taken, the first sample is taken now.
    FWall0Ns = WallNs(now) - MulDiv(origin, kNsPerSecond, config.Rate);
    for (int s = 0; s < FStationCount; ++s) {
        TStation &station = FStations[size_t(s)];
        station.CurrentFile.Start = origin;
        station.CurrentFile.FirstMs = now.toMSecsSinceEpoch();
        // The lead-in frame that the decoder drops; the capture has not started, so this
        // thread may still write.
        FSink.Prime(station.CurrentFile.Handle, FSilence.data(),
                    size_t(FrameLength(config.Rate)) * size_t(station.Channels));
    }
    FActive = true;
    ArmNext(now);
    return true;
}

std::int64_t TRecordingEngine::SampleAt(const QDateTime &t) const {
    return OnGrid(std::max(FOrigin, MulDiv(WallNs(t) - FWall0Ns, FConfig.Rate, kNsPerSecond)));
}

std::int64_t TRecordingEngine::OnGrid(std::int64_t sample) const {
    const std::int64_t frame = FrameLength(FConfig.Rate);
    return FOrigin + (sample - FOrigin + frame / 2) / frame * frame;
}

std::int64_t TRecordingEngine::WallMsOf(std::int64_t sample) const {
    return (FWall0Ns + MulDiv(sample, kNsPerSecond, FConfig.Rate)) / kNsPerMs;
}

QDateTime TRecordingEngine::TimeOf(std::int64_t sample, const QDateTime &now) const {
    const std::int64_t ns = FWall0Ns + MulDiv(sample, kNsPerSecond, FConfig.Rate);
    return now.addMSecs(ns / kNsPerMs - now.toMSecsSinceEpoch());
}

void TRecordingEngine::ArmNext(const QDateTime &from) {
    FNext = Schedule::NextBoundary(from, FConfig.FileMinutes, FConfig.Hours());
    if (FNext.EndsWindow) {
        // No next file: the capture writes nothing past the window's end.
        FArmed = true;
        FBoundary.store(SampleAt(FNext.At), std::memory_order_release);
        return;
    }
    // The next files are needed only at the mark: they are opened on the file thread, and
    // handed to the capture when they are ready.
    FOpening = true;
    const int generation = ++FGeneration;
    Later([this, config = FConfig, at = FNext.At, generation] {
        QString problem;
        auto files = CreateSet(config, at, problem);
        Reply([this, files, problem, at, generation] { Opened(files, problem, at, generation); });
    });
}

void TRecordingEngine::Opened(const std::optional<std::array<TFile, 2>> &files,
                              const QString &problem, const QDateTime &at, int generation) {
    const bool current = generation == FGeneration && FActive;
    // Opened too late: the capture passed the mark while the disk held the files back. They
    // go, and the next mark is armed from now (the current file goes on meanwhile), so that no
    // file is named for a moment it does not begin at.
    const bool late =
        current && files && FWorker && SampleAt(at) <= FPublished.load(std::memory_order_acquire);
    if (!current || late) {
        if (files)
            for (TFile file : *files)
                Discard(file);
        if (late) {
            FOpening = false;
            FNext = {};
        }
        return;
    }
    FOpening = false;
    if (!files) {
        // No next file: the current one goes on past the mark rather than lose audio.
        FProblem = problem;
        FNext = {};
        return;
    }
    Install(*files, true);
    // Nothing is armed here and no crossing waits: the Next files are handed over with this.
    FArmed = true;
    FBoundary.store(SampleAt(at), std::memory_order_release);
}

void TRecordingEngine::Rearm() {
    if (!FNext.At.isValid())
        return;
    std::int64_t boundary = FBoundary.load(std::memory_order_acquire);
    // Only from armed to armed: a failure means the capture has just crossed it.
    if (boundary != Disarmed)
        FBoundary.compare_exchange_strong(boundary, SampleAt(FNext.At), std::memory_order_acq_rel);
}

void TRecordingEngine::TakeCrossing() {
    const std::int64_t crossed = FCrossedAt.load(std::memory_order_relaxed);
    for (int s = 0; s < FStationCount; ++s) {
        TStation &station = FStations[size_t(s)];
        CloseFile(station.CurrentFile, crossed);
        station.CurrentFile = station.NextFile;
        station.CurrentFile.Start = crossed;
        station.CurrentFile.FirstMs = WallMsOf(crossed);
        station.NextFile = {};
    }
}

void TRecordingEngine::Crossed(const QDateTime &now, std::int64_t mono) {
    if (FGapCut.exchange(false, std::memory_order_relaxed)) {
        ResumedAfterGap(now, mono);
        return;
    }
    FArmed = false;
    // A warning stands until the next file; closing the last one may raise a new one.
    FOverflowSeen = {0, 0};
    FProblem.clear();
    TakeCrossing();
    FRestateCurrent = false;
    FLastCrossing.Sample = FCrossedAt.load(std::memory_order_relaxed);
    FLastCrossing.AnchorNs = FAnchorNs.load(std::memory_order_acquire);
    FLastCrossing.MarkNs = mono + now.msecsTo(FNext.At) * kNsPerMs;
    if (FNext.EndsWindow) {
        FWindowEnded = true;
        FNext = {};
    } else {
        ArmNext(FNext.At);
    }
}

void TRecordingEngine::ResumedAfterGap(const QDateTime &now, std::int64_t mono) {
    FArmed = false;
    FOverflowSeen = {0, 0};
    FProblem.clear();
    FCaptureGap.store(false, std::memory_order_relaxed);
    // The capture thread started the anchor again from the block that resumed.
    const std::int64_t before = FWall0Ns;
    FWall0Ns = WallNs(now) - (mono - FAnchorNs.load(std::memory_order_acquire));
    FRestateCurrent = true;
    TakeCrossing();
    const std::int64_t resumed = FCrossedAt.load(std::memory_order_relaxed);
    const QDateTime at = TimeOf(resumed, now);
    RenameCurrent(at, false);
    LogLine(QStringLiteral("%1: la captura no entregó audio durante %2 s; archivos nuevos desde "
                           "las %3")
                .arg(FConfig.Station1)
                .arg(double(FWall0Ns - before) / double(kNsPerSecond), 0, 'f', 1)
                .arg(at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
    FNext = {};
    ArmNext(at);
}

void TRecordingEngine::Step(std::int64_t wall0, const QDateTime &now) {
    if (FWindowEnded) { // nothing more is written: the deck stops at its next check
        FWall0Ns = wall0;
        return;
    }
    // Take the next files back from the capture thread; if it has claimed the crossing (it may
    // still be handing the files over), that is dealt with at the next poll and the step after.
    if (FArmed) {
        std::int64_t boundary = FBoundary.load(std::memory_order_acquire);
        if (boundary == Disarmed ||
            !FBoundary.compare_exchange_strong(boundary, Disarmed, std::memory_order_acq_rel))
            return;
        FArmed = false;
    }
    // Files still being opened for the old mark are not wanted any more.
    ++FGeneration;
    FOpening = false;
    for (int s = 0; s < FStationCount; ++s) {
        TStation &station = FStations[size_t(s)];
        station.Next.store(0, std::memory_order_relaxed);
        Discard(station.NextFile);
    }
    const double seconds = double(wall0 - FWall0Ns) / double(kNsPerSecond);
    FWall0Ns = wall0;
    ++FSteps;
    const bool gap = FCaptureGap.exchange(false, std::memory_order_relaxed);
    // The files change half a second ahead of what has been captured, named after that
    // sample's time by the new clock; the marks follow from there.
    const std::int64_t cut = OnGrid(FPublished.load(std::memory_order_acquire) + FConfig.Rate / 2);
    const QDateTime at = TimeOf(cut, now);
    LogLine((gap ? QStringLiteral("%1: la captura no entregó audio durante %2 s; archivos "
                                  "nuevos desde las %3")
                 : QStringLiteral("%1: la hora del sistema se apartó %2 s de la del audio (reloj "
                                  "cambiado o equipo suspendido); archivos nuevos desde las %3"))
                .arg(FConfig.Station1)
                .arg(seconds, 0, 'f', 1)
                .arg(at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
    FNext = {};
    if (!OpenSet(at, true))
        return; // the retry below arms the next mark instead
    FNext = {at, false};
    FArmed = true;
    FBoundary.store(cut, std::memory_order_release);
}

void TRecordingEngine::RenameCurrent(const QDateTime &at, bool firstOnly) {
    for (int s = 0; s < FStationCount; ++s) {
        TFile &file = FStations[size_t(s)].CurrentFile;
        if (!file.Handle || (firstOnly && file.Start != FOrigin))
            continue;
        const QString folder = Schedule::MonthFolder(FConfig.Folder, StationName(s), at.date());
        if (!file.Path.startsWith(folder))
            continue;
        for (int copy = Schedule::ClockPass(at); copy <= Schedule::MaxCopy; ++copy) {
            const QString name = Schedule::FileName(StationName(s), at, copy, Extension(FConfig));
            if (FSink.Rename(file.Path, folder + name)) {
                file.Path = folder + name;
                file.Name = name;
                break;
            }
        }
    }
}

bool TRecordingEngine::Poll() {
    if (!FActive)
        return true;
    TakeReplies();
    QDateTime now;
    std::int64_t mono = 0;
    FClock.Read(now, mono);
    // Polls that stopped coming for a while tell that the whole process (or the machine) was
    // held: the capture had no more chance to deliver than this thread to ask, so the wait is
    // counted from now.
    if (mono - FLastPollNs > kGapNs)
        FPollResumedNs = mono;
    FLastPollNs = mono;
    const std::int64_t last = FLastArrivalNs.load(std::memory_order_relaxed);
    FStalledMs =
        std::max<std::int64_t>(0, mono - std::max({last, FBeginMonoNs, FPollResumedNs})) / kNsPerMs;
    if (FRotated.exchange(false, std::memory_order_acq_rel))
        Crossed(now, mono);

    const std::int64_t anchor = FAnchorNs.load(std::memory_order_acquire);
    if (anchor != 0) {
        const std::int64_t wall0 = WallNs(now) - (mono - anchor);
        if (!FAnchored) {
            // The capture may begin delivering a moment after it was started: the first
            // files take the time of their first sample.
            FAnchored = true;
            const bool rename = std::llabs(wall0 - FWall0Ns) > kNameSlackNs;
            FWall0Ns = wall0;
            for (TStation &station : FStations)
                if (station.CurrentFile.Handle && station.CurrentFile.Start == FOrigin)
                    station.CurrentFile.FirstMs = WallMsOf(FOrigin);
            if (rename)
                RenameCurrent(TimeOf(FOrigin, now), true);
            Rearm();
        } else if (std::llabs(wall0 - FWall0Ns) > kStepNs) {
            Step(wall0, now);
        } else {
            FWall0Ns = wall0;
            // Files begun after a gap take the time of their first sample as the anchor
            // settles, up to their end: the next file then begins where they end.
            if (FRestateCurrent)
                for (TStation &station : FStations)
                    if (station.CurrentFile.Handle)
                        station.CurrentFile.FirstMs = WallMsOf(station.CurrentFile.Start);
            Rearm();
        }
    }

    if (!FNext.At.isValid() && !FWindowEnded && !FOpening && FBoundary.load() == Disarmed &&
        !FRotated.load()) {
        // The next files could not be opened before: try again now and then.
        if (!FArmRetry.isValid() || now >= FArmRetry || now < FArmRetry.addSecs(-60)) {
            FArmRetry = now.addSecs(10);
            ArmNext(now);
        }
    }

    CompleteUnfinished(now);

    for (int s = 0; s < FStationCount; ++s) {
        const HENCODE encoder = FStations[size_t(s)].CurrentFile.Handle;
        if (encoder && !FOnDisk && FSink.AudioOnDisk(encoder))
            FOnDisk = true;
        if (encoder && FSink.Failed(encoder)) {
            FProblem = QStringLiteral("No se puede escribir el archivo: disco lleno o carpeta "
                                      "no disponible");
            return false;
        }
        const std::uint64_t overflow = encoder ? FSink.OverflowBytes(encoder) : 0;
        if (overflow > FOverflowSeen[size_t(s)]) {
            // Audio is already lost (silence holds its place in the file); stopping would lose
            // more. The deck tells it and goes on recording.
            const std::uint64_t frameBytes =
                std::uint64_t(FStations[size_t(s)].Channels) * sizeof(std::int16_t);
            const std::int64_t frames =
                std::int64_t((overflow - FOverflowSeen[size_t(s)]) / frameBytes);
            FOverflowSeen[size_t(s)] = overflow;
            if (s == 0) // both stations of a split deck lose the same moments
                FLostFrames += frames;
        }
    }
    return true;
}

void TRecordingEngine::CompleteUnfinished(const QDateTime &now) {
    if (FUnfinished.isEmpty() || FCompleting ||
        (FUnfinishedRetry.isValid() && now < FUnfinishedRetry &&
         now >= FUnfinishedRetry.addSecs(-60)))
        return;
    FUnfinishedRetry = now.addSecs(10);
    FCompleting = true;
    // The same repair a start makes, on the file thread: through a copy beside the file, so it
    // waits for room on the disk; until then it is tried again.
    Later([this, paths = FUnfinished] {
        QStringList done;
        for (const QString &path : paths) {
            std::string detail;
            const TRepairResult result =
                RepairRecording(QFile::encodeName(path).toStdString(), &detail, true);
            if (result == TRepairResult::Failed || result == TRepairResult::Busy)
                continue;
            done << path;
            if (result == TRepairResult::Empty)
                continue;
            const TRecordingSpan span = ReadRecordingSpan(QFile::encodeName(path).toStdString());
            if (Completed && span.Known)
                Completed(path, span.FirstMs, span.Samples,
                          QStringLiteral("completada al volver el espacio en el disco"));
        }
        Reply([this, done] {
            FCompleting = false;
            for (const QString &path : done) {
                FUnfinished.removeAll(path);
                LogLine(QStringLiteral("Grabación sin terminar completada: %1").arg(path));
            }
        });
    });
}

void TRecordingEngine::End() {
    if (!FActive)
        return;
    FActive = false;
    FArmed = false;
    FBoundary.store(Disarmed);
    if (FRotated.exchange(false))
        TakeCrossing();
    const std::int64_t end = FPublished.load(std::memory_order_acquire);
    for (int s = 0; s < 2; ++s) {
        TStation &station = FStations[size_t(s)];
        station.Current.store(0);
        station.Next.store(0);
        CloseFile(station.CurrentFile, end);
        Discard(station.NextFile);
    }
    FNext = {};
    FOpening = false;
    ++FGeneration;
    if (FWorker) {
        // Stopping waits a moment for the files to be complete (replies may discard files that
        // were still being opened: those too), but never on a disk that stalls: the file thread
        // finishes them when it can, and the program waits for it only when it ends.
        constexpr std::chrono::seconds kStopWait{3};
        if (FWorker->Drain(kStopWait)) {
            TakeReplies();
            FWorker->Drain(kStopWait);
        }
    }
}
