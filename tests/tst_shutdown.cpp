#include "AudioLib.h"
#include "AudioTestUtil.h"
#include "IniFile.h"
#include "NotifySocket.h"
#include "ProgramTestUtil.h"
#include "PulseTestUtil.h"

#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

#include <csignal>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// The program itself, stopped from outside while it records: every file must be complete.
class TestShutdown : public QObject {
    Q_OBJECT

    static QString Install(QTemporaryDir &dir, const QByteArray &deck, const QByteArray &main = {},
                           const QString &programFolder = {}, const QString &configFolder = {}) {
        return InstallProgram(GUARDAVOZ_PROGRAM, dir, deck, main, programFolder, configFolder);
    }
    static QStringList Recordings(const QString &folder) {
        return RecordingsUnder(folder, {"*.wma"});
    }

private slots:
    void signalsCloseTheDecksAndCompleteTheFiles_data() {
        QTest::addColumn<int>("sig");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }

    void signalsCloseTheDecksAndCompleteTheFiles() {
        QFETCH(int, sig);
        QTemporaryDir dir;
        const QString program = Install(dir, "Estereo=1\nDispositivo=" +
                                                 QByteArray::number(DeviceNumber("gv_a.monitor")));
        QVERIFY(QFileInfo(program).isExecutable());
        TTonePlayer tone("gv_a", 440, 0.3, 1000, 0.3);
        QProcess guardavoz;
        guardavoz.setProcessChannelMode(QProcess::ForwardedChannels);
        guardavoz.start(program, {});
        QVERIFY(guardavoz.waitForStarted());
        // The file being written (the next period's file also exists, opened in advance).
        auto files = [&] { return Recordings(dir.filePath("rec")); };
        QString file;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const QStringList list = files();
                if (list.isEmpty())
                    return false;
                file = list.first();
                return QFileInfo(file).size() > 160000; // a few seconds of audio
            }(),
            30000);
        ::kill(pid_t(guardavoz.processId()), sig);
        QVERIFY(guardavoz.waitForFinished(15000));
        QCOMPARE(guardavoz.exitStatus(), QProcess::NormalExit);
        QCOMPARE(guardavoz.exitCode(), 0);
        // Only the recorded file is left: the one opened in advance got no audio and is gone.
        QCOMPARE(files(), QStringList{file});
        const TDecoded d = DecodeFile(file.toStdString());
        QVERIFY(d.Seconds() > 2.0);
        QVERIFY2(
            std::abs(d.HeaderSeconds - d.Seconds()) < 0.3,
            qPrintable(QString("header %1 s, audio %2 s").arg(d.HeaderSeconds).arg(d.Seconds())));
        QVERIFY(d.Seekable);
        // The deck saved its settings on the way out.
        QFile conf(dir.filePath("Conf0.ini"));
        QVERIFY(conf.open(QIODevice::ReadOnly));
        QVERIFY(conf.readAll().contains("PUEDESEPARAR=0"));
    }

    // Killed while it records (its next period's file already opened, with a header and no
    // audio) and started again: the next period's recording keeps its plain name, the file the
    // killed run opened ahead goes, and every recording left is sealed and checks.
    void aKilledRunsFileOpenedAheadGivesWayAndGoes_data() {
        QTest::addColumn<QByteArray>("format");
        QTest::addColumn<QString>("pattern");
        for (const char *format : {"WMA", "MP3", "OPUS", "FLAC"})
            QTest::newRow(format) << QByteArray(format) << "*." + QString(format).toLower();
    }

    void aKilledRunsFileOpenedAheadGivesWayAndGoes() {
        QFETCH(QByteArray, format);
        QFETCH(QString, pattern);
        QTemporaryDir dir;
        // The highest rate each format has for one channel: the sizes below come within a
        // second or two.
        const QByteArray rate = format == "OPUS"   ? "BitsSegundo=128000\n"
                                : format == "FLAC" ? ""
                                                   : "BitsSegundo=320000\n";
        const QString program = Install(dir, "Formato=" + format + "\n" + rate + "Dispositivo=" +
                                                 QByteArray::number(DeviceNumber("gv_a.monitor")));
        const QString rec = dir.filePath("rec");
        auto files = [&] { return RecordingsUnder(rec, {pattern}); };
        TTonePlayer tone("gv_a", 440, 0.3, 1000, 0.3);
        THeadlessRun guardavoz(program);
        QVERIFY(guardavoz.Start());
        QTRY_VERIFY_WITH_TIMEOUT(files().size() == 2 && QFileInfo(files().first()).size() > 20000,
                                 30000);
        const QString ahead = files().last();
        guardavoz.Process().kill();
        QVERIFY(guardavoz.Process().waitForFinished(5000));
        QTest::qWait(1100); // the next start names its first file after another second

        QVERIFY(guardavoz.Start());
        QTRY_VERIFY_WITH_TIMEOUT(files().size() == 3 && QFileInfo(files().at(1)).size() > 20000,
                                 30000);
        QCOMPARE(files().last(), ahead);
        ::kill(guardavoz.Pid(), SIGTERM);
        QVERIFY(guardavoz.Process().waitForFinished(15000));
        QCOMPARE(files().size(), 2);
        QProcess verify;
        verify.setProcessEnvironment(Headless());
        verify.start(program, {"--verificar", rec + "/XH111"});
        QVERIFY(verify.waitForFinished(30000));
        QVERIFY2(verify.exitCode() == 0, verify.readAll().constData());
    }

    // A second copy with settings of its own, set to record the same station into the same
    // folder, starts while the first records: it says so and records nothing there, and it
    // neither completes the first copy's open file nor removes its next-period file.
    void aSecondCopyLeavesTheFirstsFilesAlone() {
        QTemporaryDir first, second;
        const QByteArray deck =
            "BitsSegundo=320000\nDispositivo=" + QByteArray::number(DeviceNumber("gv_a.monitor")) +
            "\n";
        const QString one = Install(first, deck);
        const QString two = Install(second, deck);
        QFile conf(second.filePath("Conf0.ini"));
        QVERIFY(conf.open(QIODevice::WriteOnly | QIODevice::Truncate));
        conf.write("[CONFIG]\nEstaci\xf3n1=XH111\nRuta=" +
                   QFile::encodeName(first.filePath("rec")) + "\n" + deck);
        conf.close();
        auto files = [&] { return Recordings(first.filePath("rec")); };
        TTonePlayer tone("gv_a", 440, 0.3, 1000, 0.3);
        QProcess a, b;
        // Whatever fails, neither copy outlives the test.
        const auto stop = qScopeGuard([&] {
            for (QProcess *p : {&b, &a})
                if (p->state() != QProcess::NotRunning) {
                    p->kill();
                    p->waitForFinished(5000);
                }
        });
        a.setProcessChannelMode(QProcess::ForwardedChannels);
        a.start(one, {});
        QVERIFY(a.waitForStarted());
        auto firstLog = [&] {
            QFile f(first.filePath("guardavoz.log"));
            return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
        };
        QTRY_VERIFY2_WITH_TIMEOUT(files().size() == 2 && QFileInfo(files().first()).size() > 60000,
                                  qPrintable(files().join(", ") + "\n" + firstLog()), 30000);
        const QStringList open = files();
        b.setProcessChannelMode(QProcess::ForwardedChannels);
        b.start(two, {});
        QVERIFY(b.waitForStarted());
        auto log = [&] {
            QFile f(second.filePath("guardavoz.log"));
            return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
        };
        QTRY_VERIFY_WITH_TIMEOUT(log().contains("Otra copia graba esta estación en esta ruta"),
                                 30000);
        const qint64 size = QFileInfo(open.first()).size();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(open.first()).size() > size + 16000, 10000);
        QCOMPARE(files(), open);
        QCOMPARE(DecodeFile(open.first().toStdString()).HeaderSeconds, 0.0); // still being written
        QVERIFY(!log().contains("completada"));
        QVERIFY(!log().contains("quitado"));
        for (QProcess *p : {&b, &a}) {
            ::kill(pid_t(p->processId()), SIGTERM);
            QVERIFY(p->waitForFinished(15000));
            QCOMPARE(p->exitCode(), 0);
        }
        QCOMPARE(files(), QStringList{open.first()});
    }

    // The program starts before the sound server (a machine that boots): the deck waits for its
    // device without asking anything, and records once the server and the device are there.
    // The server then stops for a while and starts again: the program, with a second deck on
    // another device, lives through it and records again into a new file.
    void aSoundServerThatStartsLaterOrRestartsIsFound() {
        QTemporaryDir dir;
        // At 320 kb/s, 40 kB a second: the sizes below.
        const QString program =
            Install(dir, "Dispositivo=3\nDispositivoNombre=gv_b.monitor\nBitsSegundo=320000");
        const QString server = dir.filePath("late");
        // A second deck, whose capture lives on while the first one looks for its device.
        QFile main(dir.filePath("guardavoz.ini")), second(dir.filePath("Conf1.ini"));
        QVERIFY(main.open(QIODevice::WriteOnly | QIODevice::Truncate));
        main.write("[CONFIG]\nCANALES=3\n");
        main.close();
        QVERIFY(second.open(QIODevice::WriteOnly));
        second.write("[CONFIG]\nEstaci\xf3n1=XH222\nDispositivoNombre=gv_a.monitor\nRuta=" +
                     QFile::encodeName(dir.filePath("rec")) + "\n");
        second.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PULSE_SERVER", "unix:" + server + "/native");
        QProcess guardavoz;
        guardavoz.setProcessEnvironment(env);
        guardavoz.setProcessChannelMode(QProcess::ForwardedChannels);
        guardavoz.start(program, {});
        QVERIFY(guardavoz.waitForStarted());
        auto log = [&] {
            QFile f(dir.filePath("guardavoz.log"));
            return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
        };
        QTRY_VERIFY_WITH_TIMEOUT(log().contains("Esperando el dispositivo gv_b.monitor"), 30000);
        QVERIFY(!log().contains("no está completa"));
        QCOMPARE(QProcess::execute(PULSE_FIXTURE, {"start", server}), 0);
        QString file;
        // The first recording but that one to hold a few seconds of audio, or nothing.
        auto recorded = [&](const QString &but) {
            for (const QString &f : Recordings(dir.filePath("rec/XH111")))
                if (f != but && QFileInfo(f).size() > 160000)
                    return f;
            return QString();
        };
        QTRY_VERIFY_WITH_TIMEOUT(!(file = recorded({})).isEmpty(), 40000);
        // Long enough for the capture to fail and the deck to look for its device meanwhile.
        QCOMPARE(QProcess::execute(PULSE_FIXTURE, {"stop", server}), 0);
        QTRY_VERIFY_WITH_TIMEOUT(log().count("Esperando el dispositivo") >= 2, 30000);
        QTest::qWait(5000);
        QCOMPARE(guardavoz.state(), QProcess::Running);
        QCOMPARE(QProcess::execute(PULSE_FIXTURE, {"start", server}), 0);
        QString after;
        QTRY_VERIFY_WITH_TIMEOUT(!(after = recorded(file)).isEmpty(), 40000);
        ::kill(pid_t(guardavoz.processId()), SIGTERM);
        const bool finished = guardavoz.waitForFinished(15000);
        QProcess::execute(PULSE_FIXTURE, {"stop", server});
        QVERIFY(finished);
        QVERIFY(DecodeFile(file.toStdString()).Seconds() > 1.0);
        QVERIFY(DecodeFile(after.toStdString()).Seconds() > 1.0);
        QVERIFY(!QFile::exists(dir.filePath("errores.txt")));
        // The settings still name the device, now at its place in the new list.
        const TIniFile conf(dir.filePath("Conf0.ini"));
        QVERIFY(conf.ReadInteger("CONFIG", "Dispositivo", -9) >= 0);
        QCOMPARE(conf.ReadString("CONFIG", "DispositivoNombre", {}), QString("gv_b.monitor"));
    }

    // Installed (in a "bin" folder, settings in the user's folder) and started with no display,
    // as the service starts it: it records without a window, tells the service manager it is
    // ready and beats its watchdog, opens locked as it was left, refuses a second copy (naming
    // itself) while it goes on recording, closes its files on SIGTERM without asking, and a
    // copy killed outright never blocks the next start.
    void installedAndHeadless() {
        QTemporaryDir dir;
        const QString config = dir.filePath("config/guardavoz");
        const QString program = Install(dir,
                                        "Estereo=1\nBitsSegundo=320000\nDispositivo=" +
                                            QByteArray::number(DeviceNumber("gv_a.monitor")),
                                        "PASS=0123456789ABCDEF0123456789ABCDEF\nBLOQUEADO=1\n",
                                        dir.filePath("usr/bin"), config);
        TNotifySocket notify(dir.filePath("notify"));
        QVERIFY(notify.Ok());
        QProcessEnvironment env = Headless();
        env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
        QProcessEnvironment service = env;
        service.insert("NOTIFY_SOCKET", dir.filePath("notify"));
        service.insert("WATCHDOG_USEC", "1000000");
        TTonePlayer tone("gv_a", 440, 0.3, 1000, 0.3);
        QProcess guardavoz;
        guardavoz.setProcessEnvironment(service);
        guardavoz.setProcessChannelMode(QProcess::ForwardedChannels);
        guardavoz.start(program, {});
        QVERIFY(guardavoz.waitForStarted());
        const QString rec = dir.filePath("rec");
        auto recorded = [&] { return Recordings(rec); };
        auto size = [&] {
            const QStringList list = recorded();
            return list.isEmpty() ? qint64(0) : QFileInfo(list.first()).size();
        };
        QTRY_VERIFY_WITH_TIMEOUT(size() > 100000, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(notify.Messages().count("WATCHDOG=1") >= 2, 5000);
        QVERIFY(notify.Messages().contains("READY=1"));
        auto log = [&] {
            QFile f(config + "/guardavoz.log");
            return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
        };
        QVERIFY(log().contains("Sin pantalla"));
        QVERIFY(log().contains("se abre bloqueada"));
        QVERIFY(!QFile::exists(dir.filePath("usr/bin/guardavoz.ini")));

        QProcess second;
        second.setProcessEnvironment(env);
        second.start(program, {});
        QVERIFY(second.waitForFinished(60000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QVERIFY(second.exitCode() != 0);
        const QString said = QString::fromUtf8(second.readAllStandardError());
        QVERIFY2(said.contains(QString("ya está en marcha con esta configuración (proceso %1)")
                                   .arg(guardavoz.processId())),
                 qPrintable(said));
        const qint64 before = size();
        QTRY_VERIFY_WITH_TIMEOUT(size() > before + 16000, 10000); // still recording

        ::kill(pid_t(guardavoz.processId()), SIGTERM);
        QVERIFY(guardavoz.waitForFinished(15000));
        QCOMPARE(guardavoz.exitStatus(), QProcess::NormalExit);
        QCOMPARE(guardavoz.exitCode(), 0);
        QVERIFY(notify.Messages().contains("STOPPING=1"));
        QCOMPARE(recorded().size(), 1);
        const TDecoded d = DecodeFile(recorded().first().toStdString());
        QVERIFY(d.Seconds() > 2.0);
        QVERIFY(std::abs(d.HeaderSeconds - d.Seconds()) < 0.3);
        QVERIFY(d.Seekable);
        // Stopped while locked: it stays locked for the next start.
        QCOMPARE(TIniFile(config + "/guardavoz.ini").ReadString("CONFIG", "BLOQUEADO", {}),
                 QString("1"));

        // Killed outright, the lock goes with the process: the next copy starts.
        QProcess killed;
        killed.setProcessEnvironment(service);
        killed.start(program, {});
        QVERIFY(killed.waitForStarted());
        const qsizetype ready = notify.Messages().count("READY=1");
        QTRY_VERIFY_WITH_TIMEOUT(notify.Messages().count("READY=1") > ready, 30000);
        killed.kill();
        QVERIFY(killed.waitForFinished(15000));
        QProcess next;
        next.setProcessEnvironment(service);
        next.start(program, {});
        QVERIFY(next.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(notify.Messages().count("READY=1") > ready + 1, 30000);

        // A restart after an error ("Reiniciar") starts the new copy before the old one has
        // ended: the new one waits for the folder instead of refusing.
        QProcessEnvironment restartEnv = service;
        restartEnv.insert("GUARDAVOZ_REINICIO", "1");
        QProcess restarted;
        restarted.setProcessEnvironment(restartEnv);
        restarted.start(program, {});
        QVERIFY(restarted.waitForStarted());
        QVERIFY(!restarted.waitForFinished(1500)); // waiting, not refused
        ::kill(pid_t(next.processId()), SIGTERM);
        QVERIFY(next.waitForFinished(15000));
        QCOMPARE(next.exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(notify.Messages().count("READY=1") > ready + 2, 30000);
        ::kill(pid_t(restarted.processId()), SIGTERM);
        QVERIFY(restarted.waitForFinished(15000));
        QCOMPARE(restarted.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestShutdown)
#include "tst_shutdown.moc"
