#include "AudioLib.h"
#include "AudioTestUtil.h"
#include "CoolPanel.h"
#include "Deck1Frm.h"
#include "DeckRecorder.h"
#include "ModalDismisser.h"
#include "OrvLevel.h"
#include "PulseTestUtil.h"

#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/mount.h>

#include <memory>
#include <thread>

namespace {

QStringList Files(const QString &root) {
    QStringList files;
    QDirIterator it(root, {"*.wma"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(root).relativeFilePath(it.next());
    files.sort();
    return files;
}

// Blocks this (the user-interface) thread, handling no event at all, until the clock passes t.
void BlockUntil(const TClock &clock, const QDateTime &t) {
    while (clock.Now() < t)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

} // namespace

class TestRecording : public QObject {
    Q_OBJECT

    TModalDismisser FDismisser;
    std::unique_ptr<QTemporaryDir> FDir;

    // A deck whose settings file says what it records.
    std::unique_ptr<TfrmDeck1> Deck(int numero, const QByteArray &settings, const TClock &clock,
                                    const QString &folder = {}) {
        const QString ini = FDir->filePath(QString("Conf%1.ini").arg(numero));
        QFile f(ini);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write("[CONFIG]\nRuta=" + QFile::encodeName(folder.isEmpty() ? FDir->path() : folder) +
                "\n" + settings);
        f.close();
        return std::make_unique<TfrmDeck1>(nullptr, numero, ini, &clock);
    }

private slots:
    void init() { FDir = std::make_unique<QTemporaryDir>(); }

    // Three decks record across the new year while the user-interface thread is blocked.
    void recordsAcrossTheNewYear() {
        TTonePlayer a("gv_a", 440, 0.25, 1000, 0.5);
        TTonePlayer b("gv_b", 660, 0.3, 1500, 0.3);
        TTonePlayer c("gv_c", 880, 0.4, 880, 0.4);
        TOffsetClock clock(QDateTime(QDate(2026, 12, 31), QTime(23, 59, 56, 500)));
        const QByteArray common = "Min/Hora=0\nInicio=0\nFin=23\n";
        auto split = Deck(0,
                          common + "Separar=1\nEstaci\xf3n1=IZQ\nEstaci\xf3n2=DER\nDispositivo=" +
                              QByteArray::number(DeviceNumber("gv_a.monitor")) + "\n",
                          clock);
        auto stereo = Deck(1,
                           common + "Estereo=1\nEstaci\xf3n1=EST\nDispositivo=" +
                               QByteArray::number(DeviceNumber("gv_b.monitor")) + "\n",
                           clock);
        auto mono = Deck(2,
                         common + "Estaci\xf3n1=MONO\nMuestreo=1\nDispositivo=" +
                             QByteArray::number(DeviceNumber("gv_c.monitor")) + "\n",
                         clock);
        for (TfrmDeck1 *d : {split.get(), stereo.get(), mono.get()}) {
            d->TimerTimer();
            QVERIFY2(d->FGrabando && d->Recorder()->Running(), qPrintable(d->lblArchivo1->text()));
        }
        QCOMPARE(split->lblArchivo1->text(), QString("IZQ_20261231_235956.wma"));
        QCOMPARE(split->lblArchivo2->text(), QString("DER_20261231_235956.wma"));
        QTest::qWait(1500); // the decks learn when their first samples were taken
        BlockUntil(clock, QDateTime(QDate(2027, 1, 1), QTime(0, 0, 1, 500)));
        QTest::qWait(1500);
        QCOMPARE(split->lblArchivo1->text(), QString("IZQ_20270101_000000.wma"));
        QCOMPARE(stereo->lblArchivo1->text(), QString("EST_20270101_000000.wma"));

        std::vector<TDeckRecorder::TCrossing> crossings;
        std::vector<std::int64_t> captured;
        for (TfrmDeck1 *d : {split.get(), stereo.get(), mono.get()}) {
            crossings.push_back(d->Recorder()->LastCrossing());
            d->chkDesactivar->setChecked(true); // stops the recording
            QVERIFY(!d->FGrabando);
            QCOMPARE(d->lblArchivo1->text(), QString());
            QCOMPARE(d->LevelL->Level(), qint16(-50));
            captured.push_back(d->Recorder()->SamplesCaptured());
        }

        QCOMPARE(
            Files(FDir->path()),
            (QStringList{
                "DER/2026 12/DER_20261231_235956.wma", "DER/2027 01/DER_20270101_000000.wma",
                "EST/2026 12/EST_20261231_235956.wma", "EST/2027 01/EST_20270101_000000.wma",
                "IZQ/2026 12/IZQ_20261231_235956.wma", "IZQ/2027 01/IZQ_20270101_000000.wma",
                "MONO/2026 12/MONO_20261231_235956.wma", "MONO/2027 01/MONO_20270101_000000.wma"}));

        struct TExpect {
            const char *Station;
            int Deck;
            int Rate;
            double Hz;
            double OtherHz;
        };
        const TExpect expected[] = {{"IZQ", 0, 44100, 440, 1000},
                                    {"DER", 0, 44100, 1000, 440},
                                    {"EST", 1, 44100, 660, 1500},
                                    {"MONO", 2, 22050, 880, 440}};
        for (const TExpect &e : expected) {
            const QString station = e.Station;
            const auto first =
                DecodeFile(FDir->filePath(station + "/2026 12/" + station + "_20261231_235956.wma")
                               .toStdString());
            const auto second =
                DecodeFile(FDir->filePath(station + "/2027 01/" + station + "_20270101_000000.wma")
                               .toStdString());
            QCOMPARE(first.Rate, e.Rate);
            QCOMPARE(second.Rate, e.Rate);
            // Decoded one after the other the files leave no hole: together they are as long
            // as what was captured (each file's last frame is padded by the codec).
            const double total = first.Seconds() + second.Seconds();
            const double recorded = double(captured[size_t(e.Deck)]) / e.Rate;
            const double padding = 2.0 * TDeckRecorder::FrameLength(e.Rate) / e.Rate;
            QVERIFY2(total >= recorded - 0.05 && total <= recorded + padding + 0.05,
                     qPrintable(QString("%1: %2 s decoded, %3 s recorded")
                                    .arg(station)
                                    .arg(total)
                                    .arg(recorded)));
            for (const TDecoded *d : {&first, &second}) {
                QVERIFY2(Db(ToneAmplitude(d->Samples[0], e.Rate, e.Hz, 0.3)) > -20,
                         qPrintable(station));
                // Each station's files hold only its own tone.
                QVERIFY2(Db(ToneAmplitude(d->Samples[0], e.Rate, e.OtherHz, 0.3)) < -40,
                         qPrintable(station));
            }
        }
        // The change of files fell on the mark, although this thread was busy across it.
        for (size_t i = 0; i < crossings.size(); ++i) {
            const auto &x = crossings[i];
            QVERIFY(x.Sample > 0);
            const int rate = i == 2 ? 22050 : 44100;
            const double error =
                double(x.AnchorNs + x.Sample * 1000000000LL / rate - x.MarkNs) / 1e9;
            QVERIFY2(std::abs(error) <= 0.020,
                     qPrintable(QString("deck %1: %2 s off the mark").arg(i).arg(error)));
        }
    }

    void windowEndsAtTheMarkWithoutAShortFile() {
        TTonePlayer a("gv_a", 440, 0.25, 1000, 0.5);
        TOffsetClock clock(QDateTime(QDate(2026, 5, 17), QTime(18, 59, 57)));
        auto deck = Deck(0,
                         "Min/Hora=4\nInicio=6\nFin=18\nEstaci\xf3n1=XH111\nDispositivo=" +
                             QByteArray::number(DeviceNumber("gv_a.monitor")) + "\n",
                         clock);
        deck->TimerTimer();
        QVERIFY(deck->FGrabando);
        QTest::qWait(1000);
        BlockUntil(clock, QDateTime(QDate(2026, 5, 17), QTime(19, 0, 1)));
        QTRY_VERIFY(!deck->FGrabando);
        QCOMPARE(Files(FDir->path()), QStringList{"XH111/2026 05/XH111_20260517_185957.wma"});
    }

    void aFolderInTheWayIsReportedAndRetried() {
        TTonePlayer a("gv_a", 440, 0.25, 1000, 0.5);
        TOffsetClock clock(QDateTime(QDate(2026, 5, 17), QTime(10, 0, 0)));
        // The station's folder exists as a file.
        QFile blocker(FDir->filePath("XH111"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        auto deck = Deck(0,
                         "Estaci\xf3n1=XH111\nDispositivo=" +
                             QByteArray::number(DeviceNumber("gv_a.monitor")) + "\n",
                         clock);
        deck->TimerTimer();
        QVERIFY(deck->FGrabando);
        QVERIFY(!deck->Recorder()->Running());
        QVERIFY2(deck->lblArchivo1->text().startsWith("No se puede crear la carpeta"),
                 qPrintable(deck->lblArchivo1->text()));
        // Still in the way a moment later: no new attempt before ten seconds.
        QFile::remove(blocker.fileName());
        clock.Shift(5000);
        deck->TimerTimer();
        QVERIFY(!deck->Recorder()->Running());
        clock.Shift(5000);
        deck->TimerTimer();
        QVERIFY(deck->Recorder()->Running());
        QCOMPARE(deck->lblArchivo1->text(),
                 QString("XH111_20261517_100010.wma").replace("20261517", "20260517"));
        deck->chkDesactivar->setChecked(true);
    }

    void aVanishingDeviceIsReportedAndRetried() {
        QVERIFY(LoadSink("gv_tmp"));
        std::unique_ptr<TTonePlayer> tone =
            std::make_unique<TTonePlayer>("gv_tmp", 440, 0.3, 440, 0.3);
        TOffsetClock clock(QDateTime(QDate(2026, 5, 17), QTime(10, 0, 0)));
        auto deck = Deck(0,
                         "Estaci\xf3n1=XH111\nEstereo=1\nDispositivo=" +
                             QByteArray::number(DeviceNumber("gv_tmp.monitor")) + "\n",
                         clock);
        deck->TimerTimer();
        QVERIFY(deck->Recorder()->Running());
        QTest::qWait(3500); // a new capture of a monitor starts delivering after a while
        tone.reset();
        QVERIFY(UnloadSink("gv_tmp"));
        QTRY_VERIFY_WITH_TIMEOUT((deck->TimerTimer(), !deck->Recorder()->Running()), 5000);
        QVERIFY2(deck->lblArchivo1->text().startsWith("Sin audio"),
                 qPrintable(deck->lblArchivo1->text()));
        // What was recorded before stays decodable.
        const QStringList files = Files(FDir->path());
        QCOMPARE(files.size(), 1);
        QVERIFY(DecodeFile(FDir->filePath(files.first()).toStdString()).Seconds() > 1.0);
        // The device comes back (elsewhere in the list): the deck finds it again by itself.
        QVERIFY(LoadSink("gv_tmp"));
        clock.Shift(11000);
        deck->TimerTimer();
        QVERIFY2(deck->Recorder()->Running(), qPrintable(deck->lblArchivo1->text()));
        deck->chkDesactivar->setChecked(true);
        QVERIFY(UnloadSink("gv_tmp"));
    }

    void aFullDiskIsReportedAndRecordingResumes() {
        QTemporaryDir mountPoint;
        const QByteArray target = QFile::encodeName(mountPoint.path());
        if (::mount("tmpfs", target.constData(), "tmpfs", 0, "size=160k") != 0)
            QSKIP("no permission to mount a small file system here");
        // Most of the space is taken by a file that the engineer will delete.
        QFile filler(mountPoint.filePath("relleno"));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        filler.write(QByteArray(100 * 1024, 'x'));
        filler.close();
        TTonePlayer a("gv_a", 440, 0.25, 1000, 0.5);
        TOffsetClock clock(QDateTime(QDate(2026, 5, 17), QTime(10, 0, 0)));
        auto deck = Deck(0,
                         "Estaci\xf3n1=XH111\nEstereo=1\nDispositivo=" +
                             QByteArray::number(DeviceNumber("gv_a.monitor")) + "\n",
                         clock, mountPoint.path());
        deck->TimerTimer();
        QVERIFY(deck->Recorder()->Running());
        // 320000 b/s fills the remaining 60 KiB within a few seconds.
        QTRY_VERIFY_WITH_TIMEOUT((deck->TimerTimer(), !deck->Recorder()->Running()), 15000);
        QVERIFY2(deck->lblArchivo1->text().startsWith("No se puede escribir"),
                 qPrintable(deck->lblArchivo1->text()));
        const QString first = mountPoint.filePath("XH111/2026 05/XH111_20260517_100000.wma");
        QVERIFY(DecodeFile(first.toStdString()).Seconds() > 0.5);
        QFile::remove(filler.fileName());
        clock.Shift(11000);
        deck->TimerTimer();
        QVERIFY2(deck->Recorder()->Running(), qPrintable(deck->lblArchivo1->text()));
        deck->chkDesactivar->setChecked(true);
        deck.reset();
        ::umount2(target.constData(), MNT_DETACH);
    }

    void aReadOnlyFolderIsReported() {
        QTemporaryDir mountPoint;
        const QByteArray target = QFile::encodeName(mountPoint.path());
        if (::mount("tmpfs", target.constData(), "tmpfs", MS_RDONLY, "size=64k") != 0)
            QSKIP("no permission to mount a read-only file system here");
        TOffsetClock clock(QDateTime(QDate(2026, 5, 17), QTime(10, 0, 0)));
        auto deck = Deck(0,
                         "Estaci\xf3n1=XH111\nDispositivo=" +
                             QByteArray::number(DeviceNumber("gv_a.monitor")) + "\n",
                         clock, mountPoint.path());
        deck->TimerTimer();
        QVERIFY(deck->FGrabando);
        QVERIFY(!deck->Recorder()->Running());
        QVERIFY2(deck->lblArchivo1->text().startsWith("No se puede crear la carpeta"),
                 qPrintable(deck->lblArchivo1->text()));
        deck->chkDesactivar->setChecked(true);
        deck.reset();
        ::umount2(target.constData(), MNT_DETACH);
    }

    void sameStationTwiceIsIncomplete() {
        TOffsetClock clock(QDateTime(QDate(2026, 5, 17), QTime(10, 0, 0)));
        auto deck = Deck(0, "Separar=1\nEstaci\xf3n1=XH111\nEstaci\xf3n2=xh111\n", clock);
        FDismisser.Texts.clear();
        deck->TimerTimer();
        QCOMPARE(FDismisser.Texts, QStringList{"La configuración no está completa."});
        QVERIFY(!deck->FGrabando);
        QVERIFY(deck->chkDesactivar->isChecked());
        QCOMPARE(deck->lblArchivo1->text(), QString("Las dos estaciones tienen el mismo nombre"));
        QVERIFY(Files(FDir->path()).isEmpty());
    }
};

QTEST_MAIN(TestRecording)
#include "tst_recording.moc"
