#include "EngineSim.h"

#include <QTest>

#include <thread>

namespace {

QDateTime Utc(const char *text) {
    QDateTime t = QDateTime::fromString(QString::fromLatin1(text), "yyyy-MM-dd HH:mm:ss");
    t.setTimeSpec(Qt::UTC);
    return t;
}

constexpr std::int64_t kHour = 3600;

// Steps of the wall clock (a clock set by the network) and a machine that slept.
const std::vector<TSimEvent> kClockEvents = {
    {6 * kHour, 3 * kHour * 1000, "+3 h"},
    {12 * kHour + 17, -kHour * 1000, "-1 h"},
    {20 * kHour + 333, 2 * kHour * 1000, "suspendido 2 h"}};

} // namespace

Q_DECLARE_METATYPE(TSimRun)

// The recording engine driven at memory speed with synthetic clocks: whatever the clocks do,
// every captured sample lands in exactly one file, in order, and every file is named after the
// wall time of its first sample.
class TestEngine : public QObject {
    Q_OBJECT

    static void Verify(const TSimRun &run, const TSimResult &r) {
        QCOMPARE(r.OutOfOrder, 0);
        QCOMPARE(r.InFiles, r.Captured);
        QCOMPARE(r.LeftOpen, 0);
        QCOMPARE(r.PrimerMismatches, 0);
        QCOMPARE(r.DuplicateNames, 0);
        QVERIFY2(r.Misnamed.isEmpty(), qPrintable(r.Misnamed.mid(0, 5).join("; ")));
        QVERIFY2(r.OddLength.isEmpty(), qPrintable(r.OddLength.mid(0, 5).join("; ")));
        QVERIFY2(r.WrongSpan.isEmpty(), qPrintable(r.WrongSpan.mid(0, 5).join("; ")));
        QCOMPARE(r.Steps, int(run.Events.size()));
        // A step gives one new file, never one for each mark it skipped.
        const std::int64_t period = std::int64_t(run.FileMinutes) * 60;
        const std::int64_t expected =
            run.Seconds / period + 2 + 2 * std::int64_t(run.Events.size());
        QVERIFY2(r.Files <= expected, qPrintable(QString("%1 files").arg(r.Files)));
    }

private slots:
    void weeksOfClockChanges_data() {
        QTest::addColumn<TSimRun>("run");
        auto make = [](const char *zone, const char *start, int minutes, bool split) {
            TSimRun run;
            run.Zone = zone;
            run.Start = Utc(start);
            run.Seconds = 36 * kHour;
            run.FileMinutes = minutes;
            run.Split = split;
            run.Events = kClockEvents;
            return run;
        };
        QTest::newRow("Madrid autumn, 5 min")
            << make("Europe/Madrid", "2026-10-24 20:00:00", 5, false);
        QTest::newRow("Madrid spring, 60 min, split")
            << make("Europe/Madrid", "2026-03-28 20:00:00", 60, true);
        QTest::newRow("Tijuana spring, 60 min")
            << make("America/Tijuana", "2026-03-08 03:00:00", 60, false);
        QTest::newRow("Tijuana autumn, 5 min, split")
            << make("America/Tijuana", "2026-11-01 02:00:00", 5, true);
        // Ten years into a capture at 192 kHz: no count or time overflows.
        TSimRun decade = make("Europe/Madrid", "2036-10-26 00:00:00", 5, false);
        decade.Rate = 192000;
        decade.Origin = std::int64_t(3653) * 86400 * 192000;
        decade.Seconds = 40 * 60;
        decade.MaxBlock = 96000;
        decade.Events = {{25 * 60 + 7, 3 * kHour * 1000, "+3 h"}};
        QTest::newRow("ten years in, 192 kHz") << decade;
    }
    void weeksOfClockChanges() {
        QFETCH(TSimRun, run);
        const TSimResult result = RunSimulation(run);
        Verify(run, result);
    }

    // The repeated hour of autumn is recorded in files of its own, after the first pass.
    void autumnSecondPassNames() {
        TSimRun run;
        run.Start = Utc("2026-10-24 23:50:00");
        run.Seconds = 5 * kHour / 2;
        const TSimResult r = RunSimulation(run);
        Verify(run, r);
        QVERIFY(r.Names.contains("XH111_20261025_020000.wma"));
        QVERIFY(r.Names.contains("XH111_20261025_025500.wma"));
        const qsizetype second = r.Names.indexOf("XH111_20261025_020000b.wma");
        QVERIFY(second > r.Names.indexOf("XH111_20261025_025500.wma"));
        QCOMPARE(r.Names.at(second + 11), QString("XH111_20261025_025500b.wma"));
        QCOMPARE(r.Names.at(second + 12), QString("XH111_20261025_030000.wma"));
    }

    // A file that cannot be completed at a change of files (the disk filled at the mark) is
    // said, once per file, while the recording goes on into the next ones with nothing lost.
    void failedCompletionIsSaid() {
        TSimRun run;
        run.Start = Utc("2026-05-17 10:02:00");
        run.Seconds = 12 * 60;
        run.FailCloses = true;
        const TSimResult r = RunSimulation(run);
        QCOMPARE(r.InFiles, r.Captured);
        QCOMPARE(r.Warnings,
                 QStringList({"No se pudo completar el archivo XH111_20260517_120200.wma",
                              "No se pudo completar el archivo XH111_20260517_120500.wma"}));
    }

    // The capture thread crosses marks while the user-interface thread polls without pause and
    // steps the clock now and then: every file opened is closed, every sample is in one file.
    void handOverUnderRace() {
        constexpr int rate = 8000;
        const QTimeZone zone("Europe/Madrid");
        const std::int64_t base = std::int64_t(1000) * 1000000000;
        TSimClock clock(zone, Utc("2026-05-17 10:00:00").toMSecsSinceEpoch() - base / 1000000);
        clock.SetMonotonic(base);
        QTemporaryDir folder;
        TSimSink sink;
        sink.Stations = {"XH111", "DER"};
        TRecorderConfig config;
        config.Folder = folder.path();
        config.Station1 = "XH111";
        config.Rate = rate;
        config.FileMinutes = 1;
        TRecordingEngine engine(clock, sink);
        QVERIFY(engine.Begin(config));
        const std::int64_t total = std::int64_t(rate) * 60 * 1500; // 1500 marks
        std::atomic<bool> done{false};
        // How far the user-interface thread has seen: the capture runs thousands of times faster
        // than real time, so it is held to within a second of audio of the last poll, as a real
        // capture is by the clock (else a descheduled thread would seem to sleep for minutes).
        std::atomic<std::int64_t> seen{0};
        std::thread capture([&] {
            std::vector<std::int16_t> block(64);
            for (std::int64_t n = 0; n < total; n += 64) {
                while (n - seen.load() > rate)
                    std::this_thread::yield();
                for (int i = 0; i < 64; ++i)
                    block[size_t(i)] = TSimSink::Value(0, n + i);
                const std::int64_t at = base + MulDiv(n + 64, 1000000000, rate);
                clock.SetMonotonic(at);
                engine.OnBlock(block.data(), 64, at);
            }
            done.store(true);
        });
        int polls = 0;
        while (!done.load()) {
            QVERIFY(engine.Poll());
            seen.store(engine.SamplesCaptured());
            if (++polls % 20000 == 0)
                clock.Jump(polls % 40000 == 0 ? 5000 : -5000);
        }
        capture.join();
        engine.End();
        QCOMPARE(sink.OutOfOrder(), 0);
        QCOMPARE(sink.Open(), 0);
        std::int64_t inFiles = 0;
        int files = 0;
        for (const TSimSink::TFile &f : sink.Files()) {
            if (f.Removed) {
                QCOMPARE(f.Count, 0);
                continue;
            }
            inFiles += f.Count;
            ++files;
            QVERIFY2(f.Count <= std::int64_t(rate) * 61, qPrintable(f.Path));
        }
        QCOMPARE(inFiles, total);
        QVERIFY2(files >= 1500, qPrintable(QString::number(files)));
    }
};

QTEST_GUILESS_MAIN(TestEngine)
#include "tst_engine.moc"
