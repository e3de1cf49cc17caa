#pragma once

// The recording engine driven at memory speed: a synthetic audio clock (a sample counter), a
// synthetic monotonic clock and a synthetic wall clock in a chosen zone, through changes of
// clocks, steps and suspends. Every sample carries its own number, so the files' record tells
// whether each one landed in exactly one file, in order.

#include "Clock.h"
#include "FileSink.h"
#include "RecordingEngine.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

// Wall clock = monotonic clock + an offset that events change; both read by any thread.
class TSimClock : public TClock {
public:
    TSimClock(QTimeZone zone, std::int64_t wallAtZeroMs)
        : FZone(std::move(zone)), FOffsetMs(wallAtZeroMs) {}
    QDateTime Now() const override { return QDateTime::fromMSecsSinceEpoch(WallMs(), FZone); }
    std::int64_t MonotonicNs() const override { return FMonoNs.load(std::memory_order_acquire); }
    // Another thread may move the monotonic clock at any time: both from one reading of it.
    void Read(QDateTime &wall, std::int64_t &monotonicNs) const override {
        monotonicNs = FMonoNs.load(std::memory_order_acquire);
        wall = QDateTime::fromMSecsSinceEpoch(
            monotonicNs / 1000000 + FOffsetMs.load(std::memory_order_acquire), FZone);
    }
    std::int64_t WallMs() const {
        return FMonoNs.load(std::memory_order_acquire) / 1000000 +
               FOffsetMs.load(std::memory_order_acquire);
    }
    void SetMonotonic(std::int64_t ns) { FMonoNs.store(ns, std::memory_order_release); }
    void Jump(std::int64_t ms) { FOffsetMs.fetch_add(ms, std::memory_order_acq_rel); }
    std::int64_t OffsetMs() const { return FOffsetMs.load(std::memory_order_acquire); }
    const QTimeZone &Zone() const { return FZone; }

private:
    QTimeZone FZone;
    std::atomic<std::int64_t> FMonoNs{0};
    std::atomic<std::int64_t> FOffsetMs;
};

// Files that keep no audio, only which samples reached them. Create, Close and the rest on one
// thread, Write and Prime on another.
class TSimSink : public TFileSink {
public:
    struct TFile {
        QString Path;
        int Station = 0;
        std::int64_t First = -1; // number of its first own sample
        std::int64_t Count = 0;
        std::int64_t Primer = 0;
        bool PrimerMatches = true; // the lead-in is the audio just before the file's own
        bool Closed = false;
        bool Removed = false;
        std::int64_t SpanFirstMs = -1; // the span the engine states at close
        std::int64_t SpanSamples = -1;
    };

    HENCODE Create(const QString &path, int rate, int channels, int bitrate, std::int64_t firstMs,
                   bool *taken) override;
    void Write(HENCODE file, const std::int16_t *samples, size_t count) override;
    void Prime(HENCODE file, const std::int16_t *samples, size_t count) override;
    void SetSpan(HENCODE file, std::int64_t firstMs, std::int64_t samples) override;
    bool Close(HENCODE file) override;
    void Remove(const QString &path) override;
    bool Rename(const QString &from, const QString &to) override;
    bool Failed(HENCODE) const override { return false; }
    std::uint64_t OverflowBytes(HENCODE) const override { return 0; }

    // After the run (no thread writes any more).
    const std::vector<TFile> &Files() const { return FFiles; }
    // Samples that reached no file in order: 0 when all is well.
    std::int64_t OutOfOrder() const { return FOutOfOrder; }
    int Open() const { return FOpen; }

    // The value of sample n of a station: left counts up, right counts down.
    static std::int16_t Value(int station, std::int64_t n) {
        const auto v = std::uint16_t(std::uint64_t(n) & 0xffff);
        return std::int16_t(station == 0 ? v : std::uint16_t(~v));
    }
    // Which station a path belongs to: its station folder names it.
    QStringList Stations;
    // Every file fails to complete (a disk that fills at the mark).
    bool FailCloses = false;
    std::int64_t Origin = 0;

private:
    static constexpr size_t kMaxFiles = 1 << 20;
    std::vector<TFile> FFiles{};
    std::map<QString, size_t> FByPath; // files that exist
    std::int64_t FNext[2] = {0, 0};    // capture thread: the next sample number per station
    bool FStarted[2] = {false, false};
    std::int64_t FOutOfOrder = 0;
    int FOpen = 0;
    int FChannels[2] = {1, 1};

public:
    TSimSink() { FFiles.reserve(kMaxFiles); }
};

struct TSimEvent {
    std::int64_t AtSeconds; // seconds of audio into the run
    std::int64_t JumpMs;    // what the wall clock does there
    const char *What;
};

struct TSimRun {
    QString Zone = QStringLiteral("Europe/Madrid");
    QDateTime Start;          // wall time of the first sample (UTC)
    std::int64_t Seconds = 0; // of audio
    int Rate = 8000;
    int FileMinutes = 5;
    bool Split = false;
    std::int64_t Origin = 0; // sample number of the first sample
    std::vector<TSimEvent> Events;
    unsigned Seed = 1;
    int MaxBlock = 4000; // frames
    std::int64_t PollNs = 500000000;
    bool FailCloses = false;
};

struct TSimResult {
    // What the engine said while it went on recording, each once, in order.
    QStringList Warnings;
    std::int64_t Captured = 0; // per station
    std::int64_t InFiles = 0;  // per station, own samples
    std::int64_t OutOfOrder = 0;
    int Files = 0; // per station
    int LeftOpen = 0;
    int Removed = 0;
    int PrimerMismatches = 0;
    // Files whose stated span is not their own samples, or whose first time is off by more
    // than the arrival's jitter.
    QStringList WrongSpan;
    int DuplicateNames = 0;
    double ShortestSeconds = 0, LongestSeconds = 0;
    // Files whose name is more than a second from the wall time of their first sample.
    QStringList Misnamed;
    // Files longer than their period (beyond a block), or shorter without a step or an end.
    QStringList OddLength;
    int Steps = 0;
    QStringList Names; // station 1's, in order
};

TSimResult RunSimulation(const TSimRun &run);
