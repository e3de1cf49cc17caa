#include "IniFile.h"
#include "NotifySocket.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

// The program itself from a shell and under a service manager: what it says, what it touches,
// how it exits.
class TestCommandLine : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> FDir;

    // A copy of the program, installed (in dir/usr/bin) so that its settings go to
    // dir/config/guardavoz.
    QString Program() const { return FDir->filePath("usr/bin/guardavoz"); }
    QString Config() const { return FDir->filePath("config/guardavoz"); }
    QProcessEnvironment Environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "NOTIFY_SOCKET"})
            env.remove(name);
        env.insert("XDG_CONFIG_HOME", FDir->filePath("config"));
        // No sound server is wanted here, nor one started on the program's behalf.
        env.insert("PULSE_SERVER", "unix:" + FDir->filePath("no-pulse"));
        return env;
    }
    struct TRun {
        int Code = -1;
        QString Out, Err;
    };
    TRun Run(const QStringList &arguments) const {
        QProcess p;
        p.setProcessEnvironment(Environment());
        p.start(Program(), arguments);
        TRun run;
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished();
            return run;
        }
        run.Code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        run.Out = QString::fromUtf8(p.readAllStandardOutput());
        run.Err = QString::fromUtf8(p.readAllStandardError());
        return run;
    }
    QString Log() const {
        QFile f(Config() + "/guardavoz.log");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

private slots:
    void init() {
        FDir = std::make_unique<QTemporaryDir>();
        QDir().mkpath(FDir->filePath("usr/bin"));
        QVERIFY(QFile::copy(GUARDAVOZ_PROGRAM, Program()));
        QFile::setPermissions(Program(), QFile::ExeOwner | QFile::ReadOwner | QFile::WriteOwner);
    }

    // Help and version print and exit 0 without starting a recorder or making a single file;
    // an option the program does not know is said and exits 2.
    void helpAndVersionTouchNothing_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::newRow("help") << QStringList{"--help"} << 0 << "Uso: guardavoz"
                              << "";
        QTest::newRow("short help") << QStringList{"-h"} << 0 << "--configurar <cabina>"
                                    << "";
        QTest::newRow("help after DEBUG") << QStringList{"DEBUG", "--help"} << 0 << "--exportar"
                                          << "";
        QTest::newRow("version") << QStringList{"--version"} << 0 << "Guardavoz 1."
                                 << "";
        QTest::newRow("unknown") << QStringList{"--grabar"} << 2 << ""
                                 << "Opción desconocida: --grabar";
    }
    void helpAndVersionTouchNothing() {
        QFETCH(QStringList, arguments);
        QFETCH(int, code);
        QFETCH(QString, out);
        QFETCH(QString, err);
        const TRun run = Run(arguments);
        QCOMPARE(run.Code, code);
        QVERIFY2(out.isEmpty() ? run.Out.isEmpty() : run.Out.contains(out), qPrintable(run.Out));
        QVERIFY2(err.isEmpty() ? run.Err.isEmpty() : run.Err.contains(err), qPrintable(run.Err));
        QVERIFY(!QFileInfo::exists(Config()));
        if (arguments.contains("--help"))
            for (const char *option : {"--exportar", "--configurar", "--help", "--version", "DEBUG",
                                       "MinutosArchivo", "Desactivado"})
                QVERIFY2(run.Out.contains(option), option);
    }

    // A deck configured without a window: each value checked as the panel checks it, nothing
    // written unless every one passes, and the deck's keys listed.
    void configureADeckHeadless() {
        const TRun ok = Run({"--configurar", "2", QString::fromUtf8("Estación1=XH111"),
                             "Ruta=/srv/grabaciones", "MuestreoHz=22050", "BitsSegundo=32000",
                             "MinutosArchivo=15", "Inicio=6", "Fin=22", "SilencioSeg=30"});
        QVERIFY2(ok.Code == 0, qPrintable(ok.Err));
        const TIniFile ini(Config() + "/Conf1.ini");
        QCOMPARE(ini.ReadString("CONFIG", QString::fromUtf8("Estación1"), {}), QString("XH111"));
        QCOMPARE(ini.ReadString("CONFIG", "Ruta", {}), QString("/srv/grabaciones"));
        QCOMPARE(ini.ReadString("CONFIG", "MuestreoHz", {}), QString("22050"));
        QCOMPARE(ini.ReadInteger("CONFIG", "Muestreo", -1), 1); // for older readers
        QCOMPARE(ini.ReadString("CONFIG", "MinutosArchivo", {}), QString("15"));
        QCOMPARE(ini.ReadInteger("CONFIG", "Min/Hora", -1), 2);
        QCOMPARE(ini.ReadInteger("CONFIG", "Fin", -1), 22);
        QFile conf(Config() + "/Conf1.ini");
        QVERIFY(conf.open(QIODevice::ReadOnly));
        const QByteArray before = conf.readAll();
        conf.close();

        struct TCase {
            QStringList Pairs;
            QString Said;
        };
        const QList<TCase> refused = {
            {{"Ruta=grabaciones"}, "Ruta: La ruta debe ser una carpeta completa"},
            {{QString::fromUtf8("Estación1=../XH")}, QString::fromUtf8("Estación1: El nombre")},
            {{"MinutosArchivo=90"}, "MinutosArchivo: Los minutos por archivo deben ser"},
            {{"BitsSegundo=12345"}, "BitsSegundo: La tasa de bits debe ser una de"},
            {{"Fin=24"}, "Fin: La hora debe ser"},
            {{"SilencioDB=5"}, "SilencioDB: El umbral de silencio"},
            {{"Separar=1", "Estereo=1"}, "no graba en estéreo"},
            {{"Clave=1"}, "Clave: clave desconocida"},
            {{"Fin"}, "Se espera clave=valor: Fin"},
            // One bad value among good ones: none of them is written.
            {{"Inicio=7", "DiasGuardar=99999"}, "DiasGuardar: Los días a guardar"},
        };
        for (const TCase &c : refused) {
            const TRun run = Run(QStringList{"--configurar", "2"} + c.Pairs);
            QCOMPARE(run.Code, 2);
            QVERIFY2(run.Err.contains(c.Said), qPrintable(c.Pairs.join(' ') + ": " + run.Err));
            QVERIFY(conf.open(QIODevice::ReadOnly));
            QCOMPARE(conf.readAll(), before);
            conf.close();
        }
        QCOMPARE(Run({"--configurar", "5", "Fin=3"}).Code, 2);
        const TRun listed = Run({"--configurar", "2"});
        QCOMPARE(listed.Code, 0);
        QVERIFY(listed.Out.contains(QString::fromUtf8("Estación1=XH111\n")));
        QVERIFY(listed.Out.contains("MinutosArchivo=15\n"));
    }

    // Under a service manager the status tells what is true and follows it: with nothing
    // configured nothing records, and it says so from the first message. A stop while the
    // program shows a deck's incomplete configuration is no operator's "Desactivar".
    void theServiceStatusTellsTheTruth() {
        QDir().mkpath(Config());
        QFile conf(Config() + "/Conf0.ini");
        QVERIFY(conf.open(QIODevice::WriteOnly));
        conf.write("[CONFIG]\nEstaci\xf3n1=XH111\n"); // no folder: incomplete
        conf.close();
        TNotifySocket notify(FDir->filePath("notify"));
        QVERIFY(notify.Ok());
        QProcessEnvironment env = Environment();
        env.insert("NOTIFY_SOCKET", FDir->filePath("notify"));
        QProcess p;
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start(Program(), {});
        QVERIFY(p.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(notify.Messages().contains("READY=1"), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(Log().contains("la configuración no está completa"), 30000);
        QStringList status;
        const auto statusNow = [&] {
            status.clear();
            for (const QString &line : notify.Messages())
                if (line.startsWith("STATUS="))
                    status << line;
            return status;
        };
        QTRY_VERIFY_WITH_TIMEOUT(!statusNow().isEmpty(), 10000);
        QVERIFY(!status.contains("STATUS=Grabando"));
        QTRY_VERIFY_WITH_TIMEOUT(
            statusNow().last().startsWith(
                "STATUS=Graban 0 de 1 estaciones; Cabina 1 (XH111): la configuración no está "
                "completa"),
            15000);
        QVERIFY(Log().contains("Sin pantalla: el programa funciona sin ventana"));
        QVERIFY(!Log().contains("graba sin ventana"));
        QVERIFY(Log().contains("Cabina 1: Falta la ruta de grabación."));
        ::kill(pid_t(p.processId()), SIGTERM);
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 0);
        QVERIFY2(!Log().contains("Desactivar marcado"), qPrintable(Log()));
        QVERIFY(!TIniFile(Config() + "/Conf0.ini").ReadBool("CONFIG", "Desactivado", false));

        // No deck with a station at all.
        QVERIFY(QFile::remove(Config() + "/Conf0.ini"));
        QProcess empty;
        empty.setProcessEnvironment(env);
        empty.setProcessChannelMode(QProcess::ForwardedChannels);
        const qsizetype ready = notify.Messages().count("READY=1");
        const qsizetype before = notify.Messages().size();
        empty.start(Program(), {});
        QVERIFY(empty.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(notify.Messages().count("READY=1") > ready, 30000);
        const QStringList after = notify.Messages().mid(before);
        const qsizetype at = after.indexOf("READY=1");
        QVERIFY(at >= 0 && at + 1 < after.size());
        QCOMPARE(after.at(at + 1),
                 QString("STATUS=Ninguna cabina tiene estación configurada: no se graba nada"));
        ::kill(pid_t(empty.processId()), SIGTERM);
        QVERIFY(empty.waitForFinished(30000));
        QCOMPARE(empty.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
