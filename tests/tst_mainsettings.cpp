/*
 * Checks how the program finds, reads and guards its files: the main settings and their defaults,
 * the paths chosen from the executable's place, the lock that allows one running copy for each
 * settings folder, and the size limit of the log. Settings cases write guardavoz.ini in a shared
 * temporary folder and read it through TMainSettings::Read and ReadCanales. The lock cases create
 * several TInstanceLock objects in one process and let their lifetimes decide who holds the
 * folder. The log file is a program-wide setting, so the log case clears it afterwards.
 */
#include "AppPaths.h"
#include "IniFile.h"
#include "InstanceLock.h"
#include "MainSettings.h"
#include "ProgramLog.h"

#include <QFile>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

class TestMainSettings : public QObject {
    Q_OBJECT

    QTemporaryDir FDir;
    QString Ini() const { return FDir.filePath("guardavoz.ini"); }
    void Put(const QByteArray &bytes) {
        QFile f(Ini());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }

private slots:
    void defaultsWithoutFile() {
        QFile::remove(Ini());
        const TMainSettings s = TMainSettings::Read(Ini());
        QCOMPARE(s.PassMD5, QString());
        QCOMPARE(s.Ruta, QString());
        QCOMPARE(s.Mail, QString());
        QCOMPARE(s.SmtpServer, QString());
        QCOMPARE(s.SmtpPuerto, 25);
        QCOMPARE(s.LimiteMB, 0);
        QCOMPARE(s.Activo, false);
        QCOMPARE(s.PuedeSeparar, true);
        // The expected sender is built from the host name at run time, because the default depends
        // on the machine the test runs on.
        QCOMPARE(s.Remitente, "guardavoz@" + QSysInfo::machineHostName());
        QCOMPARE(ReadCanales(Ini()), 2);
    }

    void values_data() {
        // Each row sets a few keys; the columns it does not touch expect the defaults 25, false,
        // true and empty.
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("puerto");
        QTest::addColumn<bool>("activo");
        QTest::addColumn<bool>("separar");
        QTest::addColumn<QString>("pass");
        QTest::newRow("port not a number")
            << QByteArray("[CONFIG]\nSMTPPuerto=abc\n") << 25 << false << true << "";
        QTest::newRow("port in hex")
            << QByteArray("[CONFIG]\nSMTPPuerto=0x1D\n") << 29 << false << true << "";
        QTest::newRow("ACTIVO=2") << QByteArray("[CONFIG]\nACTIVO=2\n") << 25 << true << true << "";
        QTest::newRow("keys in other case")
            << QByteArray("[Config]\r\npass=0CC175B9C0F1B6A831C399E269772661\r\n"
                          "puedeseparar=0\r\nactivo=1\r\n")
            << 25 << true << false << "0CC175B9C0F1B6A831C399E269772661";
        QTest::newRow("duplicates, first wins")
            << QByteArray("[CONFIG]\nSMTPPuerto=587\nSMTPPuerto=25\nACTIVO=0\nACTIVO=1\n") << 587
            << false << true << "";
    }

    void values() {
        QFETCH(QByteArray, content);
        QFETCH(int, puerto);
        QFETCH(bool, activo);
        QFETCH(bool, separar);
        QFETCH(QString, pass);
        Put(content);
        const TMainSettings s = TMainSettings::Read(Ini());
        QCOMPARE(s.SmtpPuerto, puerto);
        QCOMPARE(s.Activo, activo);
        QCOMPARE(s.PuedeSeparar, separar);
        QCOMPARE(s.PassMD5, pass);
    }

    void installationParameters() {
        Put("[CONFIG]\nCANALES=4\nREMITENTE=grabador@radio.example\n");
        QCOMPARE(ReadCanales(Ini()), 4);
        QCOMPARE(TMainSettings::Read(Ini()).Remitente, QString("grabador@radio.example"));
        Put("[CONFIG]\nCANALES=cuatro\n");
        QCOMPARE(ReadCanales(Ini()), 2);
    }

    void passAndRutaWrittenTogetherRestKept() {
        const QByteArray before = "; estación 3\r\n[CONFIG]\r\nMAIL=a@b.c\r\nRUTA=/viejo\r\n"
                                  "CANALES=4\r\nACTIVO=1\r\n";
        Put(before);
        // One call covers both kinds of write: RUTA exists and is replaced on its own line, PASS
        // does not and is added at the end of the section with the file's \r\n. The ó in the
        // comment line must come through as the same bytes, since untouched lines are not
        // re-encoded.
        TMainSettings::WritePassAndRuta(Ini(), "ABC", "/srv/grabaciones");
        QFile f(Ini());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("; estación 3\r\n[CONFIG]\r\nMAIL=a@b.c\r\n"
                                         "RUTA=/srv/grabaciones\r\nCANALES=4\r\nACTIVO=1\r\n"
                                         "PASS=ABC\r\n"));
    }

    void deckAndMainFilesBesideAWritableExecutable() {
        // The executable itself is not created; its folder is enough to decide. That folder can be
        // written and is not called bin, so the files stay beside the program.
        const TAppPaths paths = TAppPaths::ForExecutable(FDir.filePath("guardavoz"));
        QCOMPARE(paths.ConfigFolder, FDir.path());
        QCOMPARE(paths.MainSettingsFile(), FDir.filePath("guardavoz.ini"));
        QCOMPARE(paths.DeckSettingsFile(0), FDir.filePath("Conf0.ini"));
        QCOMPARE(paths.DeckSettingsFile(3), FDir.filePath("Conf3.ini"));
        QCOMPARE(paths.ErrorReportFile(), FDir.filePath("errores.txt"));
        QCOMPARE(paths.LogFile(), FDir.filePath("guardavoz.log"));
    }

    // An installed program keeps its settings in the user's folder: where its folder cannot be
    // written, and in a "bin" folder even where it can (root can write /usr/bin).
    void filesGoToTheUserConfigWhenInstalled_data() {
        QTest::addColumn<QString>("folder");
        QTest::newRow("not writable") << QStringLiteral("/proc/1"); // not even for root
        QTest::newRow("writable bin") << FDir.filePath("usr/bin");
    }
    void filesGoToTheUserConfigWhenInstalled() {
        QFETCH(QString, folder);
        QDir().mkpath(FDir.filePath("usr/bin"));
        QTemporaryDir config;
        // Points the user's settings folder at a temporary one, so the real one is not touched.
        // ForExecutable has to run before the variable is removed, and the removal comes before
        // the checks because a failing QCOMPARE returns at once and would leave it set for later
        // cases.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        const TAppPaths paths = TAppPaths::ForExecutable(folder + "/guardavoz");
        qunsetenv("XDG_CONFIG_HOME");
        QCOMPARE(paths.ConfigFolder, config.filePath("guardavoz"));
        QVERIFY(QFileInfo(paths.ConfigFolder).isDir());
        QCOMPARE(paths.MainSettingsFile(), config.filePath("guardavoz/guardavoz.ini"));
        QCOMPARE(paths.DeckSettingsFile(1), config.filePath("guardavoz/Conf1.ini"));
        QCOMPARE(paths.ErrorReportFile(), config.filePath("guardavoz/errores.txt"));
        QCOMPARE(paths.ExecutablePath, folder + "/guardavoz");
    }

    // The log stays under a megabyte with one older copy: the newest lines are in the log, the
    // ones before them in ".1", and nothing else is kept.
    // One program per settings folder: a second lock on the folder is refused and names the
    // holder; once the holder goes, the folder is free again. A folder where no lock can be
    // made at all is no sign of another copy.
    void oneProgramPerSettingsFolder() {
        {
            // Both locks are made by one process and must still exclude each other; a lock owned
            // by the process as a whole, like the POSIX fcntl kind, would let the second through.
            // The end of the block destroys both objects, which frees the folder for again.
            const TInstanceLock first(FDir.path());
            QVERIFY(first.Held());
            const TInstanceLock second(FDir.path());
            QVERIFY(!second.Held());
            QVERIFY(second.OtherCopy());
            QCOMPARE(second.OwnerPid(), (long long)QCoreApplication::applicationPid());
            QVERIFY(second.Error().contains(
                QString("(proceso %1)").arg(QCoreApplication::applicationPid())));
        }
        const TInstanceLock again(FDir.path());
        QVERIFY(again.Held());
        const TInstanceLock nowhere("/proc/1"); // no file can be made there, not even by root
        // Not held and no other copy is a third outcome: locking itself failed, and Error says
        // why.
        QVERIFY(!nowhere.Held());
        QVERIFY(!nowhere.OtherCopy());
        QVERIFY(!nowhere.Error().isEmpty());
    }

    // The lock file is the program's alone: another file's second name is left untouched (and
    // the program runs without the lock, saying so), and a holder's id that is no process id
    // is said to be unknown rather than shown.
    void aLockFileThatIsNotOursIsLeftAlone_data() {
        QTest::addColumn<QByteArray>("written");
        QTest::newRow("the largest number") << QByteArray("9223372036854775807\n");
        QTest::newRow("words") << QByteArray("abc\n");
        QTest::newRow("negative") << QByteArray("-5\n");
        QTest::newRow("past the kernel's largest") << QByteArray("99999999\n");
    }
    void aLockFileThatIsNotOursIsLeftAlone() {
        QFETCH(QByteArray, written);
        QTemporaryDir dir;
        const TInstanceLock first(dir.path());
        QVERIFY(first.Held());
        QFile lock(dir.filePath("guardavoz.lock"));
        // Truncating keeps the same file on disk, so first goes on holding its lock while the
        // process id in it is replaced. Closing flushes the text before second reads it.
        QVERIFY(lock.open(QIODevice::WriteOnly | QIODevice::Truncate));
        lock.write(written);
        lock.close();
        const TInstanceLock second(dir.path());
        QVERIFY(second.OtherCopy());
        // 0 stands for an unknown holder. The folder is still reported as taken, because that
        // follows from the lock and not from the text in the file.
        QCOMPARE(second.OwnerPid(), 0LL);
        QVERIFY2(second.Error().contains("no se sabe en qué proceso"), qPrintable(second.Error()));
        QVERIFY(!second.Error().contains("922337"));

        QTemporaryDir linked;
        QFile other(linked.filePath("otro.txt"));
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.write("datos de otro\n");
        other.close();
        // A hard link makes guardavoz.lock a second name of otro.txt: writing a process id through
        // it would overwrite that file's data.
        QVERIFY(::link(QFile::encodeName(other.fileName()).constData(),
                       QFile::encodeName(linked.filePath("guardavoz.lock")).constData()) == 0);
        const TInstanceLock refused(linked.path());
        QVERIFY(!refused.Held());
        QVERIFY(!refused.OtherCopy());
        QVERIFY(refused.Error().contains("tiene otros nombres"));
        QVERIFY(other.open(QIODevice::ReadOnly));
        QCOMPARE(other.readAll(), QByteArray("datos de otro\n"));
    }

    void logStaysUnderAMegabyte() {
        const QString log = FDir.filePath("guardavoz.log");
        SetProgramLogFile(log);
        // Qt messages are swallowed while 20000 lines are logged, and the old handler is put back
        // afterwards. Each line has 94 bytes of UTF-8 text, 1.88 million in all, more than one
        // file under a million can hold, so the log must roll over.
        const QtMessageHandler previous =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
        for (int i = 0; i < 2000; ++i) {
            QStringList lines;
            for (int j = 0; j < 10; ++j)
                lines << QString("línea %1 ").arg(i * 10 + j, 6, 10, QChar('0')) + QString(80, 'x');
            LogLines(lines);
        }
        LogLine("la última");
        qInstallMessageHandler(previous);
        SetProgramLogFile({});
        QFile current(log), older(log + ".1");
        QVERIFY(current.size() > 0 && current.size() < 1000 * 1000);
        QVERIFY(older.size() > 500 * 1000 && older.size() < 1000 * 1000);
        QVERIFY(!QFile::exists(log + ".2"));
        QVERIFY(current.open(QIODevice::ReadOnly) && older.open(QIODevice::ReadOnly));
        const QList<QByteArray> now = current.readAll().trimmed().split('\n');
        const QList<QByteArray> before = older.readAll().trimmed().split('\n');
        QVERIFY(now.last().endsWith("la última"));
        // The copy ends where the log begins.
        const int last = QString::fromUtf8(before.last()).mid(6, 6).toInt();
        // The í takes two bytes in UTF-8, so the line is decoded before mid(6, 6) skips "línea "
        // and takes the six digits. Consecutive numbers, such as 009999 and 010000, show that no
        // line was lost or doubled at the switch.
        QCOMPARE(QString::fromUtf8(now.first()).mid(6, 6).toInt(), last + 1);
    }
};

QTEST_GUILESS_MAIN(TestMainSettings)
#include "tst_mainsettings.moc"
