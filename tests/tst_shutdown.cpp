#include "AudioLib.h"
#include "AudioTestUtil.h"
#include "IniFile.h"
#include "PulseTestUtil.h"

#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

// The program itself, stopped from outside while it records: every file must be complete.
class TestShutdown : public QObject {
    Q_OBJECT

    // A copy of the program in dir, with one deck recording XH111 into dir/rec.
    static QString Install(QTemporaryDir &dir, const QByteArray &deck) {
        const QString program = dir.filePath("guardavoz");
        QFile::copy(GUARDAVOZ_PROGRAM, program);
        QFile::setPermissions(program, QFile::ExeOwner | QFile::ReadOwner | QFile::WriteOwner);
        auto put = [&](const QString &name, const QByteArray &text) {
            QFile f(dir.filePath(name));
            if (f.open(QIODevice::WriteOnly))
                f.write(text);
        };
        put("guardavoz.ini", "[CONFIG]\nCANALES=1\n");
        QDir(dir.path()).mkdir("rec"); // the recording folder is never made by the program
        put("Conf0.ini", "[CONFIG]\nEstaci\xf3n1=XH111\nRuta=" +
                             QFile::encodeName(dir.filePath("rec")) + "\n" + deck + "\n");
        return program;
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
        auto files = [&] {
            QStringList list;
            QDirIterator it(dir.filePath("rec"), {"*.wma"}, QDir::Files,
                            QDirIterator::Subdirectories);
            while (it.hasNext())
                list << it.next();
            std::sort(list.begin(), list.end());
            return list;
        };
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

    // The program starts before the sound server (a machine that boots): the deck waits for its
    // device without asking anything, and records once the server and the device are there.
    void aSoundServerThatStartsLaterIsFound() {
        QTemporaryDir dir;
        const QString program = Install(dir, "Dispositivo=3\nDispositivoNombre=gv_b.monitor");
        const QString server = dir.filePath("late");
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
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                QDirIterator it(dir.filePath("rec"), {"*.wma"}, QDir::Files,
                                QDirIterator::Subdirectories);
                QStringList list;
                while (it.hasNext())
                    list << it.next();
                std::sort(list.begin(), list.end());
                if (list.isEmpty())
                    return false;
                file = list.first();
                return QFileInfo(file).size() > 160000; // a few seconds of audio
            }(),
            40000);
        ::kill(pid_t(guardavoz.processId()), SIGTERM);
        const bool finished = guardavoz.waitForFinished(15000);
        QProcess::execute(PULSE_FIXTURE, {"stop", server});
        QVERIFY(finished);
        QVERIFY(DecodeFile(file.toStdString()).Seconds() > 1.0);
        // The settings still name the device, now at its place in the new list.
        const TIniFile conf(dir.filePath("Conf0.ini"));
        QVERIFY(conf.ReadInteger("CONFIG", "Dispositivo", -9) >= 0);
        QCOMPARE(conf.ReadString("CONFIG", "DispositivoNombre", {}), QString("gv_b.monitor"));
    }
};

QTEST_GUILESS_MAIN(TestShutdown)
#include "tst_shutdown.moc"
