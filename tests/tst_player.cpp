#include "AudioLib.h"
#include "OrvDXPlayer.h"
#include "OrvLevel.h"

#include "AudioTestUtil.h"
#include "PulseTestUtil.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <stdexcept>

class TestPlayer : public QObject {
    Q_OBJECT
    QTemporaryDir FDir;
    QWidget FWindow;
    QString FShort; // 1.5 s of a tone at -6 dB
    QString FLong;  // 10 s

    QString Path(const char *name) const { return FDir.filePath(QString::fromLatin1(name)); }

    static float LayerVolume(const TOrvDXPlayer &player) {
        float value = -1;
        ChannelGetAttribute(player.Stream(), ATTRIB_VOL, &value);
        return value;
    }

private slots:
    void initTestCase() {
        QVERIFY(FDir.isValid());
        // The player's device 1 is the server's default output.
        QVERIFY(Pactl({"set-default-sink", "gv_b"}));
        FShort = Path("ABC123 - Some Band - Some Song.wma");
        QVERIFY(EncodeWma(FShort.toStdString(), MakeTone(44100, 2, 1.5, 1000, 0.5, 1000, 0.5),
                          44100, 2, 128000));
        FLong = Path("largo.wma");
        QVERIFY(EncodeWma(FLong.toStdString(), MakeTone(44100, 2, 10, 440, 0.5, 440, 0.5), 44100, 2,
                          128000));
    }

    void levelToDb_data() {
        QTest::addColumn<int>("peak");
        QTest::addColumn<int>("level");
        QTest::newRow("silence") << 0 << 0;
        QTest::newRow("least") << 1 << 0;
        QTest::newRow("-6 dB") << 16384 << 84;
        QTest::newRow("full") << 32768 << 90;
        QTest::newRow("-20 dB") << 3277 << 70;
    }
    void levelToDb() {
        QFETCH(int, peak);
        QFETCH(int, level);
        QCOMPARE(LevelToDB(quint16(peak)), level);
    }

    void fileNameTexts_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("performer");
        QTest::addColumn<QString>("title");
        QTest::newRow("three parts") << "/x/ABC123 - Some Band - Some Song.mp3"
                                     << "ABC123"
                                     << "Some Band"
                                     << "Some Song";
        QTest::newRow("two parts") << "/x/Jingle - Station.wma"
                                   << "Jingle"
                                   << "Jingle - Station"
                                   << "Jingle - Station";
        QTest::newRow("no dash") << "/x/Radio Uno_20120417_144451.wma"
                                 << "Radio Uno_20120417_144451"
                                 << "Radio Uno_20120417_144451"
                                 << "Radio Uno_20120417_144451";
        QTest::newRow("dots in folder, none in name") << "/a.b/c - d - e"
                                                      << "c"
                                                      << "d"
                                                      << "e";
        QTest::newRow("last dot only") << "/x/a.b - c - d.e.wma"
                                       << "a.b"
                                       << "c"
                                       << "d.e";
        QTest::newRow("blanks and tabs") << "/x/\tA -  B\t-C .wma"
                                         << "A"
                                         << "B"
                                         << "C";
    }
    void fileNameTexts() {
        QFETCH(QString, path);
        QFETCH(QString, code);
        QFETCH(QString, performer);
        QFETCH(QString, title);
        QCOMPARE(ExtractCode(path), code);
        QCOMPARE(ExtractPerformer(path), performer);
        QCOMPARE(ExtractTitle(path), title);
    }

    // An owner that is no window cannot set up the output.
    void ownerMustBeAWindow() {
        QObject owner;
        TOrvDXPlayer player(&owner);
        try {
            player.LoadFile(FShort);
            QFAIL("no error");
        } catch (const std::runtime_error &e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("El owner debe ser twincontrol"));
        }
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, player.SetAudioDeviceIndex(2));
    }

    void loadFailures() {
        TOrvDXPlayer player(&FWindow);
        player.LoadFile(FShort);
        QVERIFY(player.Stream());
        QVERIFY(player.Error().isEmpty());
        QCOMPARE(player.AudioCode(), QStringLiteral("ABC123"));
        QCOMPARE(player.PerformerName(), QStringLiteral("Some Band"));
        QCOMPARE(player.AudioName(), QStringLiteral("Some Song"));
        player.SetIntroSecs(2);
        player.SetCueSecs(0.5);

        // Missing: the name, the intro and the texts stay; the cue goes.
        const QString missing = Path("falta.wma");
        player.LoadFile(missing);
        QCOMPARE(player.Stream(), 0u);
        QCOMPARE(player.Error(), QStringLiteral("El archivo ") + missing + " no existe");
        QCOMPARE(player.FileName(), missing);
        QCOMPARE(player.IntroSecs(), 2.0);
        QCOMPARE(player.CueSecs(), 0.0);
        QCOMPARE(player.AudioName(), QStringLiteral("Some Song"));

        // Empty: everything but the code is cleared.
        player.SetIntroSecs(2);
        player.LoadFile(QString());
        QCOMPARE(player.Error(),
                 QStringLiteral("Se paso un nombre de archivo vacio al reproductor"));
        QVERIFY(player.FileName().isEmpty());
        QCOMPARE(player.IntroSecs(), 0.0);
        QVERIFY(player.AudioName().isEmpty());
        QVERIFY(player.PerformerName().isEmpty());
        QCOMPARE(player.AudioCode(), QStringLiteral("ABC123"));
        QCOMPARE(player.Stream(), 0u);

        // Not audio: the library refuses it; the error is cleared at the next load.
        QFile text(Path("texto.wma"));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("no es audio");
        text.close();
        player.LoadFile(text.fileName());
        QVERIFY(player.Error().startsWith("No se puede leer el archivo " +
                                          QFileInfo(text.fileName()).fileName()));
        QCOMPARE(player.Stream(), 0u);
        player.LoadFile(FShort);
        QVERIFY(player.Error().isEmpty());
    }

    void settersClampAndPosition() {
        TOrvDXPlayer player(&FWindow);
        player.SetAutoCue(false);
        player.SetPosition(1); // no stream: nothing
        QCOMPARE(player.GetPosition(), 0.0);
        player.SetFadeTimeMS(-1);
        QCOMPARE(player.FadeTimeMS(), 0);
        player.LoadFile(FLong);
        player.SetVolume(150);
        QCOMPARE(player.Volume(), 100);
        QCOMPARE(LayerVolume(player), 1.0f);
        player.SetVolume(-5);
        QCOMPARE(player.Volume(), 0);
        QCOMPARE(LayerVolume(player), 0.0f);
        player.SetPosition(4.25);
        QCOMPARE(player.GetPosition(), 4.25);
        player.SetPosition(player.GetLength() + 1); // beyond: ignored
        QCOMPARE(player.GetPosition(), 4.25);
        player.SetCueInSecs(-3);
        QCOMPARE(player.CueInSecs(), 0.0);
        // Cue-in moves a stopped stream forward only.
        player.SetCueInSecs(6);
        player.SetCueInEnabled(true);
        QCOMPARE(player.GetPosition(), 6.0);
        player.SetCueSecs(-1);
        QCOMPARE(player.CueSecs(), 0.0);
        player.SetCueSecs(2);
        QCOMPARE(player.CueSecs(), 2.0);
        player.SetCueSecs(0);
        QCOMPARE(player.CueSecs(), 0.0);
    }

    // Played to the end: the cue position raises OnCueReached once, the end does not again,
    // then the player stops and rewinds; the meters show the file's level while it plays.
    void playsToTheEnd() {
        TOrvDXPlayer player(&FWindow);
        TOrvLevel left(&FWindow), right(&FWindow);
        MakeDbfsMeter(&left); // the meters' one scale: peak dBFS
        MakeDbfsMeter(&right);
        player.SetLevelLeft(&left);
        player.SetLevelRight(&right);
        QSignalSpy cue(&player, &TOrvDXPlayer::OnCueReached);
        QSignalSpy stop(&player, &TOrvDXPlayer::OnStop);
        QSignalSpy play(&player, &TOrvDXPlayer::OnPlay);
        QSignalSpy progress(&player, &TOrvDXPlayer::OnProgress);
        player.SetAutoCue(false); // the cue point is set by hand here
        player.LoadFile(FShort);
        player.SetCueSecs(0.6);
        player.Play();
        QCOMPARE(play.count(), 1);
        QVERIFY(player.IsPlaying());
        QTRY_COMPARE_WITH_TIMEOUT(left.Level(), qint16(-6), 2000);
        QCOMPARE(right.Level(), qint16(-6));
        QTRY_COMPARE_WITH_TIMEOUT(cue.count(), 1, 6000);
        QVERIFY(player.IsPlaying());
        const double atCue = player.GetPosition();
        QVERIFY2(atCue > 0.7 && atCue < 1.2, qPrintable(QString::number(atCue)));
        QTRY_COMPARE_WITH_TIMEOUT(stop.count(), 1, 6000);
        QCOMPARE(cue.count(), 1);
        QVERIFY(!player.IsPlaying());
        QVERIFY(!player.TimerActive());
        QCOMPARE(player.GetPosition(), 0.0);
        QCOMPARE(left.Level(), DbfsMeterFloor);
        QCOMPARE(right.Level(), DbfsMeterFloor);
        QVERIFY(progress.count() > 20); // about 30 a second

        // Without a cue point, the end raises it.
        player.SetCueSecs(0);
        player.SetPosition(1.2);
        player.Play();
        QTRY_COMPARE_WITH_TIMEOUT(stop.count(), 2, 6000);
        QCOMPARE(cue.count(), 2);
    }

    // Looping with a cue-in: every pass starts at the cue-in and raises OnPlay again; neither
    // the cue position nor the end raises OnCueReached.
    void loopsFromTheCueIn() {
        TOrvDXPlayer player(&FWindow);
        QSignalSpy cue(&player, &TOrvDXPlayer::OnCueReached);
        QSignalSpy play(&player, &TOrvDXPlayer::OnPlay);
        player.SetAutoCue(false);
        player.LoadFile(FShort);
        player.SetCueSecs(0.2);
        player.SetLoop(true);
        player.SetCueInSecs(1.0);
        player.SetCueInEnabled(true);
        player.Play();
        QVERIFY(player.GetPosition() >= 1.0);
        QTRY_VERIFY_WITH_TIMEOUT(play.count() >= 3, 4000);
        QVERIFY(player.IsPlaying());
        QVERIFY(player.GetPosition() >= 0.99);
        QCOMPARE(cue.count(), 0);
        player.Stop();
    }

    void pauseAndStop() {
        TOrvDXPlayer player(&FWindow);
        TOrvLevel left(&FWindow), right(&FWindow);
        MakeDbfsMeter(&left);
        MakeDbfsMeter(&right);
        player.SetLevelLeft(&left);
        player.SetLevelRight(&right);
        QSignalSpy play(&player, &TOrvDXPlayer::OnPlay);
        QSignalSpy stop(&player, &TOrvDXPlayer::OnStop);
        // Stop with nothing loaded still tells and zeroes the meters.
        left.SetLevel(-20);
        player.Stop();
        QCOMPARE(stop.count(), 1);
        QCOMPARE(left.Level(), DbfsMeterFloor);

        // Pause on a stopped stream starts it, without OnPlay.
        player.LoadFile(FLong);
        player.Pause();
        QVERIFY(player.IsPlaying());
        QVERIFY(player.TimerActive());
        QCOMPARE(play.count(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(left.Level() > DbfsMeterFloor, 2000);
        // Pause on a playing stream: paused, meters empty at once, the timer off.
        player.Pause();
        QCOMPARE(ChannelIsActive(player.Stream()), ACTIVE_PAUSED);
        QCOMPARE(left.Level(), DbfsMeterFloor);
        QCOMPARE(right.Level(), DbfsMeterFloor);
        QVERIFY(!player.TimerActive());
        const double at = player.GetPosition();
        QTest::qWait(150);
        QCOMPARE(player.GetPosition(), at);
        // Play resumes a paused stream without OnPlay.
        player.Play();
        QVERIFY(player.IsPlaying());
        QCOMPARE(play.count(), 0);
        player.Stop();
        QCOMPARE(stop.count(), 2);
        QCOMPARE(player.GetPosition(), 0.0);
    }

    // A channel that cannot start: the cue is reached (once) and OnPlay is still raised.
    void playThatCannotStart() {
        TOrvDXPlayer player(&FWindow);
        player.SetAudioDeviceIndex(0); // the silent device plays nothing
        QSignalSpy cue(&player, &TOrvDXPlayer::OnCueReached);
        QSignalSpy play(&player, &TOrvDXPlayer::OnPlay);
        player.LoadFile(FShort);
        QVERIFY(player.Stream());
        player.Play();
        QCOMPARE(cue.count(), 1);
        QCOMPARE(play.count(), 1);
        QVERIFY(!player.IsPlaying());
        // The level of a channel that does not play reads 0.
        TOrvLevel left(&FWindow);
        left.SetLevel(40);
        player.SetLevelLeft(&left);
        QCOMPARE(left.Level(), qint16(0));
    }

    // A meter destroyed while linked is forgotten.
    void destroyedMeterIsDropped() {
        TOrvDXPlayer player(&FWindow);
        auto *meter = new TOrvLevel(&FWindow);
        player.SetLevelLeft(meter);
        delete meter;
        QCOMPARE(player.LevelLeft(), nullptr);
        player.Stop();
    }

    // Loading another file while one plays silences it without OnStop, and a late sync of the
    // old stream does not touch the new one.
    void loadWhilePlaying() {
        TOrvDXPlayer player(&FWindow);
        QSignalSpy stop(&player, &TOrvDXPlayer::OnStop);
        player.LoadFile(FShort);
        player.SetPosition(1.45);
        player.Play();
        player.LoadFile(FLong);
        QTest::qWait(300);
        QCOMPARE(stop.count(), 0);
        QVERIFY(!player.IsPlaying());
        QCOMPARE(player.GetPosition(), 0.0);
    }
};

QTEST_MAIN(TestPlayer)
#include "tst_player.moc"
