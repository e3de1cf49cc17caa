#include "AudioTestUtil.h"
#include "ProgramTestUtil.h"
#include "PulseTestUtil.h"
#include "RecordingSpan.h"

#include <QDateTime>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <csignal>

namespace {

// A click (a 10 ms chirp) every ClickMs for a signal of Seconds, at 48 kHz stereo.
constexpr int ClickMs = 500;
std::vector<std::int16_t> Clicks(int seconds) {
    const int rate = TSignalPlayer::Rate;
    std::vector<std::int16_t> signal(size_t(rate) * size_t(seconds) * 2, 0);
    for (int ms = 1000; ms < seconds * 1000 - 500; ms += ClickMs) {
        const size_t start = size_t(std::int64_t(ms) * rate / 1000);
        const int length = rate / 100;
        for (int i = 0; i < length; ++i) {
            const double envelope = std::sin(M_PI * i / length);
            const double phase = 2 * M_PI * (800.0 + 20.0 * i) * i / rate;
            const auto v = std::int16_t(20000 * envelope * std::sin(phase));
            signal[(start + size_t(i)) * 2] = signal[(start + size_t(i)) * 2 + 1] = v;
        }
    }
    return signal;
}

struct TPlaced {
    std::vector<double> ClickMs; // when each click sounded, by the spans, ms since the epoch
    QStringList Problems;        // spans that overlap, or that say nothing
    std::vector<double> HolesMs; // what no file holds between two files that follow
};

// Every click the recordings hold, placed in time by the spans they state; consecutive files
// follow on from each other to within 25 ms, or leave a hole.
TPlaced PlaceClicks(const QStringList &files) {
    TPlaced placed;
    double previousEnd = -1;
    for (const QString &file : files) {
        const TRecordingSpan span = ReadRecordingSpan(file.toStdString());
        if (!span.Known) {
            placed.Problems << file + ": sin intervalo";
            continue;
        }
        const double first = double(span.FirstMs);
        if (previousEnd >= 0 && first - previousEnd < -25)
            placed.Problems << QString("%1 empieza %2 ms antes del fin del anterior")
                                   .arg(QFileInfo(file).fileName())
                                   .arg(previousEnd - first, 0, 'f', 1);
        else if (previousEnd >= 0 && first - previousEnd > 25)
            placed.HolesMs.push_back(first - previousEnd);
        previousEnd = first + double(span.Samples) * 1000.0 / span.Rate;
        const TDecoded d = DecodeFile(file.toStdString());
        const std::vector<float> &x = d.Samples.empty() ? std::vector<float>{} : d.Samples[0];
        const size_t own = std::min(x.size(), size_t(span.Samples));
        // A click is a run above half scale; its loudest sample marks it.
        for (size_t i = 0; i < own; ++i) {
            if (std::abs(x[i]) < 0.3f)
                continue;
            size_t loudest = i;
            const size_t end = std::min(own, i + size_t(d.Rate) / 50);
            for (size_t j = i; j < end; ++j)
                if (std::abs(x[j]) > std::abs(x[loudest]))
                    loudest = j;
            placed.ClickMs.push_back(first + double(loudest) * 1000.0 / d.Rate);
            i = end + size_t(d.Rate) / 10;
        }
    }
    return placed;
}

// The program installed in dir, its one deck recording the sink's monitor.
QString Recording(QTemporaryDir &dir, const char *sink) {
    return InstallProgram(GUARDAVOZ_PROGRAM, dir,
                          "Dispositivo=" +
                              QByteArray::number(DeviceNumber(QString(sink) + ".monitor")));
}

} // namespace

// The real program, run as the service runs it, keeps every sample at the time it sounded.
class TestAirTime : public QObject {
    Q_OBJECT

private slots:
    // A process stopped for longer than the engine's gap threshold (a swapping machine, a
    // SIGSTOP): the sound server keeps what it captured meanwhile and hands it over at once. It
    // is late, not missing: every click stays 500 ms from the one before, the files follow on
    // from each other, and no file is cut for it. Stopped for longer than the server keeps
    // (about 24 s of 44.1 kHz stereo), the rest is lost: one new file begins where the audio
    // comes again, at its true time, and the hole between is stated.
    void aStoppedProcessKeepsItsAudioInPlace_data() {
        QTest::addColumn<int>("stopped");
        QTest::addColumn<bool>("lost");
        QTest::newRow("5 s") << 5 << false;
        QTest::newRow("30 s") << 30 << true;
    }

    void aStoppedProcessKeepsItsAudioInPlace() {
        QFETCH(int, stopped);
        QFETCH(bool, lost);
        QTemporaryDir dir;
        THeadlessRun guardavoz(Recording(dir, "gv_b"));
        QVERIFY(guardavoz.Start());
        const QString rec = dir.filePath("rec");
        QTRY_VERIFY_WITH_TIMEOUT(RecordingUnderWay(rec), 30000);
        const int seconds = stopped + 9;
        TSignalPlayer player("gv_b", Clicks(seconds));
        QVERIFY(player.Ok());
        QTest::qWait(3000);
        ::kill(guardavoz.Pid(), SIGSTOP);
        QTest::qWait(stopped * 1000);
        ::kill(guardavoz.Pid(), SIGCONT);
        // Until the last click has sounded and reached the program: a busy machine may play
        // the signal later than it was started.
        QTRY_VERIFY_WITH_TIMEOUT(player.SignalAiredMs() > 0, 120000);
        const double heard = player.SignalAiredMs() + seconds * 1000 + 2000;
        while (double(QDateTime::currentMSecsSinceEpoch()) < heard)
            QTest::qWait(100);
        ::kill(guardavoz.Pid(), SIGTERM);
        QVERIFY(guardavoz.Process().waitForFinished(15000));

        const QStringList files = RecordingsUnder(rec);
        const TPlaced placed = PlaceClicks(files);
        QVERIFY2(placed.Problems.isEmpty(), qPrintable(placed.Problems.join('\n')));
        const int expected = (seconds * 1000 - 1500) / ClickMs;
        const int missing = lost ? (stopped - 24) * 1000 / ClickMs + 1 : 0;
        // Where each file lies and where its clicks are, should one go missing.
        QStringList where;
        for (const QString &f : files) {
            const TRecordingSpan span = ReadRecordingSpan(f.toStdString());
            where << QString("%1: desde %2, %3 muestras")
                         .arg(QFileInfo(f).fileName())
                         .arg(span.FirstMs)
                         .arg(span.Samples);
        }
        for (const double ms : placed.ClickMs)
            where << QString::number(ms, 'f', 1);
        QVERIFY2(int(placed.ClickMs.size()) >= expected - 1 - missing,
                 qPrintable(QString("%1 clics de %2 (sonaron desde %3)\n")
                                .arg(placed.ClickMs.size())
                                .arg(expected)
                                .arg(player.SignalAiredMs(), 0, 'f', 1) +
                            where.join('\n')));
        // Clicks in place: each the next one after the one before, within each file. Across
        // a hole the server made, what follows is placed only as well as the server's backlog
        // tells where the hole lies (it never reports what it dropped): the first second after
        // it is the fault's own, and the hole's length is checked to the second.
        const double resumed =
            files.size() > 1 ? double(ReadRecordingSpan(files.last().toStdString()).FirstMs) : 0;
        QStringList misplaced;
        for (size_t i = 1; i < placed.ClickMs.size(); ++i) {
            const double step = placed.ClickMs[i] - placed.ClickMs[i - 1];
            if (lost && placed.ClickMs[i] >= resumed && placed.ClickMs[i - 1] < resumed + 1000)
                continue;
            if (std::abs(step - ClickMs) > 25)
                misplaced << QString("clic %1: %2 ms tras el anterior").arg(i).arg(step, 0, 'f', 1);
        }
        QVERIFY2(misplaced.isEmpty(), qPrintable(misplaced.join('\n') + "\n" + files.join('\n')));
        QFile log(dir.filePath("guardavoz.log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString lines = QString::fromUtf8(log.readAll());
        if (!lost) {
            QCOMPARE(files.size(), 1);
            // Nor was the station told that its capture stopped.
            QVERIFY2(!lines.contains("no entrega") && !lines.contains("no entregó"),
                     qPrintable(lines));
            return;
        }
        QCOMPARE(files.size(), 2);
        QCOMPARE(placed.HolesMs.size(), size_t(1));
        QVERIFY2(std::abs(placed.HolesMs[0] - (stopped - 24) * 1000) < 2000,
                 qPrintable(QString::number(placed.HolesMs[0])));
    }

    // A monitor hands over what its output renders, ahead of playing it by the output's
    // latency: with the program as the monitor's only client (its long fragments let the output
    // render far ahead), each click is placed near the moment the output played it, as the
    // player's own latency tells that moment. Within 100 ms: a residue of about 70 ms remains
    // between the two views of the server's latency on a null output.
    void aMonitorsAudioIsPlacedWhenItSounds() {
        QTemporaryDir dir;
        THeadlessRun guardavoz(Recording(dir, "gv_c"));
        QVERIFY(guardavoz.Start());
        const QString rec = dir.filePath("rec");
        QTRY_VERIFY_WITH_TIMEOUT(RecordingUnderWay(rec), 30000);
        const int seconds = 8;
        TSignalPlayer player("gv_c", Clicks(seconds));
        QVERIFY(player.Ok());
        QTRY_VERIFY_WITH_TIMEOUT(player.SignalAiredMs() > 0, 20000);
        QTest::qWait(2000);
        ::kill(guardavoz.Pid(), SIGTERM);
        QVERIFY(guardavoz.Process().waitForFinished(15000));

        const TPlaced placed = PlaceClicks(RecordingsUnder(rec));
        QVERIFY2(placed.Problems.isEmpty(), qPrintable(placed.Problems.join('\n')));
        QVERIFY(placed.ClickMs.size() >= 10);
        QStringList misplaced;
        for (const double at : placed.ClickMs) {
            const double since = at - player.SignalAiredMs() - 1000;
            const double off = since - std::round(since / ClickMs) * ClickMs;
            if (std::abs(off) > 100 || since < -ClickMs / 2)
                misplaced << QString("%1 ms").arg(off, 0, 'f', 1);
        }
        QVERIFY2(misplaced.isEmpty(), qPrintable(misplaced.join(", ")));
    }
};

QTEST_GUILESS_MAIN(TestAirTime)
#include "tst_airtime.moc"
