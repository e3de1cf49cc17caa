#include "AudioLib.h"
#include "DecodeThread.h"
#include "ObtenerMuestrasThread.h"
#include "OrvAudioProgress.h"
#include "OrvDXPlayer.h"

#include "AudioTestUtil.h"
#include "PulseTestUtil.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <cmath>

namespace {

// Mono samples: silence, loud (-12000) from `loudFrom` up to `loudTo` (exclusive), and single
// samples where asked.
std::vector<std::int16_t> Signal(int frames, int loudFrom, int loudTo,
                                 const QList<QPair<int, int>> &singles = {}) {
    std::vector<std::int16_t> pcm(size_t(frames), 0);
    for (int i = std::max(0, loudFrom); i < std::min(frames, loudTo); ++i)
        pcm[size_t(i)] = (i % 2) ? 12000 : -12000;
    for (const auto &[at, value] : singles)
        pcm[size_t(at)] = std::int16_t(value);
    return pcm;
}

} // namespace

class TestCueSearch : public QObject {
    Q_OBJECT
    QTemporaryDir FDir;
    QWidget FWindow;

    QString Path(const QString &name) const { return FDir.filePath(name); }

private slots:
    void initTestCase() {
        QVERIFY(FDir.isValid());
        QVERIFY(Pactl({"set-default-sink", "gv_a"}));
    }

    // The search's arithmetic, on files whose every sample is known.
    void cuePoint_data() {
        QTest::addColumn<int>("rate");
        QTest::addColumn<QVector<std::int16_t>>("pcm");
        QTest::addColumn<int>("level");
        QTest::addColumn<double>("expected");
        const int r = 44100;
        // Loud up to 2.5 s before the end of 10 s: the tail is 2.5 s to the sample.
        auto pcm = Signal(10 * r, 0, int(7.5 * r));
        QTest::newRow("tail of 2.5 s")
            << r << QVector<std::int16_t>(pcm.begin(), pcm.end()) << 4000 << 2.5;
        pcm = Signal(10 * r, 0, 10 * r);
        QTest::newRow("loud to the last sample")
            << r << QVector<std::int16_t>(pcm.begin(), pcm.end()) << 4000 << 0.0;
        // 22050 Hz: a block is two seconds, and the place in it counts as a fraction of one:
        // the block starts at 6 s, the sample is the 33075th of 44100, so 10 - 6.75.
        pcm = Signal(10 * 22050, 0, int(7.5 * 22050));
        QTest::newRow("22050 Hz") << 22050 << QVector<std::int16_t>(pcm.begin(), pcm.end()) << 4000
                                  << 3.25;
        // One sample of -4000 at 7 s: it counts.
        pcm = Signal(10 * r, 0, 0, {{7 * r, -4000}});
        QTest::newRow("-4000 counts")
            << r << QVector<std::int16_t>(pcm.begin(), pcm.end()) << 4000 << 3.0 - 1.0 / r;
        // 3999 at 7 s does not; -32768 at 5 s counts as 32768.
        pcm = Signal(10 * r, 0, 0, {{7 * r, 3999}, {5 * r, -32768}});
        QTest::newRow("3999 does not")
            << r << QVector<std::int16_t>(pcm.begin(), pcm.end()) << 4000 << 5.0 - 1.0 / r;
        // Half a second, loud at 0.2 s: scanned whole in one pass; the place is a fraction of
        // the short block.
        pcm = Signal(r / 2, 0, 0, {{8820, 20000}});
        QTest::newRow("under one second")
            << r << QVector<std::int16_t>(pcm.begin(), pcm.end()) << 4000 << 0.5 - 8821.0 / 22050;
        pcm = Signal(10 * r, 0, 0, {{3 * r, 3000}});
        QTest::newRow("nothing loud")
            << r << QVector<std::int16_t>(pcm.begin(), pcm.end()) << 4000 << 0.0;
    }
    void cuePoint() {
        QFETCH(int, rate);
        QFETCH(QVector<std::int16_t>, pcm);
        QFETCH(int, level);
        QFETCH(double, expected);
        const QString file = Path(QStringLiteral("cue_%1.wav").arg(QTest::currentDataTag()));
        QVERIFY(WriteWav(file.toStdString(), std::vector<std::int16_t>(pcm.begin(), pcm.end()),
                         rate, 1));
        double cue = -1;
        QVERIFY(TDecodeThread::Search(
            file.toStdString(), level, [] { return false; }, &cue));
        QVERIFY2(std::abs(cue - expected) < 0.5 / 44100,
                 qPrintable(QStringLiteral("%1 instead of %2").arg(cue, 0, 'f', 6).arg(expected)));
    }

    // A search asked to end stops before its next block or sample and reports it.
    void searchEndsWhenAsked() {
        const QString file = Path("largo.wav");
        QVERIFY(WriteWav(file.toStdString(), Signal(30 * 44100, 0, 0), 44100, 1));
        int polls = 0;
        double cue = -1;
        QVERIFY(!TDecodeThread::Search(
            file.toStdString(), 4000, [&] { return ++polls > 100; }, &cue));
        QCOMPARE(polls, 101);
        double none = -1;
        QVERIFY(TDecodeThread::Search(
            Path("no existe.wav").toStdString(), 4000, [] { return false; }, &none));
        QCOMPARE(none, 0.0);
    }

    // Through the player, on a recording: the cue is found in the background and reached
    // while playing, 2.5 s before the end.
    void playerFindsAndReachesTheCue() {
        auto pcm = MakeTone(44100, 2, 5.5, 1000, 0.5, 1000, 0.5);
        std::fill(pcm.begin() + 3 * 44100 * 2, pcm.end(), 0);
        const QString file = Path("Cortinilla.wma");
        QVERIFY(EncodeWma(file.toStdString(), pcm, 44100, 2, 128000));
        TOrvDXPlayer player(&FWindow);
        TOrvAudioProgress display(&FWindow);
        display.resize(400, 30);
        player.SetAudioProgress(&display);
        QSignalSpy found(&player, &TOrvDXPlayer::OnCueFound);
        QSignalSpy reached(&player, &TOrvDXPlayer::OnCueReached);
        player.LoadFile(file);
        QTRY_COMPARE_WITH_TIMEOUT(found.count(), 1, 5000);
        QCOMPARE(display.Cue(), player.CueSecs());
        QCOMPARE(display.Title(), QStringLiteral("Cortinilla"));
        // The codec rings for a few milliseconds after the tone stops.
        QVERIFY2(std::abs(player.CueSecs() - 2.5) < 0.05,
                 qPrintable(QString::number(player.CueSecs())));
        player.SetPosition(2.0);
        player.Play();
        // The display follows the position and the levels while playing.
        QTRY_VERIFY_WITH_TIMEOUT(display.Position() > 2.0 && display.LeftLevel() > 80, 2000);
        QTRY_COMPARE_WITH_TIMEOUT(reached.count(), 1, 3000);
        const double at = player.GetLength() - player.GetPosition();
        QVERIFY2(std::abs(at - player.CueSecs()) < 0.1, qPrintable(QString::number(at)));
        player.Stop();
    }

    // Turning AutoCue off ends a search with no delivery; a search of a file that cannot be
    // decoded delivers 0; a search whose player loaded another file, or is gone, delivers
    // nothing.
    void searchesThatDoNotDeliver() {
        const QString file = Path("silencio.wav");
        QVERIFY(WriteWav(file.toStdString(), Signal(60 * 44100, 0, 0, {{44100, 9000}}), 44100, 1));
        {
            TOrvDXPlayer player(&FWindow);
            QSignalSpy found(&player, &TOrvDXPlayer::OnCueFound);
            player.LoadFile(file);
            QPointer<QThread> search = player.CueSearch();
            QVERIFY(search);
            player.SetAutoCue(false);
            QTRY_VERIFY_WITH_TIMEOUT(!search, 5000); // ended and released
            QTest::qWait(50);
            QCOMPARE(found.count(), 0);
            QCOMPARE(player.CueSecs(), 0.0);
            // On again with the file loaded: a new search, delivered.
            player.SetAutoCue(true);
            QTRY_COMPARE_WITH_TIMEOUT(found.count(), 1, 5000);
            QVERIFY(std::abs(player.CueSecs() - (59.0 - 1.0 / 44100)) < 1e-6);
        }
        {
            TOrvDXPlayer player(&FWindow);
            player.SetAutoCue(false);
            QSignalSpy found(&player, &TOrvDXPlayer::OnCueFound);
            QFile text(Path("texto.wma"));
            QVERIFY(text.open(QIODevice::WriteOnly));
            text.write("no es audio");
            text.close();
            player.LoadFile(text.fileName());
            player.StartCueSearch();
            QTRY_COMPARE_WITH_TIMEOUT(found.count(), 1, 5000);
            QCOMPARE(player.CueSecs(), 0.0);
        }
        {
            TOrvDXPlayer player(&FWindow);
            QSignalSpy found(&player, &TOrvDXPlayer::OnCueFound);
            player.LoadFile(file);
            QPointer<QThread> stale = player.CueSearch();
            player.SetAutoCue(false);
            player.LoadFile(Path("no existe.wav"));
            QTRY_VERIFY_WITH_TIMEOUT(!stale, 5000);
            QTest::qWait(50);
            QCOMPARE(found.count(), 0);
        }
        {
            auto *player = new TOrvDXPlayer(&FWindow);
            player->LoadFile(file);
            QPointer<QThread> orphan = player->CueSearch();
            delete player;
            QTRY_VERIFY_WITH_TIMEOUT(!orphan, 5000);
        }
    }

    void blockExtremes() {
        const std::int16_t mixed[] = {100, -300, 250};
        int maximum = 0, minimum = 0;
        TObtenerMuestrasThread::BlockExtremes(mixed, 3, maximum, minimum);
        QCOMPARE(maximum, 250);
        QCOMPARE(minimum, -300);
        const std::int16_t positive[] = {5, 9, 1};
        maximum = minimum = 0;
        TObtenerMuestrasThread::BlockExtremes(positive, 3, maximum, minimum);
        QCOMPARE(maximum, 9);
        QCOMPARE(minimum, 0);
        const std::int16_t silence[] = {0, 0};
        maximum = minimum = 0;
        TObtenerMuestrasThread::BlockExtremes(silence, 2, maximum, minimum);
        QCOMPARE(maximum, 0);
        QCOMPARE(minimum, 0);
    }

    // 1 000 000 decoded bytes give 500 pairs; 1 000 250 give 501; a long file (blocks larger
    // than the buffer) is read in pieces whose extremes are combined.
    void envelope_data() {
        QTest::addColumn<int>("frames");
        QTest::addColumn<int>("pairs");
        QTest::newRow("1 000 000 bytes") << 500000 << 500;
        QTest::newRow("1 000 250 bytes") << 500125 << 501;
        QTest::newRow("20 minutes") << 20 * 60 * 44100 << 500;
        QTest::newRow("under 500 bytes") << 100 << 1;
    }
    void envelope() {
        QFETCH(int, frames);
        QFETCH(int, pairs);
        // The loudest sample of block 7 lies in its second piece of 160000 bytes when blocks
        // are that large.
        const int block = int((qint64(frames) * 2 / 500) / 2);
        const int spike = 7 * block + std::min(block - 1, 80000 + 5);
        const auto pcm = frames < 1000
                             ? Signal(frames, 0, 0, {{50, -20000}})
                             : Signal(frames, 0, 0, {{spike, 30000}, {spike / 2, -20000}});
        const QString file = Path(QStringLiteral("env_%1.wav").arg(frames));
        QVERIFY(WriteWav(file.toStdString(), pcm, 44100, 1));
        TIntegerList samples;
        QVERIFY(TObtenerMuestrasThread::ReadEnvelope(file.toStdString(), samples,
                                                     [] { return false; }));
        QCOMPARE(samples.Count(), 2 * pairs);
        if (pairs == 500) {
            QCOMPARE(samples.Items(14), 30000);
            QCOMPARE(samples.Items(15), 0);
        }
        int lowest = 0;
        for (int i = 1; i < samples.Count(); i += 2)
            lowest = std::min(lowest, samples.Items(i));
        QCOMPARE(lowest, -20000);
        QFile::remove(file);
        QVERIFY(!TObtenerMuestrasThread::ReadEnvelope(Path("no.wav").toStdString(), samples,
                                                      [] { return false; }));
    }

    // The player hands the envelope to its display and to OnSamplesFound; a missing file
    // leaves the display's waveform as it was.
    void playerDeliversTheEnvelope() {
        const QString file = Path("onda.wav");
        QVERIFY(WriteWav(file.toStdString(), Signal(500000, 0, 250000), 44100, 1));
        TOrvDXPlayer player(&FWindow);
        TOrvAudioProgress display(&FWindow);
        player.SetAudioProgress(&display);
        QCOMPARE(display.Player(), &player);
        player.AutoGetWave = true;
        int delivered = 0;
        connect(&player, &TOrvDXPlayer::OnSamplesFound, this,
                [&](TOrvDXPlayer *, TIntegerList *list) { delivered = list->Count(); });
        player.LoadFile(file);
        QTRY_COMPARE_WITH_TIMEOUT(delivered, 1000, 5000);
        QCOMPARE(display.WaveSamples().Count(), 1000);
        QCOMPARE(display.WaveSamples().Items(0), 12000);
        QCOMPARE(display.WaveSamples().Items(1), -12000);
        QCOMPARE(display.WaveSamples().Items(998), 0);
        delivered = 0;
        player.LoadFile(Path("no existe.wav"));
        QTest::qWait(200);
        QCOMPARE(delivered, 0);
        QCOMPARE(display.WaveSamples().Count(), 1000);
    }
};

QTEST_MAIN(TestCueSearch)
#include "tst_cuesearch.moc"
