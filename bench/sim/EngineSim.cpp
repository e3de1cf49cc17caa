/*
 * Runs the recording engine against a simulated clock and a sink that keeps only sample counts,
 * then judges every file it made. RunSimulation feeds numbered samples in random block sizes,
 * applies the wall clock's jumps between blocks and polls the engine on the simulated time.
 * Meanwhile the sink checks each block against the next number its station expects and notes
 * lead-ins, spans, renames and removals. Once the engine has ended, the files are sorted by first
 * sample and compared with the run's own table of clock offsets. The sink's origin and station
 * names must be set before the engine begins, because paths and sample numbers are read against
 * them.
 */
#include "EngineSim.h"

#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <random>

// Handles are the file's index plus one, so 0 is free to mean failure. On failure, taken tells a
// name already in use (true) from a full table (false).
HENCODE TSimSink::Create(const QString &path, int, int channels, int, std::int64_t, bool *taken) {
    if (FByPath.count(path)) {
        if (taken)
            *taken = true;
        return 0;
    }
    if (taken)
        *taken = false;
    // The constructor reserves kMaxFiles entries. Stopping there keeps push_back from moving the
    // vector while the writing thread holds a reference into it.
    if (FFiles.size() == kMaxFiles)
        return 0;
    TFile file;
    file.Path = path;
    // A path with neither station folder in it stays with station 0.
    for (int s = 0; s < Stations.size(); ++s)
        if (path.contains(u'/' + Stations.at(s) + u'/'))
            file.Station = s;
    FChannels[file.Station] = channels;
    FFiles.push_back(file);
    FByPath[path] = FFiles.size() - 1;
    ++FOpen;
    return HENCODE(FFiles.size());
}

// Needs a handle from Create and at least one sample, since both ends of the block are read. Only
// those two ends are compared. A mismatch counts all the block's frames, and FNext still moves on
// by the block's length.
void TSimSink::Write(HENCODE handle, const std::int16_t *samples, size_t count) {
    TFile &file = FFiles[handle - 1];
    const int s = file.Station;
    // The expected number starts from Origin at the station's first write, not at construction,
    // because Origin is set on the sink afterwards.
    if (!FStarted[s]) {
        FStarted[s] = true;
        FNext[s] = Origin;
    }
    const auto frames = std::int64_t(count) / FChannels[s];
    // The samples carry their numbers: the block must be the next one of this station.
    if (samples[0] != Value(s, FNext[s]) || samples[count - 1] != Value(s, FNext[s] + frames - 1))
        FOutOfOrder += frames;
    // First is -1 until the file gets audio of its own; the lead-in goes through Prime and doesn't
    // count.
    if (file.First < 0)
        file.First = FNext[s];
    file.Count += frames;
    FNext[s] += frames;
}

// The lead-in's last sample must be the last one this station wrote, so this check holds only if
// Prime comes after the old file's final Write and before the new file's first. Before any write
// there is nothing to match, and RunSimulation doesn't ask for a match on a station's first file.
void TSimSink::Prime(HENCODE handle, const std::int16_t *samples, size_t count) {
    TFile &file = FFiles[handle - 1];
    file.Primer = std::int64_t(count);
    if (count > 0)
        file.PrimerMatches = samples[count - 1] == Value(file.Station, FNext[file.Station] - 1);
}

void TSimSink::SetSpan(HENCODE handle, std::int64_t firstMs, std::int64_t samples) {
    FFiles[handle - 1].SpanFirstMs = firstMs;
    FFiles[handle - 1].SpanSamples = samples;
}

// Closing twice lowers the open count once. With FailCloses the file still counts as closed and
// only the answer is false.
bool TSimSink::Close(HENCODE handle) {
    TFile &file = FFiles[handle - 1];
    if (!file.Closed) {
        file.Closed = true;
        --FOpen;
    }
    return !FailCloses;
}

// The entry stays in FFiles, because erasing it would shift the indexes that other handles stand
// for. Only the path is freed, so Create may use it again.
void TSimSink::Remove(const QString &path) {
    const auto it = FByPath.find(path);
    if (it == FByPath.end())
        return;
    FFiles[it->second].Removed = true;
    FByPath.erase(it);
}

// Refuses an unknown source or a target that exists. The index doesn't change, so a handle still
// open goes on working under the new path.
bool TSimSink::Rename(const QString &from, const QString &to) {
    const auto it = FByPath.find(from);
    if (it == FByPath.end() || FByPath.count(to))
        return false;
    const size_t index = it->second;
    FByPath.erase(it);
    FByPath[to] = index;
    FFiles[index].Path = to;
    return true;
}

// Returns early, with the engine's problem under Misnamed, when Begin fails. Otherwise the result
// holds counts and lists of everything that broke a rule.
TSimResult RunSimulation(const TSimRun &run) {
    constexpr std::int64_t kNs = 1000000000;
    const std::int64_t base = 1000 * kNs; // the monotonic clock when the first sample is taken
    const QTimeZone zone(run.Zone.toLatin1());
    // The offset is chosen so that the wall clock reads Start when the monotonic clock reads base:
    // base is 1000 s, so 1,000,000 ms are taken off.
    TSimClock clock(zone, run.Start.toMSecsSinceEpoch() - base / 1000000);
    clock.SetMonotonic(base);
    QTemporaryDir folder; // the engine makes its station and month folders here
    TSimSink sink;
    sink.Origin = run.Origin;
    sink.FailCloses = run.FailCloses;
    TRecorderConfig config;
    config.Folder = folder.path();
    config.Station1 = run.Split ? QStringLiteral("IZQ") : QStringLiteral("XH111");
    config.Station2 = QStringLiteral("DER");
    config.Split = run.Split;
    config.Rate = run.Rate;
    config.FileMinutes = run.FileMinutes;
    sink.Stations = {config.Station1, config.Station2};
    const int stations = run.Split ? 2 : 1;
    const int channels = run.Split ? 2 : 1;

    TSimResult result;
    std::map<std::int64_t, std::int64_t> offsets; // from this sample on, the wall clock's offset
    offsets[run.Origin] = clock.OffsetMs();
    TRecordingEngine engine(clock, sink);
    if (!engine.Begin(config, run.Origin)) {
        result.Misnamed << engine.Problem();
        return result;
    }
    std::mt19937 random(run.Seed);
    std::uniform_int_distribution<int> blockSize(1, run.MaxBlock);
    std::uniform_int_distribution<int> latencyUs(0, 20000);
    std::vector<std::int16_t> buffer(size_t(run.MaxBlock) * size_t(channels));
    std::vector<TSimEvent> events = run.Events;
    // The loop walks the events with a single index, so they must be in order of time.
    std::sort(events.begin(), events.end(),
              [](const TSimEvent &a, const TSimEvent &b) { return a.AtSeconds < b.AtSeconds; });
    size_t nextEvent = 0;
    const std::int64_t end = run.Origin + run.Seconds * run.Rate;
    std::int64_t n = run.Origin;
    std::int64_t arrival = base;
    std::int64_t nextPoll = base + run.PollNs;
    while (n < end) {
        // A block never runs past the next event, so a jump falls exactly between two blocks. At
        // 8000 Hz, with an event at 10 s and 78,000 samples done, a draw of 3500 frames is cut to
        // 2000.
        std::int64_t frames = std::min<std::int64_t>(blockSize(random), end - n);
        if (nextEvent < events.size())
            frames = std::min(frames, run.Origin + events[nextEvent].AtSeconds * run.Rate - n);
        // Zero frames happen when an event sits at the very start of the run; then only the jump
        // is applied.
        if (frames > 0) {
            for (std::int64_t i = 0; i < frames; ++i)
                for (int c = 0; c < channels; ++c)
                    buffer[size_t(i * channels + c)] = TSimSink::Value(c, n + i);
            // Delivered a little after its last sample was taken.
            const std::int64_t taken = base + MulDiv(n + frames - run.Origin, kNs, run.Rate);
            // Latency is drawn anew for each block, up to 20 ms, so a short block could seem to
            // arrive before the one ahead of it. The maximum keeps the monotonic clock from going
            // back.
            arrival = std::max(arrival, taken + std::int64_t(latencyUs(random)) * 1000);
            clock.SetMonotonic(arrival);
            engine.OnBlock(buffer.data(), size_t(frames), arrival);
            n += frames;
        }
        while (nextEvent < events.size() &&
               run.Origin + events[nextEvent].AtSeconds * run.Rate <= n) {
            clock.Jump(events[nextEvent].JumpMs);
            // Sample n is the first one taken under the new offset. Events at the same second
            // overwrite the entry, which leaves their sum.
            offsets[n] = clock.OffsetMs();
            ++nextEvent;
        }
        // A long block can span several poll times, and each gets its call. Stepping by PollNs
        // rather than from the arrival keeps the schedule from drifting.
        while (arrival >= nextPoll) {
            if (!engine.Poll())
                result.Misnamed << engine.Problem();
            else if (!engine.Problem().isEmpty() &&
                     (result.Warnings.isEmpty() || result.Warnings.last() != engine.Problem()))
                result.Warnings << engine.Problem();
            nextPoll += run.PollNs;
        }
    }
    engine.End();
    result.Steps = engine.Steps();

    // The wall time at which sample k was taken.
    auto wallMs = [&](std::int64_t k) {
        // The last entry at or before k applies. With entries at 0 and 80,000, sample 79,999 uses
        // the first and 80,000 the second. The entry at Origin makes sure there is one to step
        // back to.
        const auto at = std::prev(offsets.upper_bound(k));
        return (base + MulDiv(k - run.Origin, kNs, run.Rate)) / 1000000 + at->second;
    };
    static const QRegularExpression pattern(QStringLiteral("_([0-9]{8}_[0-9]{6})([b-z]?)\\.wma$"));
    const std::int64_t period = std::int64_t(run.FileMinutes) * 60 * run.Rate;
    // How far back the engine's idea of the clock may lie: at 8000 Hz, a 500 ms poll is 4000
    // samples, plus a block of up to 4000, so one second.
    const std::int64_t pollSamples = MulDiv(run.PollNs, run.Rate, kNs) + run.MaxBlock;
    result.Captured = end - run.Origin;
    result.OutOfOrder = sink.OutOfOrder();
    result.LeftOpen = sink.Open();
    result.ShortestSeconds = 1e18;
    QSet<QString> paths;
    for (int s = 0; s < stations; ++s) {
        std::vector<TSimSink::TFile> files;
        for (const TSimSink::TFile &f : sink.Files()) {
            if (f.Station != s)
                continue;
            if (f.Removed) {
                ++result.Removed;
                // A file that went away must never have held audio.
                if (f.Count > 0)
                    result.OutOfOrder += f.Count;
                continue;
            }
            files.push_back(f);
        }
        // A file that never got audio still has First at -1, so it sorts to the front and breaks
        // the chain checked below.
        std::sort(files.begin(), files.end(),
                  [](const auto &a, const auto &b) { return a.First < b.First; });
        std::int64_t expect = run.Origin;
        for (size_t i = 0; i < files.size(); ++i) {
            const TSimSink::TFile &f = files[i];
            // Each file must begin where the one before ended; a gap or an overlap adds its size
            // in samples.
            if (f.First != expect)
                result.OutOfOrder += std::abs(f.First - expect);
            expect = f.First + f.Count;
            if (s == 0) {
                result.InFiles += f.Count;
                ++result.Files;
                result.Names << f.Path.section(u'/', -1);
            }
            if (paths.contains(f.Path))
                ++result.DuplicateNames;
            paths.insert(f.Path);
            const double seconds = double(f.Count) / run.Rate;
            result.ShortestSeconds = std::min(result.ShortestSeconds, seconds);
            result.LongestSeconds = std::max(result.LongestSeconds, seconds);
            const QRegularExpressionMatch m = pattern.match(f.Path);
            const std::int64_t w = wallMs(f.First);
            // Within a second of the wall clock, as the engine could know it: a step is seen
            // at the next poll, so a file begun just before that may carry the earlier clock.
            const std::int64_t known =
                w - wallMs(f.First) + wallMs(std::max(run.Origin, f.First - pollSamples)) +
                MulDiv(std::min(f.First - run.Origin, pollSamples), 1000, run.Rate);
            bool named = false;
            // w uses the offset in force at the first sample, known the one from pollSamples
            // earlier, carried forward by the audio between. If the clock jumps an hour at sample
            // 80,000 and a file begins at 84,000, known takes the offset of sample 76,000 and so
            // lacks the hour. Either time may be a second off.
            for (std::int64_t t : {w, known})
                for (std::int64_t d : {-1000, 0, 1000})
                    named = named ||
                            (m.hasMatch() &&
                             QDateTime::fromMSecsSinceEpoch(t + d, zone)
                                     .toString(QStringLiteral("yyyyMMdd_HHmmss")) == m.captured(1));
            // One whole lead-in frame: the previous audio, or silence at the start of the run.
            const std::int64_t frame = TRecordingEngine::FrameLength(run.Rate);
            if (f.Primer != frame || (i > 0 && !f.PrimerMatches))
                ++result.PrimerMismatches;
            if (f.SpanSamples != f.Count ||
                (std::abs(f.SpanFirstMs - w) > 25 && std::abs(f.SpanFirstMs - known) > 25))
                result.WrongSpan << QStringLiteral("%1: %2 samples from %3, stated %4 from %5")
                                        .arg(f.Path.section(u'/', -1))
                                        .arg(f.Count)
                                        .arg(wallMs(f.First))
                                        .arg(f.SpanSamples)
                                        .arg(f.SpanFirstMs);
            if (!named)
                result.Misnamed << f.Path.section(u'/', -1) + QStringLiteral(" (first sample ") +
                                       QDateTime::fromMSecsSinceEpoch(w, zone).toString(
                                           Qt::ISODateWithMs) +
                                       u')';
            // Longer than the period (the marks' precision is a block and the arrival's
            // jitter), or short with no step near either end and not at the ends of the run.
            const std::int64_t slack = run.MaxBlock + run.Rate / 10;
            bool nearEvent = false;
            for (const TSimEvent &e : events) {
                const std::int64_t at = run.Origin + e.AtSeconds * run.Rate;
                nearEvent = nearEvent || (at >= f.First - 3 * run.Rate &&
                                          at <= f.First + f.Count + 3 * run.Rate);
            }
            // A step seen just before a mark moves that change of files to its own cut, half a
            // second after it was seen.
            if (f.Count > period + slack + (nearEvent ? run.Rate : 0) ||
                (f.Count < period - slack && i > 0 && i + 1 < files.size() && !nearEvent))
                result.OddLength << QStringLiteral("%1: %2 s")
                                        .arg(f.Path.section(u'/', -1))
                                        .arg(seconds, 0, 'f', 3);
        }
        // The chain must also end at the last sample captured, or audio lost at the end of the run
        // would go unnoticed.
        if (expect != end)
            result.OutOfOrder += std::abs(end - expect);
    }
    return result;
}
