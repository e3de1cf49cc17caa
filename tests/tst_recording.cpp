#include "AudioDecoder.h"
#include "AudioLib.h"
#include "AudioTestUtil.h"
#include "CoolPanel.h"
#include "Deck1Frm.h"
#include "DeckRecorder.h"
#include "Exporter.h"
#include "IniFile.h"
#include "Lamp.h"
#include "ModalDismisser.h"
#include "OrvLevel.h"
#include "ProgramLog.h"
#include "PulseTestUtil.h"
#include "RecordingSpan.h"
#include "Seal.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <sys/mount.h>

#include <memory>
#include <thread>

namespace {

QStringList Files(const QString &root) {
    QStringList files;
    QDirIterator it(root, {"*.wma", "*.mp3", "*.opus", "*.flac"}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(root).relativeFilePath(it.next());
    files.sort();
    return files;
}

// The settings line that records the sink's monitor.
QByteArray On(const char *sink) {
    return "Dispositivo=" + QByteArray::number(DeviceNumber(QString(sink) + ".monitor")) + "\n";
}

// Sets the clock to at now: the time taken to build the decks (a loaded machine can take seconds)
// is not the time to the mark.
void SetNow(TOffsetClock &clock, const QDateTime &at) {
    clock.Shift(clock.Now().msecsTo(at));
}

// Blocks this (the user-interface) thread, handling no event at all, until the clock passes t.
void BlockUntil(const TClock &clock, const QDateTime &t) {
    while (clock.Now() < t)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Two chirps 16 s apart in a signal of 26 s, at 6 s and 22 s, both channels.
std::vector<std::int16_t> TwoBursts() {
    const int in = TSignalPlayer::Rate;
    std::vector<std::int16_t> signal(size_t(in) * 26 * 2, 0);
    for (const double at : {6.0, 22.0}) {
        const size_t start = size_t(at * in);
        const int length = in / 50;
        for (int i = 0; i < length; ++i) {
            const double envelope = std::sin(M_PI * i / length);
            const double phase = 2 * M_PI * (500.0 + 8.0 * i) * i / in; // a chirp
            const auto v = std::int16_t(20000 * envelope * std::sin(phase));
            signal[(start + size_t(i)) * 2] = signal[(start + size_t(i)) * 2 + 1] = v;
        }
    }
    return signal;
}

// The loudest sample of [from, to).
size_t Loudest(const std::vector<float> &x, size_t from, size_t to) {
    size_t at = from;
    for (size_t i = from; i < to; ++i)
        if (std::abs(x[i]) > std::abs(x[at]))
            at = i;
    return at;
}

// The lag, within 300 samples of expected, at which the 2000 samples around a match best.
std::int64_t BestLag(const std::vector<float> &x, size_t a, std::int64_t expected) {
    std::int64_t best = 0;
    double bestScore = -1;
    for (std::int64_t lag = expected - 300; lag <= expected + 300; ++lag) {
        double score = 0;
        for (size_t i = a - 1000; i < a + 1000; ++i)
            score += double(x[i]) * double(x[size_t(std::int64_t(i) + lag)]);
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

// Channel 0 of a file as the player reads it.
std::vector<float> ReadChannel(const QString &path) {
    std::vector<float> out;
    auto decoder = TAudioDecoder::Open(path.toStdString(), false);
    if (!decoder)
        return out;
    std::vector<std::int16_t> block(size_t(4096) * size_t(decoder->Channels()));
    while (const size_t got = decoder->Read(block.data(), 4096))
        for (size_t i = 0; i < got; ++i)
            out.push_back(float(block[i * size_t(decoder->Channels())]) / 32768.0f);
    return out;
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
        TOffsetClock clock(QDateTime(QDate(2026, 12, 31), QTime(23, 59, 55, 500)));
        const QByteArray common = "Min/Hora=0\nInicio=0\nFin=23\n";
        auto split =
            Deck(0, common + "Separar=1\nEstaci\xf3n1=IZQ\nEstaci\xf3n2=DER\n" + On("gv_a"), clock);
        auto stereo = Deck(1, common + "Estereo=1\nEstaci\xf3n1=EST\n" + On("gv_b"), clock);
        auto mono = Deck(2, common + "Estaci\xf3n1=MONO\nMuestreo=1\n" + On("gv_c"), clock);
        SetNow(clock, QDateTime(QDate(2026, 12, 31), QTime(23, 59, 55, 500)));
        for (TfrmDeck1 *d : {split.get(), stereo.get(), mono.get()}) {
            d->TimerTimer();
            QVERIFY2(d->FGrabando && d->Recorder()->Running(), qPrintable(d->lblArchivo1->text()));
        }
        // The decks learn when their first samples were taken (a capture of a monitor may begin
        // delivering a moment late), at their next poll.
        QTRY_VERIFY(split->Recorder()->Engine().SamplesCaptured() > 0 &&
                    stereo->Recorder()->Engine().SamplesCaptured() > 0 &&
                    mono->Recorder()->Engine().SamplesCaptured() > 0);
        QTest::qWait(700);
        // A first file is named after its first sample: a capture that began delivering a
        // second late has been renamed.
        QStringList first; // "31_23595x.wma" of IZQ, DER, EST, MONO
        for (const QString &name : {split->lblArchivo1->text(), split->lblArchivo2->text(),
                                    stereo->lblArchivo1->text(), mono->lblArchivo1->text()}) {
            QVERIFY2(
                QRegularExpression("^[A-Z]+_20261231_23595[5-9]\\.wma$").match(name).hasMatch(),
                qPrintable(name));
            first << name.right(13);
        }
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
            QCOMPARE(d->lblArchivo1->text(), QString("Desactivada"));
            QCOMPARE(d->LevelL->Level(), qint16(-50));
            captured.push_back(d->Recorder()->SamplesCaptured());
        }

        QCOMPARE(
            Files(FDir->path()),
            (QStringList{"DER/2026 12/DER_202612" + first[1], "DER/2027 01/DER_20270101_000000.wma",
                         "EST/2026 12/EST_202612" + first[2], "EST/2027 01/EST_20270101_000000.wma",
                         "IZQ/2026 12/IZQ_202612" + first[0], "IZQ/2027 01/IZQ_20270101_000000.wma",
                         "MONO/2026 12/MONO_202612" + first[3],
                         "MONO/2027 01/MONO_20270101_000000.wma"}));

        struct TExpect {
            const char *Station;
            int Deck;
            int Rate;
            double Hz;
            double OtherHz;
            int Name;
        };
        const TExpect expected[] = {{"IZQ", 0, 44100, 440, 1000, 0},
                                    {"DER", 0, 44100, 1000, 440, 1},
                                    {"EST", 1, 44100, 660, 1500, 2},
                                    {"MONO", 2, 22050, 880, 440, 3}};
        for (const TExpect &e : expected) {
            const QString station = e.Station;
            const auto firstFile = DecodeFile(
                FDir->filePath(station + "/2026 12/" + station + "_202612" + first[e.Name])
                    .toStdString());
            const auto second =
                DecodeFile(FDir->filePath(station + "/2027 01/" + station + "_20270101_000000.wma")
                               .toStdString());
            QCOMPARE(firstFile.Rate, e.Rate);
            QCOMPARE(second.Rate, e.Rate);
            // Decoded one after the other the files leave no hole: together they are as long
            // as what was captured (each file's last frame is padded by the codec).
            const double total = firstFile.Seconds() + second.Seconds();
            const double recorded = double(captured[size_t(e.Deck)]) / e.Rate;
            const double padding = 2.0 * TDeckRecorder::FrameLength(e.Rate) / e.Rate;
            QVERIFY2(total >= recorded - 0.05 && total <= recorded + padding + 0.05,
                     qPrintable(QString("%1: %2 s decoded, %3 s recorded")
                                    .arg(station)
                                    .arg(total)
                                    .arg(recorded)));
            for (const TDecoded *d : {&firstFile, &second}) {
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
            // Changes of files fall on the codec's frame grid: half a frame more at most.
            QVERIFY2(std::abs(error) <= 0.020 + 1024.0 / rate,
                     qPrintable(QString("deck %1: %2 s off the mark").arg(i).arg(error)));
        }
    }

    void windowEndsAtTheMarkWithoutAShortFile() {
        TTonePlayer a("gv_a", 440, 0.25, 1000, 0.5);
        TOffsetClock clock(QDateTime(QDate(2026, 5, 17), QTime(18, 59, 55)));
        auto deck =
            Deck(0, "Min/Hora=4\nInicio=6\nFin=18\nEstaci\xf3n1=XH111\n" + On("gv_a"), clock);
        SetNow(clock, QDateTime(QDate(2026, 5, 17), QTime(18, 59, 55)));
        deck->TimerTimer();
        QVERIFY(deck->FGrabando);
        QTest::qWait(1000);
        BlockUntil(clock, QDateTime(QDate(2026, 5, 17), QTime(19, 0, 1)));
        QTRY_VERIFY(!deck->FGrabando);
        const QStringList files = Files(FDir->path());
        QCOMPARE(files.size(), 1);
        // Named after its first sample: the capture may begin delivering a moment late.
        QVERIFY2(QRegularExpression("^XH111/2026 05/XH111_20260517_18595[5-9]\\.wma$")
                     .match(files.first())
                     .hasMatch(),
                 qPrintable(files.first()));
    }

    // What a killed program left is put right at the next start, before recording: the
    // unfinished file of the last days is completed with the same audio, the next period's file
    // that never got audio is removed; older files and files of other names are not touched.
    void aKilledRunIsCompletedAtTheNextStart() {
        TTonePlayer a("gv_a", 440, 0.25, 1000, 0.5);
        const QString log = FDir->filePath("guardavoz.log");
        SetProgramLogFile(log);
        const QString month = FDir->filePath("XH111/2026 05/");
        QVERIFY(QDir().mkpath(month));
        const QString killed = month + "XH111_20260517_095000.wma";
        const QString next = month + "XH111_20260517_095500.wma";
        const QString old = month + "XH111_20260512_095000.wma";
        const QString other = month + "notas.wma";
        for (const QString &path : {killed, next, old, other})
            QVERIFY(MakeKilledRecording(WMA_WRITER_FIXTURE, path.toStdString(),
                                        path == killed ? 1.0 : 0.3));
        QVERIFY(CutToHeader(next.toStdString()));
        auto bytes = [](const QString &path) {
            QFile f(path);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        const QByteArray oldBytes = bytes(old), otherBytes = bytes(other);
        const TDecoded before = DecodeFile(killed.toStdString());
        QCOMPARE(before.HeaderSeconds, 0.0);

        TOffsetClock clock(QDateTime(QDate(2026, 5, 17), QTime(10, 0, 0)));
        auto deck = Deck(0, "Estaci\xf3n1=XH111\n" + On("gv_a"), clock);
        deck->TimerTimer();
        // Recording at once; the repair goes on beside it.
        QVERIFY(deck->Recorder()->Running());
        QTRY_VERIFY_WITH_TIMEOUT(deck->Recorder()->RepairDone(), 20000);
        deck->TimerTimer(); // its lines reach the log
        const TDecoded after = DecodeFile(killed.toStdString());
        QCOMPARE(after.Frames(), before.Frames());
        QVERIFY(after.HeaderSeconds > 0.5);
        QVERIFY(!QFile::exists(next));
        QCOMPARE(bytes(old), oldBytes);
        QCOMPARE(bytes(other), otherBytes);
        deck->chkDesactivar->setChecked(true);
        SetProgramLogFile({});
        QFile text(log);
        QVERIFY(text.open(QIODevice::ReadOnly));
        const QString lines = QString::fromUtf8(text.readAll());
        QVERIFY(lines.contains("Grabación sin terminar completada: " + killed));
        QVERIFY(lines.contains("Archivo sin audio quitado: " + next));
    }

    // "Días a guardar" deletes the deck's own recordings older than the days set (while each
    // station keeps that many later days of recordings), and the month
    // folder they leave empty; foreign files, other extensions, names that do not parse, other
    // stations' folders and a link out of the recording folder are not touched.
    void keepsTheDaysSet() {
        TTonePlayer a("gv_a", 440, 0.25, 1000, 0.5);
        QTemporaryDir outside;
        auto put = [](const QString &path) {
            QDir().mkpath(QFileInfo(path).path());
            QFile f(path);
            return f.open(QIODevice::WriteOnly) && f.write(QByteArray(1000, 'a')) == 1000;
        };
        const QString root = FDir->path() + "/";
        const QStringList expired = {
            "IZQ/2026 03/IZQ_20260307_100000.wma", "IZQ/2026 03/IZQ_20260316_095500.wma",
            "DER/2026 04/DER_20260416_095500b.wma", "DER/2026 04/DER_20260416_100000.opus"};
        // Both stations recorded on each of the last 30 days: what is older may go.
        QStringList days;
        for (int day = 1; day <= 30; ++day) {
            const QDate date = QDate(2026, 5, 17).addDays(-day);
            for (const char *station : {"IZQ", "DER"})
                days << QStringLiteral("%1/%2/%1_%3_120000.wma")
                            .arg(station, date.toString("yyyy MM"), date.toString("yyyyMMdd"));
        }
        const QStringList kept = {
            "IZQ/2026 05/IZQ_20260507_100000.wma", "DER/2026 04/DER_notas.wma",
            "DER/2026 04/DER_20260416_095500.wav", "DER/2026 04/DER_2026_0416.wma",
            "OTRA/2026 04/OTRA_20260407_100000.wma"};
        for (const QString &name : expired + kept + days)
            QVERIFY(put(root + name));
        QVERIFY(put(outside.filePath("IZQ_20260201_100000.wma")));
        QVERIFY(QFile::link(outside.path(), root + "IZQ/2026 02"));
        // An expired recording that cannot be deleted (its month folder read-only, met before the
        // station's other months): named in the pass's line, and the pass goes on.
        const QString stuck = root + "DER/2026 03/DER_20260301_100000.wma";
        QVERIFY(put(stuck));
        const QByteArray stuckFolder = QFile::encodeName(QFileInfo(stuck).path());
        const bool readOnly = ::mount(stuckFolder.constData(), stuckFolder.constData(), nullptr,
                                      MS_BIND, nullptr) == 0 &&
                              ::mount(nullptr, stuckFolder.constData(), nullptr,
                                      MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
        const auto unmount = qScopeGuard([&] { ::umount2(stuckFolder.constData(), MNT_DETACH); });

        TOffsetClock clock(QDateTime(QDate(2026, 5, 17), QTime(10, 0, 0)));
        auto deck =
            Deck(0, "Separar=1\nEstaci\xf3n1=IZQ\nEstaci\xf3n2=DER\nDiasGuardar=30\n" + On("gv_a"),
                 clock);
        QCOMPARE(deck->edDiasGuardar->value(), 30);
        QSignalSpy done(deck.get(), &TfrmDeck1::PurgaTerminada);
        QSignalSpy ahead(deck.get(), &TfrmDeck1::RelojAdelantado);
        deck->TimerTimer();
        QVERIFY(deck->Recorder()->Running());
        QVERIFY(done.wait(10000));
        const QString line = done.first().first().toString();
        QVERIFY2(line.startsWith(
                     QStringLiteral("Días a guardar: %1 archivos borrados").arg(readOnly ? 4 : 5)),
                 qPrintable(line));
        QVERIFY2(line.contains("la más antigua que queda: DER_20260301_100000.wma") == readOnly &&
                     line.contains("no se pudo borrar " + stuck) == readOnly,
                 qPrintable(line));
        QCOMPARE(QFile::exists(stuck), readOnly);
        for (const QString &name : expired)
            QVERIFY2(!QFile::exists(root + name), qPrintable(name));
        for (const QString &name : kept + days)
            QVERIFY2(QFile::exists(root + name), qPrintable(name));
        QVERIFY(!QFileInfo::exists(root + "IZQ/2026 03"));
        QVERIFY(QFile::exists(outside.filePath("IZQ_20260201_100000.wma")));
        QCOMPARE(ahead.count(), 0);
        // Not again before an hour has passed; then again.
        deck->TimerTimer();
        QVERIFY(!done.wait(300));
        clock.Shift(3601 * 1000);
        deck->TimerTimer();
        QVERIFY(done.wait(10000));
        deck->chkDesactivar->setChecked(true);
        // A hand-edited value out of range keeps everything.
        auto odd = Deck(1, "Estaci\xf3n1=XE\nDiasGuardar=-1\n", clock);
        QCOMPARE(odd->edDiasGuardar->value(), 0);
    }

    // A hand-edited settings file with CR CR LF line ends reads as it should; closing a deck
    // whose settings cannot be written logs that and closes, and frees only its own capture:
    // the other deck goes on recording.
    void closingADeckNeverWaitsOrTouchesAnother() {
        TTonePlayer a("gv_a", 440, 0.25, 1000, 0.5);
        TTonePlayer b("gv_b", 660, 0.3, 1500, 0.3);
        const QString log = FDir->filePath("guardavoz.log");
        SetProgramLogFile(log);
        TOffsetClock clock(QDateTime(QDate(2026, 5, 17), QTime(10, 0, 0)));
        QDir(FDir->path()).mkdir("conf");
        const QString ini = FDir->filePath("conf/Conf0.ini");
        QFile f(ini);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[CONFIG]\r\r\nRuta=" + QFile::encodeName(FDir->path()) +
                "\r\r\nEstaci\xf3n1=XH111\r\r\n" + On("gv_a").replace("\n", "\r\r\n"));
        f.close();
        auto first = std::make_unique<TfrmDeck1>(nullptr, 0, ini, &clock);
        QCOMPARE(first->edRuta->text(), FDir->path());
        auto second = Deck(1, "Estaci\xf3n1=XE222\n" + On("gv_b"), clock);
        first->TimerTimer();
        second->TimerTimer();
        QVERIFY(first->Recorder()->Running() && second->Recorder()->Running());
        QTRY_VERIFY(second->Recorder()->Engine().SamplesCaptured() > 0);
        QVERIFY(QDir(FDir->filePath("conf")).removeRecursively());
        FDismisser.Texts.clear();
        first->close();
        first.reset();
        QCOMPARE(FDismisser.Texts, QStringList());
        const std::int64_t before = second->Recorder()->Engine().SamplesCaptured();
        QCOMPARE(ChannelIsActive(second->Recorder()->Capture()), ACTIVE_PLAYING);
        QTRY_VERIFY(second->Recorder()->Engine().SamplesCaptured() > before + 4410);
        second->chkDesactivar->setChecked(true);
        SetProgramLogFile({});
        QFile text(log);
        QVERIFY(text.open(QIODevice::ReadOnly));
        QVERIFY(text.readAll().contains("Cabina 1: no se pudo guardar la configuraci"));
    }

    void aFolderInTheWayIsReportedAndRetried() {
        TTonePlayer a("gv_a", 440, 0.25, 1000, 0.5);
        TOffsetClock clock(QDateTime(QDate(2026, 5, 17), QTime(10, 0, 0)));
        // The station's folder exists as a file.
        QFile blocker(FDir->filePath("XH111"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        auto deck = Deck(0, "Estaci\xf3n1=XH111\n" + On("gv_a"), clock);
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
        // Named after the moment it started: ten seconds on, and however long this machine took.
        QVERIFY2(QRegularExpression("^XH111_20260517_1000([1-5][0-9])\\.wma$")
                     .match(deck->lblArchivo1->text())
                     .hasMatch(),
                 qPrintable(deck->lblArchivo1->text()));
        deck->chkDesactivar->setChecked(true);
    }

    // A recording folder that is missing (a disk that is not mounted) is never made: the deck
    // says so, logs it once, tries again every 10 s and records once the folder is there. A
    // minute of it is told once (for a mail), and so is the recovery.
    void aMissingRecordingFolderIsAwaited() {
        TTonePlayer a("gv_a", 440, 0.25, 1000, 0.5);
        const QString log = FDir->filePath("guardavoz.log");
        SetProgramLogFile(log);
        TOffsetClock clock(QDateTime(QDate(2026, 5, 17), QTime(10, 0, 0)));
        const QString disk = FDir->filePath("media/disco/grab");
        auto deck = Deck(0, "Estaci\xf3n1=XH111\n" + On("gv_a"), clock, disk);
        QSignalSpy trouble(deck.get(), &TfrmDeck1::Falla);
        QSignalSpy recovered(deck.get(), &TfrmDeck1::GrabandoDeNuevo);
        for (int attempt = 0; attempt < 7; ++attempt) {
            deck->TimerTimer();
            QVERIFY(deck->FGrabando);
            QVERIFY(!deck->Recorder()->Running());
            QCOMPARE(deck->lblArchivo1->text(), QString("La carpeta de grabación no existe"));
            QCOMPARE(trouble.size(), attempt < 6 ? 0 : 1); // told after a minute, once
            clock.Shift(11000);
        }
        QCOMPARE(trouble.first().at(0).toString(), QString("XH111"));
        QCOMPARE(trouble.first().at(1).toString(), QString("La carpeta de grabación no existe"));
        QVERIFY(!QFileInfo::exists(FDir->filePath("media")));
        QVERIFY(QDir().mkpath(disk));
        deck->TimerTimer();
        QVERIFY2(deck->Recorder()->Running(), qPrintable(deck->lblArchivo1->text()));
        // Recording again once its audio reaches the disk.
        QTRY_VERIFY_WITH_TIMEOUT((deck->TimerTimer(), recovered.size() == 1), 10000);
        QCOMPARE(trouble.size(), 1);
        QVERIFY2(QRegularExpression("^XH111_20260517_1001[1-5][0-9]\\.wma$")
                     .match(deck->lblArchivo1->text())
                     .hasMatch(),
                 qPrintable(deck->lblArchivo1->text()));
        deck->chkDesactivar->setChecked(true);
        SetProgramLogFile({});
        QFile file(log);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        QCOMPARE(text.count("La carpeta de grabación no existe (XH111)"), 1);
        QCOMPARE(text.count("Grabando de nuevo (XH111)"), 1);
    }

    // Health at a glance: each station's lamp is red while the deck wants to record and cannot
    // (its problem in red, whole, wrapped), green while it records (with the time into the file
    // and the hours the disk still holds at its rate), grey when it is off. Read off the pixels.
    void healthAtAGlance() {
        TTonePlayer a("gv_a", 440, 0.25, 1000, 0.5);
        TOffsetClock clock(QDateTime(QDate(2026, 5, 17), QTime(10, 0, 0)));
        const QString disk = FDir->filePath("media/disco/grab");
        auto deck = Deck(0, "Separar=1\nEstaci\xf3n1=XH111\nEstaci\xf3n2=XE222\n" + On("gv_a"),
                         clock, disk);
        deck->show();
        QVERIFY(QTest::qWaitForWindowExposed(deck.get()));
        const auto lampsAre = [&](TLamp::TState state) {
            const QImage shot = deck->grab().toImage();
            for (TLamp *lamp : {deck->lampEstacion1, deck->lampEstacion2}) {
                const QPoint centre = lamp->geometry().center() + deck->pnlArchivo->pos();
                if (lamp->State() != state || shot.pixelColor(centre) != TLamp::ColorOf(state))
                    return false;
            }
            return true;
        };
        const auto saveShot = [&](const char *name) {
            if (qEnvironmentVariableIsSet("GUARDAVOZ_SHOTS"))
                deck->grab().save(qEnvironmentVariable("GUARDAVOZ_SHOTS") + "/" + name);
        };
        QVERIFY(lampsAre(TLamp::lsOff) || deck->FGrabando); // the first check runs on showing
        deck->TimerTimer();
        QVERIFY(deck->FGrabando && !deck->Recorder()->Running());
        QVERIFY(lampsAre(TLamp::lsRed));
        for (QLabel *label : {deck->lblArchivo1, deck->lblArchivo2}) {
            QCOMPARE(label->text(), QString("La carpeta de grabación no existe"));
            QCOMPARE(label->toolTip(), label->text());
            QCOMPARE(label->palette().color(QPalette::WindowText), QColor(200, 0, 0));
            // The whole text shows: on two lines if it takes them, never cut.
            QVERIFY(label->heightForWidth(label->width()) <= label->height());
        }
        QVERIFY(deck->lblTiempo->text().isEmpty());
        saveShot("deck-failing.png");

        QVERIFY(QDir().mkpath(disk));
        clock.Shift(11000);
        deck->TimerTimer();
        QVERIFY2(deck->Recorder()->Running(), qPrintable(deck->lblArchivo1->text()));
        QVERIFY(lampsAre(TLamp::lsGreen));
        QCOMPARE(deck->lblArchivo1->palette().color(QPalette::WindowText), QColor(Qt::black));
        QVERIFY(deck->lblArchivo2->text().startsWith("XE222_"));
        QTRY_VERIFY_WITH_TIMEOUT(deck->lblTiempo->text().startsWith("Tiempo: 0:0") &&
                                     deck->lblTiempo->text() >= "Tiempo: 0:02",
                                 8000);
        // Two mono files at the deck's rate.
        const qint64 perSecond = deck->cmbBitsSeg->currentText().toLongLong() / 8 * 2;
        const qint64 hours = QStorageInfo(disk).bytesAvailable() / perSecond / 3600;
        const QRegularExpressionMatch shown =
            QRegularExpression("^Disco: (\\d+) h$").match(deck->lblDisco->text());
        QVERIFY2(shown.hasMatch(), qPrintable(deck->lblDisco->text()));
        QVERIFY(std::abs(shown.captured(1).toLongLong() - hours) <= 1);
        saveShot("deck-recording.png");

        deck->chkDesactivar->setChecked(true);
        QVERIFY(lampsAre(TLamp::lsOff));
        QVERIFY(deck->lblTiempo->text().isEmpty() && deck->lblDisco->text().isEmpty());
    }

    // A problem with a name too long for its place (a USB card's device name) is broken inside
    // the name over two lines, never cut without a sign; the tip holds all of it.
    void aLongProblemShowsWhole() {
        TOffsetClock clock(QDateTime(QDate(2026, 5, 17), QTime(10, 0, 0)));
        const QString device = "alsa_input.usb-Focusrite_Scarlett_2i2_USB_Y8XB3KM0123456-00."
                               "analog-stereo";
        auto deck =
            Deck(0, "Estaci\xf3n1=XH111\nDispositivoNombre=" + device.toUtf8() + "\n", clock);
        deck->TimerTimer();
        QLabel *label = deck->lblArchivo1;
        QCOMPARE(label->toolTip(), "Esperando el dispositivo " + device);
        const QStringList lines = label->text().split('\n');
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0], QString("Esperando el dispositivo"));
        QVERIFY(lines[1].startsWith("alsa_input.usb-") && lines[1].endsWith("…"));
        for (const QString &line : lines)
            QVERIFY(label->fontMetrics().horizontalAdvance(line) <= label->width());
        deck->chkDesactivar->setChecked(true);
    }

    void aVanishingDeviceIsReportedAndRetried() {
        QVERIFY(LoadSink("gv_tmp"));
        std::unique_ptr<TTonePlayer> tone =
            std::make_unique<TTonePlayer>("gv_tmp", 440, 0.3, 440, 0.3);
        TOffsetClock clock(QDateTime(QDate(2026, 5, 17), QTime(10, 0, 0)));
        auto deck = Deck(0, "Estaci\xf3n1=XH111\nEstereo=1\n" + On("gv_tmp"), clock);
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
        // Awaited, it is named as the server names it, beside the description it shares with
        // every other null output's monitor.
        clock.Shift(11000);
        deck->TimerTimer();
        QCOMPARE(deck->lblArchivo1->toolTip(),
                 QString("Esperando el dispositivo Monitor of Null Output (gv_tmp.monitor)"));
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
        const QString log = FDir->filePath("guardavoz.log");
        SetProgramLogFile(log);
        TTonePlayer a("gv_a", 440, 0.25, 1000, 0.5);
        TOffsetClock clock(QDateTime(QDate(2026, 5, 17), QTime(10, 0, 0)));
        auto deck = Deck(0, "Estaci\xf3n1=XH111\nEstereo=1\nBitsSegundo=320000\n" + On("gv_a"),
                         clock, mountPoint.path());
        deck->TimerTimer();
        QVERIFY(deck->Recorder()->Running());
        // 320000 b/s fills the remaining 60 KiB within a few seconds.
        QTRY_VERIFY_WITH_TIMEOUT((deck->TimerTimer(), !deck->Recorder()->Running()), 15000);
        QVERIFY2(deck->lblArchivo1->text().startsWith("No se puede escribir"),
                 qPrintable(deck->lblArchivo1->text()));
        const QStringList written = Files(mountPoint.path());
        QCOMPARE(written.size(), 1);
        const QString first = mountPoint.filePath(written.first());
        QVERIFY(DecodeFile(first.toStdString()).Seconds() > 0.5);
        // What the failed writes left free is taken too: the disk is full to the last byte.
        QFile rest(mountPoint.filePath("resto"));
        QVERIFY(rest.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        while (rest.write(QByteArray(512, 'x')) > 0) {
        }
        rest.close();
        // A minute and more of retries on the full disk: each one's files are removed, nothing
        // counts as recording again, and the minute of trouble is told.
        QSignalSpy trouble(deck.get(), &TfrmDeck1::Falla);
        QSignalSpy recovered(deck.get(), &TfrmDeck1::GrabandoDeNuevo);
        for (int retry = 0; retry < 7; ++retry) {
            clock.Shift(11000);
            deck->TimerTimer();
            QTRY_VERIFY_WITH_TIMEOUT((deck->TimerTimer(), !deck->Recorder()->Running()), 15000);
            QCOMPARE(Files(mountPoint.path()).join(","), written.join(","));
        }
        QCOMPARE(trouble.size(), 1);
        QCOMPARE(recovered.size(), 0);
        QFile::remove(filler.fileName());
        QFile::remove(rest.fileName());
        clock.Shift(11000);
        deck->TimerTimer();
        QVERIFY2(deck->Recorder()->Running(), qPrintable(deck->lblArchivo1->text()));
        QTRY_VERIFY_WITH_TIMEOUT((deck->TimerTimer(), recovered.size() == 1), 10000);
        QVERIFY(deck->Recorder()->Recording());
        // The recording the full disk cut is completed and sealed while the deck records, not
        // left for the next start.
        QTRY_VERIFY_WITH_TIMEOUT(
            (deck->TimerTimer(),
             ReadRecordingSpan(first.toStdString()).Known && !Seal::SealedHash(first).isEmpty()),
            15000);
        deck->chkDesactivar->setChecked(true);
        deck.reset();
        ::umount2(target.constData(), MNT_DETACH);
        SetProgramLogFile({});
        QFile text(log);
        QVERIFY(text.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(text.readAll()).count("Grabando de nuevo (XH111)"), 1);
    }

    void aReadOnlyFolderIsReported() {
        QTemporaryDir mountPoint;
        const QByteArray target = QFile::encodeName(mountPoint.path());
        if (::mount("tmpfs", target.constData(), "tmpfs", MS_RDONLY, "size=64k") != 0)
            QSKIP("no permission to mount a read-only file system here");
        TOffsetClock clock(QDateTime(QDate(2026, 5, 17), QTime(10, 0, 0)));
        auto deck =
            Deck(0, "Estaci\xf3n1=XH111\nDiasGuardar=30\n" + On("gv_a"), clock, mountPoint.path());
        QSignalSpy purged(deck.get(), &TfrmDeck1::PurgaTerminada);
        deck->TimerTimer();
        QVERIFY(deck->FGrabando);
        QVERIFY(!deck->Recorder()->Running());
        QVERIFY2(deck->lblArchivo1->text().startsWith("No se puede crear la carpeta"),
                 qPrintable(deck->lblArchivo1->text()));
        // "Días a guardar" runs while the deck cannot record: that is when room is needed.
        QVERIFY(purged.wait(5000));
        deck->chkDesactivar->setChecked(true);
        deck.reset();
        ::umount2(target.constData(), MNT_DETACH);
    }

    // Two short bursts 16 s apart straddle a change of files. Each file states its own span;
    // decoded and joined by those spans, the two files place the bursts 16 s apart to the
    // sample. A file holds whole codec frames and one frame of silence after them, so that a
    // plain concatenation adds that frame and fades nothing.
    void joinsAreExactToTheSample() {
        // The mark comes 12 s after the start: the capture and the playback may each take a
        // couple of seconds to get going.
        const std::vector<std::int16_t> signal = TwoBursts();
        TOffsetClock clock(QDateTime(QDate(2026, 5, 17), QTime(10, 4, 48)));
        auto deck = Deck(0, "Min/Hora=0\nEstaci\xf3n1=XH111\n" + On("gv_c"), clock);
        SetNow(clock, QDateTime(QDate(2026, 5, 17), QTime(10, 4, 48)));
        deck->TimerTimer();
        QVERIFY(deck->Recorder()->Running());
        TSignalPlayer player("gv_c", signal);
        QVERIFY(player.Ok());
        QTest::qWait(27000);
        deck->chkDesactivar->setChecked(true);
        const QStringList files = Files(FDir->path());
        QCOMPARE(files.size(), 2);
        QCOMPARE(files.at(1), QString("XH111/2026 05/XH111_20260517_100500.wma"));
        std::vector<float> joined;
        std::vector<TRecordingSpan> spans;
        std::vector<size_t> decodedFrames;
        for (const QString &file : files) {
            const std::string path = FDir->filePath(file).toStdString();
            const TRecordingSpan span = ReadRecordingSpan(path);
            QVERIFY2(span.Known, qPrintable(file));
            const TDecoded d = DecodeFile(path);
            QCOMPARE(d.Rate, 44100);
            QVERIFY(d.Frames() >= size_t(span.Samples));
            joined.insert(joined.end(), d.Samples[0].begin(),
                          d.Samples[0].begin() + std::ptrdiff_t(span.Samples));
            spans.push_back(span);
            decodedFrames.push_back(d.Frames());
        }
        // The first file holds whole frames: exactly one frame of silence follows its own part.
        QCOMPARE(decodedFrames[0] - size_t(spans[0].Samples), size_t(2048));
        // The second file's first sample was taken where the first file's own part ends.
        const double gapMs =
            double(spans[1].FirstMs - spans[0].FirstMs) - double(spans[0].Samples) * 1000.0 / 44100;
        QVERIFY2(std::abs(gapMs) <= 5, qPrintable(QString::number(gapMs)));
        // Where the bursts are, roughly, then to the sample.
        const size_t split = size_t(spans[0].Samples);
        const size_t a = Loudest(joined, 0, split);
        const size_t b = Loudest(joined, split, joined.size());
        QVERIFY2(a > 2000 && a + 2000 < split && b + 2000 < joined.size(),
                 qPrintable(QString("%1 %2 %3").arg(a).arg(b).arg(split)));
        const std::int64_t expected = 16 * 44100;
        QVERIFY2(std::abs(std::int64_t(b - a) - expected) < 500,
                 qPrintable(QString::number(std::int64_t(b - a))));
        QCOMPARE(BestLag(joined, a, expected), expected);

        // A 20 s export across the join: exactly 20 s, the bursts 16 s apart within 1 ms.
        TExportRequest request;
        request.Station = "XH111";
        request.StationFolders = {FDir->filePath("XH111")};
        request.Start =
            QDateTime::fromMSecsSinceEpoch(spans[0].FirstMs + qint64(a) * 1000 / 44100 - 2000);
        request.Seconds = 20;
        request.Output = FDir->filePath("clip.wav");
        const TExportResult exported = ExportRange(request, clock.Now());
        QVERIFY2(exported.Ok, qPrintable(exported.Error));
        QVERIFY(exported.Gaps.isEmpty());
        const auto clip = ReadWav(request.Output.toStdString());
        QCOMPARE(clip.size(), size_t(882000));
        size_t c1 = 0, c2 = clip.size() / 2;
        for (size_t i = 0; i < clip.size(); ++i) {
            size_t &at = i < clip.size() / 2 ? c1 : c2;
            if (std::abs(clip[i]) > std::abs(clip[at]))
                at = i;
        }
        QVERIFY2(std::abs(std::int64_t(c2 - c1) - expected) <= 44,
                 qPrintable(QString::number(std::int64_t(c2 - c1) - expected)));
    }

    // A deck for each other format records the same two bursts across a change of files. Each
    // kind's files, decoded and joined by the spans they state, place the bursts 16 s apart to
    // the sample; a 20 s export across the join is exactly 882,000 samples, whether the export
    // is a WAV or a file of that kind. A writer of each kind killed the hour before left a file
    // that decodes; the deck's start completes it, with the same samples and its span.
    void otherFormatsJoinExactlyAndAreRepaired() {
        struct TKind {
            QByteArray Key;
            QString Station, Extension;
        };
        const std::vector<TKind> kinds = {
            {"MP3", "XMP3", "mp3"}, {"OPUS", "XOPUS", "opus"}, {"FLAC", "XFLAC", "flac"}};
        const QDateTime killedAt(QDate(2026, 5, 17), QTime(9, 50, 0));
        std::vector<QString> killed;
        std::vector<size_t> killedFrames;
        for (const TKind &kind : kinds) {
            const QString month = FDir->filePath(kind.Station + "/2026 05/");
            QVERIFY(QDir().mkpath(month));
            killed.push_back(month + kind.Station + "_20260517_095000." + kind.Extension);
            QVERIFY(MakeKilledRecording(WMA_WRITER_FIXTURE, killed.back().toStdString(), 1.0,
                                        killedAt.toMSecsSinceEpoch()));
            QVERIFY(!ReadRecordingSpan(killed.back().toStdString()).Known);
            killedFrames.push_back(ReadChannel(killed.back()).size());
            QVERIFY(killedFrames.back() > 44100);
        }

        const std::vector<std::int16_t> signal = TwoBursts();
        TOffsetClock clock(QDateTime(QDate(2026, 5, 17), QTime(10, 4, 48)));
        std::vector<std::unique_ptr<TfrmDeck1>> decks;
        for (size_t k = 0; k < kinds.size(); ++k)
            decks.push_back(Deck(int(k),
                                 "Min/Hora=0\nFormato=" + kinds[k].Key + "\nEstaci\xf3n1=" +
                                     kinds[k].Station.toLatin1() + "\n" + On("gv_c"),
                                 clock));
        SetNow(clock, QDateTime(QDate(2026, 5, 17), QTime(10, 4, 48)));
        for (auto &deck : decks) {
            deck->TimerTimer();
            QVERIFY(deck->Recorder()->Running());
        }
        TSignalPlayer player("gv_c", signal);
        QVERIFY(player.Ok());
        QTest::qWait(27000);
        for (auto &deck : decks) {
            QTRY_VERIFY_WITH_TIMEOUT(deck->Recorder()->RepairDone(), 20000);
            deck->chkDesactivar->setChecked(true);
        }

        const std::int64_t expected = 16 * 44100;
        for (size_t k = 0; k < kinds.size(); ++k) {
            const TKind &kind = kinds[k];
            const QString what = kind.Extension;
            // The killed file: complete now, the same samples, and the span they make.
            QCOMPARE(ReadChannel(killed[k]).size(), killedFrames[k]);
            const TRecordingSpan repaired = ReadRecordingSpan(killed[k].toStdString());
            QVERIFY2(repaired.Known, qPrintable(what));
            QCOMPARE(repaired.FirstMs, killedAt.toMSecsSinceEpoch());
            QCOMPARE(size_t(repaired.Samples), killedFrames[k]);
            QVERIFY2(DecodeFile(killed[k].toStdString()).HeaderSeconds > 0.5, qPrintable(what));

            QStringList files = Files(FDir->filePath(kind.Station));
            files.removeIf([](const QString &f) { return f.contains("_095000."); });
            QCOMPARE(files.size(), 2);
            QCOMPARE(files.at(1), QString("2026 05/%1_20260517_100500.%2").arg(kind.Station, what));
            std::vector<float> joined;
            std::vector<TRecordingSpan> spans;
            for (const QString &file : files) {
                const QString path = FDir->filePath(kind.Station + "/" + file);
                const TRecordingSpan span = ReadRecordingSpan(path.toStdString());
                QVERIFY2(span.Known, qPrintable(file));
                const std::vector<float> decoded = ReadChannel(path);
                // A file closed at the mark decodes to its own samples: no lead-in, no padding
                // (the last one, stopped, may hold the capture's last few samples beyond).
                if (spans.empty())
                    QCOMPARE(qint64(decoded.size()), span.Samples);
                QVERIFY(qint64(decoded.size()) >= span.Samples);
                joined.insert(joined.end(), decoded.begin(),
                              decoded.begin() + std::ptrdiff_t(span.Samples));
                spans.push_back(span);
            }
            const double gapMs = double(spans[1].FirstMs - spans[0].FirstMs) -
                                 double(spans[0].Samples) * 1000.0 / 44100;
            QVERIFY2(std::abs(gapMs) <= 5, qPrintable(what + " " + QString::number(gapMs)));
            const size_t split = size_t(spans[0].Samples);
            const size_t a = Loudest(joined, 0, split);
            const size_t b = Loudest(joined, split, joined.size());
            QVERIFY2(a > 2000 && a + 2000 < split && b + 2000 < joined.size(),
                     qPrintable(QString("%1 %2 %3 %4").arg(what).arg(a).arg(b).arg(split)));
            QCOMPARE(BestLag(joined, a, expected), expected);

            // 20 s across the join, as a WAV and as a file of the same kind.
            for (const QString &extension : {QString("wav"), what}) {
                TExportRequest request;
                request.Station = kind.Station;
                request.StationFolders = {FDir->filePath(kind.Station)};
                request.Start = QDateTime::fromMSecsSinceEpoch(spans[0].FirstMs +
                                                               qint64(a) * 1000 / 44100 - 2000);
                request.Seconds = 20;
                request.Output = FDir->filePath(kind.Station + "-clip." + extension);
                const TExportResult exported = ExportRange(request, clock.Now());
                QVERIFY2(exported.Ok, qPrintable(exported.Error));
                QVERIFY(exported.Gaps.isEmpty());
                const std::vector<float> clip = ReadChannel(request.Output);
                QVERIFY2(clip.size() == 882000,
                         qPrintable(extension + " " + QString::number(clip.size())));
                const TRecordingSpan clipSpan = ReadRecordingSpan(request.Output.toStdString());
                QVERIFY(extension == "wav" || clipSpan.Samples == 882000);
                QCOMPARE(BestLag(clip, Loudest(clip, 0, clip.size() / 2), expected), expected);
            }
        }
    }

    // The recording disk stalls for 28 s (a file system frozen under the writer) across a change
    // of files: the new file's 20 s of ring overflow and audio is lost, but silence holds its
    // place, so a beep that aired after the stall is exported at its true time, across the
    // join. The user-interface thread never waits on the disk meanwhile. The deck tells the
    // loss until it is marked as seen (a mark made while it lasts does not count), and logs and
    // tells it once, with where it lay.
    void aStalledDiskKeepsLaterAudioInPlace() {
        const QString image = FDir->filePath("disco.img");
        const QString disk = FDir->filePath("disco");
        QVERIFY(QDir().mkpath(disk));
        QFile img(image);
        QVERIFY(img.open(QIODevice::WriteOnly) && img.resize(48 << 20));
        img.close();
        if (QProcess::execute("mkfs.ext4", {"-q", image}) != 0 ||
            QProcess::execute("mount", {"-o", "loop", image, disk}) != 0)
            QSKIP("no permission to mount a file system image here");
        bool frozen = false;
        const auto unmount = qScopeGuard([&] { QProcess::execute("umount", {"-l", disk}); });
        const int in = TSignalPlayer::Rate;
        std::vector<std::int16_t> signal(size_t(in) * 38 * 2, 0);
        auto beep = [&](double at) {
            for (int i = 0; i < in / 20; ++i) {
                const auto v = std::int16_t(16000 * std::sin(2 * M_PI * 1000.0 * i / in));
                signal[(size_t(at * in) + size_t(i)) * 2] = v;
                signal[(size_t(at * in) + size_t(i)) * 2 + 1] = v;
            }
        };
        beep(3);
        beep(34);
        // Five-minute files: the mark of 10:05 falls inside the stall.
        TOffsetClock clock(QDateTime(QDate(2026, 5, 17), QTime(10, 4, 50)));
        auto deck = Deck(0, "Min/Hora=0\nEstaci\xf3n1=XH111\n" + On("gv_c"), clock, disk);
        QSignalSpy told(deck.get(), &TfrmDeck1::AudioPerdido);
        QSignalSpy where(deck.get(), &TfrmDeck1::AudioPerdidoEntre);
        TLossAcknowledgements marks(TLossAcknowledgements::File(FDir->path()));
        const auto thaw = qScopeGuard([&] { // before the deck closes, whatever fails
            if (frozen)
                QProcess::execute("fsfreeze", {"-u", disk});
        });
        deck->TimerTimer();
        QVERIFY(deck->Recorder()->Running());
        QTRY_VERIFY_WITH_TIMEOUT((deck->TimerTimer(), deck->Recorder()->Recording()), 10000);
        TSignalPlayer player("gv_c", signal);
        QVERIFY(player.Ok());
        QTest::qWait(5000); // the first beep is on the disk
        // Listening live follows the capture, not the file the disk holds back.
        QVERIFY(deck->StationStates().first().Live);
        TLiveRing::TReader live(deck->StationStates().first().Live);
        std::vector<std::int16_t> heard(size_t(44100) * 2);
        std::int64_t liveFrames = 0;
        QCOMPARE(QProcess::execute("fsfreeze", {"-f", disk}), 0);
        frozen = true;
        const QDateTime frozeAt = clock.Now();
        QElapsedTimer stall;
        stall.start();
        qint64 longest = 0;
        while (stall.elapsed() < 28000) {
            QElapsedTimer look;
            look.start();
            deck->TimerTimer();
            QTest::qWait(250); // the deck's own timers and the rotation clock run meanwhile
            longest = std::max(longest, look.elapsed() - 250);
            while (const size_t got = live.Read(heard.data(), 22050))
                liveFrames += std::int64_t(got);
        }
        QVERIFY2(longest < 1000, qPrintable(QString::number(longest)));
        QVERIFY2(liveFrames > 26 * 44100, qPrintable(QString::number(liveFrames)));
        QCOMPARE(deck->Recorder()->LastCrossing().Sample > 0, true);
        QVERIFY2(deck->lblArchivo1->text().startsWith("Audio perdido: "),
                 qPrintable(deck->lblArchivo1->text()));
        // While audio is being lost the deck fails.
        QCOMPARE(deck->lampEstacion1->State(), TLamp::lsRed);
        QCOMPARE(deck->StationStates().first().State, QString("falla"));
        QVERIFY(marks.Mark("XH111", "prueba", clock.Now())); // seen while it still goes on
        deck->TimerTimer();
        const QDateTime thawAt = clock.Now();
        QCOMPARE(QProcess::execute("fsfreeze", {"-u", disk}), 0);
        frozen = false;
        QTRY_VERIFY_WITH_TIMEOUT((deck->TimerTimer(), told.size() == 1), 20000);
        const qint64 lost = told.first().at(1).toLongLong();
        QVERIFY2(lost > 1000 && lost < 8000, qPrintable(QString::number(lost)));
        // Once the loss has ended it is history: the deck records, and says what it lost.
        QVERIFY(deck->lblArchivo1->text().startsWith("Audio perdido: "));
        QCOMPARE(deck->lampEstacion1->State(), TLamp::lsGreen);
        QCOMPARE(deck->StationStates().first().State, QString("grabando"));
        QVERIFY(deck->StationStates().first().Problem.startsWith("Audio perdido: "));
        QVERIFY(deck->StationStates().first().LossUnseen);
        QCOMPARE(where.size(), 1);
        const QDateTime lostFrom = where.first().at(1).toDateTime();
        const QDateTime lostTo = where.first().at(2).toDateTime();
        QVERIFY2(lostFrom >= frozeAt && lostFrom < lostTo && lostTo <= thawAt.addSecs(3),
                 qPrintable(lostFrom.toString(Qt::ISODateWithMs) + " " +
                            lostTo.toString(Qt::ISODateWithMs)));
        QVERIFY(marks.Mark("OTRA", "prueba", clock.Now()));
        deck->TimerTimer();
        QVERIFY(deck->lblArchivo1->text().startsWith("Audio perdido: "));
        // Marked from the page or by `guardavoz --visto`, in any case of the name.
        QVERIFY(marks.Mark("xh111", "prueba", clock.Now()));
        deck->TimerTimer();
        QVERIFY(!deck->lblArchivo1->text().startsWith("Audio perdido"));
        QVERIFY(!deck->StationStates().first().LossUnseen);
        QCOMPARE(deck->lampEstacion1->State(), TLamp::lsGreen);
        QTest::qWait(6000); // the second beep, and a little after it
        deck->chkDesactivar->setChecked(true);
        QCOMPARE(told.size(), 1);

        const QStringList files = Files(disk);
        QCOMPARE(files.size(), 2);
        const TRecordingSpan span = ReadRecordingSpan((disk + "/" + files.first()).toStdString());
        const TRecordingSpan after = ReadRecordingSpan((disk + "/" + files.last()).toStdString());
        QVERIFY(span.Known && after.Known);
        TExportRequest request;
        request.Station = "XH111";
        request.StationFolders = {disk + "/XH111"};
        request.Start = QDateTime::fromMSecsSinceEpoch(span.FirstMs).addSecs(1);
        request.Seconds = int((after.FirstMs + after.LengthMs() - span.FirstMs) / 1000) - 2;
        request.Output = FDir->filePath("tramo.wav");
        const TExportResult exported = ExportRange(request, clock.Now());
        QVERIFY2(exported.Ok, qPrintable(exported.Error));
        const auto pcm = ReadWav(request.Output.toStdString());
        auto onset = [&](size_t from) {
            for (size_t i = from; i < pcm.size(); ++i)
                if (std::abs(pcm[i]) > 4000)
                    return i;
            return pcm.size();
        };
        const size_t first = onset(0);
        const size_t second = onset(first + 44100);
        QVERIFY2(second < pcm.size(), "the second beep is missing");
        // 31 s apart on the air, within 25 ms in the recording.
        const std::int64_t apart = std::int64_t(second - first) - 31 * 44100;
        QVERIFY2(std::abs(apart) <= 44100 / 40, qPrintable(QString::number(apart)));
    }

    // The capture stops delivering (its sink suspended for 8 s): after five seconds the deck
    // says so and its lamp turns red; when samples come back they go into a new file named and
    // stated at their true time, and the log says what happened (not a change of clock).
    void aCaptureThatStopsIsToldAndResumesAtItsTime() {
        TTonePlayer b("gv_b", 440, 0.25, 1000, 0.5);
        const QString log = FDir->filePath("guardavoz.log");
        SetProgramLogFile(log);
        TOffsetClock clock(QDateTime(QDate(2026, 5, 17), QTime(10, 0, 0)));
        auto deck = Deck(0, "Estaci\xf3n1=XH111\n" + On("gv_b"), clock);
        deck->TimerTimer();
        QVERIFY(deck->Recorder()->Running());
        QTRY_VERIFY_WITH_TIMEOUT((deck->TimerTimer(), deck->Recorder()->Recording()), 10000);
        QTest::qWait(2000);
        const QDateTime stalled = clock.Now();
        QCOMPARE(QProcess::execute("pactl", {"suspend-sink", "gv_b", "1"}), 0);
        const auto resume = qScopeGuard([] {
            QProcess::execute("pactl", {"suspend-sink", "gv_b", "0"});
        });
        QElapsedTimer waited;
        waited.start();
        QTRY_VERIFY_WITH_TIMEOUT(
            (deck->TimerTimer(), deck->lblArchivo1->text() == "La captura no entrega audio"),
            10000);
        QVERIFY(waited.elapsed() >= 4000);
        QCOMPARE(deck->lampEstacion1->State(), TLamp::lsRed);
        while (waited.elapsed() < 8000) {
            deck->TimerTimer();
            QTest::qWait(200);
        }
        const QDateTime resumed = clock.Now();
        QCOMPARE(QProcess::execute("pactl", {"suspend-sink", "gv_b", "0"}), 0);
        QTRY_VERIFY_WITH_TIMEOUT((deck->TimerTimer(), deck->Recorder()->Recording() &&
                                                          deck->Recorder()->Engine().Steps() == 0 &&
                                                          Files(FDir->path()).size() == 3),
                                 10000);
        QTest::qWait(2000);
        deck->chkDesactivar->setChecked(true);
        const QStringList files = Files(FDir->path());
        QCOMPARE(files.size(), 2);
        const TRecordingSpan first = ReadRecordingSpan(FDir->filePath(files[0]).toStdString());
        const TRecordingSpan second = ReadRecordingSpan(FDir->filePath(files[1]).toStdString());
        QVERIFY(first.Known && second.Known);
        // The first file ends where the capture stopped; the second begins when it resumed.
        const qint64 firstEnd = first.FirstMs + first.LengthMs();
        QVERIFY2(std::abs(firstEnd - stalled.toMSecsSinceEpoch()) < 1000,
                 qPrintable(QString::number(firstEnd - stalled.toMSecsSinceEpoch())));
        QVERIFY2(std::abs(second.FirstMs - resumed.toMSecsSinceEpoch()) < 1000,
                 qPrintable(QString::number(second.FirstMs - resumed.toMSecsSinceEpoch())));
        const QDateTime named =
            QDateTime::fromString(files[1].section('_', 1, 2).left(15), "yyyyMMdd_HHmmss");
        QVERIFY2(std::abs(named.toMSecsSinceEpoch() - second.FirstMs) < 1000, qPrintable(files[1]));
        SetProgramLogFile({});
        QFile text(log);
        QVERIFY(text.open(QIODevice::ReadOnly));
        const QString lines = QString::fromUtf8(text.readAll());
        QVERIFY2(lines.contains("La captura no entrega audio (XH111)"), qPrintable(lines));
        QVERIFY(lines.contains("la captura no entregó audio durante"));
        QVERIFY(!lines.contains("hora del sistema"));
    }

    // The autumn change of clocks in Madrid: 03:00 CEST becomes 02:00 CET. The file of 02:00
    // from the first pass through the hour is already on disk and must stay as it is; the
    // second pass goes on with one new file at the mark, not one per poll.
    void autumnChangeOfClocksKeepsTheFirstPass() {
        TTonePlayer a("gv_a", 440, 0.25, 1000, 0.5);
        const QTimeZone madrid("Europe/Madrid");
        QVERIFY(madrid.isValid());
        const QDateTime start =
            QDateTime(QDate(2026, 10, 25), QTime(0, 59, 55), Qt::UTC).toTimeZone(madrid);
        TOffsetClock clock(start);
        QCOMPARE(clock.Now().toString("HH:mm"), QString("02:59"));
        QVERIFY(QDir().mkpath(FDir->filePath("XH111/2026 10")));
        const QString earlier = FDir->filePath("XH111/2026 10/XH111_20261025_020000.wma");
        QFile old(earlier);
        QVERIFY(old.open(QIODevice::WriteOnly));
        const QByteArray oldBytes(5000, 'r');
        old.write(oldBytes);
        old.close();
        auto deck = Deck(0, "Min/Hora=0\nEstaci\xf3n1=XH111\n" + On("gv_a"), clock);
        SetNow(clock, start);
        deck->TimerTimer();
        QVERIFY(deck->Recorder()->Running());
        QTest::qWait(1500);
        BlockUntil(clock, QDateTime(QDate(2026, 10, 25), QTime(1, 0, 1), Qt::UTC));
        QTest::qWait(2500); // polls go on well past the change of clocks
        QCOMPARE(deck->lblArchivo1->text(), QString("XH111_20261025_020000b.wma"));
        deck->chkDesactivar->setChecked(true);
        const QStringList files = Files(FDir->path());
        QCOMPARE(files.size(), 3);
        QCOMPARE(files.at(0), QString("XH111/2026 10/XH111_20261025_020000.wma"));
        QCOMPARE(files.at(1), QString("XH111/2026 10/XH111_20261025_020000b.wma"));
        QVERIFY2(QRegularExpression("^XH111/2026 10/XH111_20261025_02595[5-9]\\.wma$")
                     .match(files.at(2))
                     .hasMatch(),
                 qPrintable(files.at(2)));
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), oldBytes);
        const auto second = DecodeFile(FDir->filePath(files.at(1)).toStdString());
        QVERIFY2(second.Seconds() > 2.0, qPrintable(QString::number(second.Seconds())));
    }

    // The wall clock is stepped three hours forward while recording: the file ends there and
    // one new file begins, named after the new time, with nothing lost between the two.
    void aClockStepStartsOneFileNamedAfterTheNewTime() {
        TTonePlayer a("gv_a", 440, 0.25, 1000, 0.5);
        TOffsetClock clock(QDateTime(QDate(2026, 5, 17), QTime(10, 0, 0)));
        auto deck = Deck(0, "Min/Hora=0\nEstaci\xf3n1=XH111\n" + On("gv_a"), clock);
        deck->TimerTimer();
        QVERIFY(deck->Recorder()->Running());
        QTest::qWait(2500);
        const QString before = deck->lblArchivo1->text();
        clock.Shift(3 * 3600 * 1000);
        const QDateTime stepped = clock.Now();
        QTRY_VERIFY_WITH_TIMEOUT(deck->lblArchivo1->text() != before, 3000);
        QTest::qWait(2000);
        const QString after = deck->lblArchivo1->text();
        deck->chkDesactivar->setChecked(true);
        const std::int64_t captured = deck->Recorder()->SamplesCaptured();
        const QStringList files = Files(FDir->path());
        QCOMPARE(files.size(), 2);
        QCOMPARE(files.at(0), "XH111/2026 05/" + before);
        QCOMPARE(files.at(1), "XH111/2026 05/" + after);
        // Named after the new time of its first sample, half a second after the step was seen.
        const QDateTime named = QDateTime::fromString(after.mid(6, 15), "yyyyMMdd_HHmmss");
        QVERIFY2(named >= stepped.addSecs(-1) && named <= stepped.addSecs(2),
                 qPrintable(after + " / " + stepped.toString()));
        const double total = DecodeFile(FDir->filePath(files.at(0)).toStdString()).Seconds() +
                             DecodeFile(FDir->filePath(files.at(1)).toStdString()).Seconds();
        const double recorded = double(captured) / 44100;
        QVERIFY2(total >= recorded - 0.05 && total <= recorded + 2.0 * 2048 / 44100 + 0.05,
                 qPrintable(QString("%1 s decoded, %2 s captured").arg(total).arg(recorded)));
    }

    // The operator's "Desactivar" on a deck that records asks first: "No" keeps it recording;
    // the question names the stations. Two decks on one disk count each other's rate in the
    // hours the disk has left.
    void disablingARecordingDeckAsksFirst() {
        TOffsetClock clock(QDateTime(QDate(2026, 5, 17), QTime(10, 0, 0)));
        auto deck = Deck(0, "Separar=1\nEstaci\xf3n1=IZQ\nEstaci\xf3n2=DER\n" + On("gv_a"), clock);
        auto other = Deck(1, "Estaci\xf3n1=OTRA\n" + On("gv_b"), clock);
        deck->TimerTimer();
        other->TimerTimer();
        QVERIFY(deck->FGrabando && other->FGrabando);
        QStringList asked;
        bool answer = false;
        deck->ConfirmStop = [&](const QString &question) {
            asked << question;
            return answer;
        };
        deck->chkDesactivar->click();
        QCOMPARE(asked, QStringList{"¿Detener la grabación de IZQ y DER?"});
        QVERIFY(!deck->chkDesactivar->isChecked());
        QVERIFY(deck->FGrabando);
        // Without an answer of its own, a plain question whose default is "No".
        deck->ConfirmStop = nullptr;
        FDismisser.Texts.clear();
        deck->chkDesactivar->click();
        QCOMPARE(FDismisser.Texts, QStringList{"¿Detener la grabación de IZQ y DER?"});
        QVERIFY(deck->FGrabando);

        // Both decks write to the temporary folder's disk: each shows the time left at both
        // rates together (the split deck's twice, the other's once), in minutes.
        const QStorageInfo disk(FDir->path());
        const auto minutes = [&](TfrmDeck1 *d) {
            d->RefreshHealth();
            const QString text = d->lblDisco->text();
            const qint64 n = text.section(' ', 1, 1).toLongLong();
            return text.endsWith(" h") ? n * 60 : n;
        };
        const auto expected = [&](qint64 bytesPerSecond) {
            const qint64 seconds = disk.bytesAvailable() / bytesPerSecond;
            return seconds < 3600 ? seconds / 60 : seconds / 3600 * 60;
        };
        const qint64 split = deck->cmbBitsSeg->currentText().toLongLong() / 8 * 2;
        const qint64 mono = other->cmbBitsSeg->currentText().toLongLong() / 8;
        QVERIFY2(std::abs(minutes(deck.get()) - expected(split + mono)) <= 60,
                 qPrintable(deck->lblDisco->text()));
        QVERIFY(std::abs(minutes(other.get()) - expected(split + mono)) <= 60);

        answer = true;
        deck->ConfirmStop = [&](const QString &) { return answer; };
        deck->chkDesactivar->click();
        QVERIFY(deck->chkDesactivar->isChecked());
        QVERIFY(!deck->FGrabando);
        // Alone on the disk now.
        QVERIFY2(std::abs(minutes(other.get()) - expected(mono)) <= 60,
                 qPrintable(other->lblDisco->text()));
    }

    // A device that is not there is waited for: no question, no disabled deck, no empty files,
    // nothing rewritten; it is recorded within ten seconds of coming back.
    void anAbsentDeviceIsAwaited() {
        TOffsetClock clock(QDateTime(QDate(2026, 5, 17), QTime(10, 0, 0)));
        auto deck = Deck(
            0, "Estaci\xf3n1=XH111\nDispositivo=7\nDispositivoNombre=gv_late.monitor\n", clock);
        FDismisser.Texts.clear();
        deck->TimerTimer();
        QVERIFY(deck->FGrabando);
        QVERIFY(!deck->Recorder()->Running());
        QVERIFY(!deck->chkDesactivar->isChecked());
        QCOMPARE(deck->lblArchivo1->text(), QString("Esperando el dispositivo gv_late.monitor"));
        for (int i = 0; i < 3; ++i) {
            clock.Shift(11000);
            deck->TimerTimer();
        }
        QVERIFY(FDismisser.Texts.isEmpty());
        QVERIFY(Files(FDir->path()).isEmpty());
        deck->GuardaINI();
        QCOMPARE(TIniFile(FDir->filePath("Conf0.ini")).ReadInteger("CONFIG", "Dispositivo", -9), 7);
        QVERIFY(LoadSink("gv_late"));
        clock.Shift(11000);
        deck->TimerTimer();
        QVERIFY2(deck->Recorder()->Running(), qPrintable(deck->lblArchivo1->text()));
        QCOMPARE(deck->cmbTarjetas->currentData().toByteArray(), QByteArray("gv_late.monitor"));
        deck->chkDesactivar->setChecked(true);
        QVERIFY(UnloadSink("gv_late"));
    }

    // Two decks that would write the same station folder: the second is told and records
    // nothing; a name that differs only in case counts as the same folder.
    void oneStationFolderHasOneWriter() {
        TOffsetClock clock(QDateTime(QDate(2026, 5, 17), QTime(10, 0, 0)));
        auto first = Deck(0, "Estaci\xf3n1=XH111\n" + On("gv_a"), clock);
        auto second =
            Deck(1, "Separar=1\nEstaci\xf3n1=OTRA\nEstaci\xf3n2=xh111\n" + On("gv_b"), clock);
        first->TimerTimer();
        QVERIFY(first->Recorder()->Running());
        FDismisser.Texts.clear();
        second->TimerTimer();
        QCOMPARE(FDismisser.Texts, QStringList{"La configuración no está completa."});
        QVERIFY(!second->FGrabando);
        QCOMPARE(second->lblArchivo1->text(),
                 QString("Otra cabina ya graba esta estación en esta ruta"));
        // Once the first deck stops, the second may record.
        first->chkDesactivar->setChecked(true);
        second->chkDesactivar->setChecked(false);
        QVERIFY(second->Recorder()->Running());
        second->chkDesactivar->setChecked(true);
    }

    void sameStationTwiceIsIncomplete() {
        TOffsetClock clock(QDateTime(QDate(2026, 5, 17), QTime(10, 0, 0)));
        auto deck = Deck(0, "Separar=1\nEstaci\xf3n1=XH111\nEstaci\xf3n2=xh111\n", clock);
        FDismisser.Texts.clear();
        deck->TimerTimer();
        QCOMPARE(FDismisser.Texts, QStringList{"La configuración no está completa.\nLas dos "
                                               "estaciones tienen el mismo nombre."});
        QVERIFY(!deck->FGrabando);
        QVERIFY(deck->chkDesactivar->isChecked());
        QCOMPARE(deck->lblArchivo1->text(), QString("Las dos estaciones tienen el mismo nombre"));
        QVERIFY(Files(FDir->path()).isEmpty());
    }
};

QTEST_MAIN(TestRecording)
#include "tst_recording.moc"
