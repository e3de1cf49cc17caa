/*
 * Runs a copy of the guardavoz program as a child process and judges it from outside: exit code,
 * printed text, settings files, log, service-manager messages and HTTPS replies. Before every test
 * init() puts a fresh copy into a new temporary folder, and Environment() points the settings
 * there, so no test sees another's files. Commands that end by themselves go through Run(), which
 * waits and collects their output. Tests of the long-running program hold their own QProcess, poll
 * the log or the notify socket until the awaited text appears, then stop it with SIGTERM and wait
 * for its end.
 */
#include "IniFile.h"
#include "InstanceLock.h"
#include "NotifySocket.h"
#include "web/HttpsClient.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// The program itself from a shell and under a service manager: what it says, what it touches,
// how it exits.
class TestCommandLine : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> FDir;

    // A copy of the program, installed (in dir/usr/bin) so that its settings go to
    // dir/config/guardavoz.
    QString Program() const { return FDir->filePath("usr/bin/guardavoz"); }
    // Holds only for a child started with Environment(), which sets XDG_CONFIG_HOME to the parent
    // of this folder.
    QString Config() const { return FDir->filePath("config/guardavoz"); }
    // Starts from the caller's environment and takes out what would change the outcome: with a
    // display variable left in, the program could open a window, and with NOTIFY_SOCKET left in,
    // its messages would go to whatever manager runs the tests. A test that needs one of them puts
    // it back into its own copy.
    QProcessEnvironment Environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "NOTIFY_SOCKET"})
            env.remove(name);
        // Without this the child would read and write the real settings of the user running the
        // tests.
        env.insert("XDG_CONFIG_HOME", FDir->filePath("config"));
        // No sound server is wanted here, nor one started on the program's behalf.
        env.insert("PULSE_SERVER", "unix:" + FDir->filePath("no-pulse"));
        return env;
    }
    // Code stays -1 when the program did not start, was killed after the timeout or crashed, so
    // comparing it with 0, 1 or 2 fails in those cases too.
    struct TRun {
        int Code = -1;
        QString Out, Err;
    };
    // Blocks until the program ends, so it suits commands that finish by themselves. The input is
    // written whole and the channel then closed, which lets a program reading standard input see
    // its end instead of waiting for more; with no input it sees the end at once.
    TRun Run(const QStringList &arguments, const QByteArray &input = {}) const {
        QProcess p;
        p.setProcessEnvironment(Environment());
        p.start(Program(), arguments);
        p.write(input);
        p.closeWriteChannel();
        TRun run;
        // The second wait lets the killed process be collected before QProcess is destroyed. The
        // returned run has code -1 and empty texts.
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished();
            return run;
        }
        // exitCode() means nothing after a crash, so the exit status is asked first.
        run.Code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        run.Out = QString::fromUtf8(p.readAllStandardOutput());
        run.Err = QString::fromUtf8(p.readAllStandardError());
        return run;
    }
    // A port nobody listens on now.
    static int FreePort() {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // The braces zero the port, and binding to port 0 makes the kernel pick a free one, which
        // getsockname then reads back into the same structure.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        ::bind(fd, reinterpret_cast<sockaddr *>(&a), n);
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n);
        ::close(fd);
        // The kernel fills the port in network byte order; it is turned into the host's before use
        // as a number.
        return ntohs(a.sin_port);
    }
    // Reads the file anew at each call, so a polling check sees lines added since. A log not yet
    // created reads as empty, which lets a wait begin before the program has written anything.
    QString Log() const {
        QFile f(Config() + "/guardavoz.log");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

private slots:
    // Qt Test calls this before each test function and each data row. Assigning the new folder
    // deletes the previous one with everything in it, so rows cannot build on each other.
    void init() {
        FDir = std::make_unique<QTemporaryDir>();
        QDir().mkpath(FDir->filePath("usr/bin"));
        QVERIFY(QFile::copy(GUARDAVOZ_PROGRAM, Program()));
        // The owner's execute bit is needed, or QProcess could not start the copy.
        QFile::setPermissions(Program(), QFile::ExeOwner | QFile::ReadOwner | QFile::WriteOwner);
    }

    // Help and version print and exit 0 without starting a recorder or making a single file;
    // an option the program does not know is said and exits 2.
    void helpAndVersionTouchNothing_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("out");
        // An empty "out" or "err" means that stream must be empty; other values need only appear
        // somewhere in it.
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
        QTest::newRow("unknown with one dash") << QStringList{"-v"} << 2 << ""
                                               << "Opción desconocida: -v";
        // "offscreen" is the value of -platform and must not be reported; the first unknown word
        // here is -x.
        QTest::newRow("unknown after a Qt option")
            << QStringList{"-platform", "offscreen", "-x"} << 2 << ""
            << "Opción desconocida: -x";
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
        // Even an empty settings folder would fail this, so these runs must end before anything
        // creates it.
        QVERIFY(!QFileInfo::exists(Config()));
        if (arguments.contains("--help"))
            for (const char *option : {"--exportar", "--configurar", "--help", "--version", "DEBUG",
                                       "MinutosArchivo", "Desactivado"})
                QVERIFY2(run.Out.contains(option), option);
    }

    // A deck configured without a window: each value checked as the panel checks it, nothing
    // written unless every one passes, and the deck's keys listed.
    void configureADeckHeadless() {
        // Decks count from 1 on the command line and from 0 in the file names: deck 2 is checked
        // in Conf1.ini below, and deck 3 in Conf2.ini.
        const TRun ok = Run({"--configurar", "2", QString::fromUtf8("Estación1=XH111"),
                             "Ruta=/srv/grabaciones", "MuestreoHz=22050", "BitsSegundo=32000",
                             "MinutosArchivo=15", "Inicio=6", "Fin=22", "SilencioSeg=30"});
        QVERIFY2(ok.Code == 0, qPrintable(ok.Err));
        // A folder that does not exist is a warning, not a refusal: the exit code is 0 and the
        // path is still stored.
        QVERIFY2(ok.Err.contains("Aviso: la carpeta /srv/grabaciones no existe todavía"),
                 qPrintable(ok.Err));
        // A key typed without its accent, or in another case, is the key it means.
        const TRun plain = Run(
            {"--configurar", "3", "Estacion1=XH333", "minutosarchivo=10", "RUTA=" + FDir->path()});
        // Here the folder exists, so there is nothing to warn of and the error stream must be
        // empty.
        QVERIFY2(plain.Code == 0 && plain.Err.isEmpty(), qPrintable(plain.Err));
        const TIniFile third(Config() + "/Conf2.ini");
        QCOMPARE(third.ReadString("CONFIG", QString::fromUtf8("Estación1"), {}), QString("XH333"));
        QCOMPARE(third.ReadString("CONFIG", "MinutosArchivo", {}), QString("10"));
        QCOMPARE(third.ReadString("CONFIG", "Ruta", {}), FDir->path());
        const TIniFile ini(Config() + "/Conf1.ini");
        QCOMPARE(ini.ReadString("CONFIG", QString::fromUtf8("Estación1"), {}), QString("XH111"));
        QCOMPARE(ini.ReadString("CONFIG", "Ruta", {}), QString("/srv/grabaciones"));
        QCOMPARE(ini.ReadString("CONFIG", "MuestreoHz", {}), QString("22050"));
        QCOMPARE(ini.ReadInteger("CONFIG", "Muestreo", -1), 1); // for older readers
        QCOMPARE(ini.ReadString("CONFIG", "MinutosArchivo", {}), QString("15"));
        // Like Muestreo above, this key was not among the arguments: the program writes it itself
        // beside the values that were given.
        QCOMPARE(ini.ReadInteger("CONFIG", "Min/Hora", -1), 2);
        QCOMPARE(ini.ReadInteger("CONFIG", "Fin", -1), 22);
        QFile conf(Config() + "/Conf1.ini");
        QVERIFY(conf.open(QIODevice::ReadOnly));
        // The reference for the refusals below: after each one the file must match it byte for
        // byte.
        const QByteArray before = conf.readAll();
        conf.close();

        struct TCase {
            QStringList Pairs;
            QString Said;
        };
        // A case names just the keys it changes, and the rest stay as deck 2 has them. The MP3
        // case gives no sample rate, so its limit comes from the 22050 stored by the first run.
        // Some cases fail on one value alone, others on a combination, such as Separar with
        // Estereo.
        const QList<TCase> refused = {
            {{"Ruta=grabaciones"}, "Ruta: La ruta debe ser una carpeta completa"},
            {{QString::fromUtf8("Estación1=../XH")}, QString::fromUtf8("Estación1: El nombre")},
            {{"MinutosArchivo=90"}, "MinutosArchivo: Los minutos por archivo deben ser"},
            {{"BitsSegundo=12345"}, "BitsSegundo: La tasa de bits debe ser una de"},
            {{"Formato=OGG"}, "Formato: debe ser WMA, MP3, OPUS o FLAC"},
            // MP3 at 22050 Hz goes up to 160 kb/s only.
            {{"Formato=MP3", "BitsSegundo=192000"}, "BitsSegundo: La tasa de bits debe ser una de"},
            // Rates the capture or the encoder cannot take, in every format.
            {{"Formato=FLAC", "MuestreoHz=7"}, "MuestreoHz: FLAC no graba a 7 Hz"},
            {{"Formato=FLAC", "MuestreoHz=999999999"}, "MuestreoHz: FLAC no graba a 999999999"},
            {{"Formato=OPUS", "MuestreoHz=200000"}, "MuestreoHz: OPUS no graba a 200000"},
            {{"Formato=MP3", "MuestreoHz=44000"}, "MuestreoHz: MP3 no graba a 44000"},
            {{"MuestreoHz=7"}, "MuestreoHz: WMA no graba a 7 Hz"},
            // A name its files could not be named after.
            {{QString::fromUtf8("Estación1=") + QString(300, 'X')},
             QString::fromUtf8("Estación1: El nombre de la estación es demasiado largo")},
            {{"Semana=6-22,-"}, "Semana: debe tener siete horarios"},
            {{"Semana=6-22,-,-,-,-,-,25-3"}, "Semana: el domingo"},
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
            // Opened and closed on every round, so the bytes come from the file as it is now;
            // opening a QFile that is still open fails.
            QVERIFY(conf.open(QIODevice::ReadOnly));
            QCOMPARE(conf.readAll(), before);
            conf.close();
        }
        QCOMPARE(Run({"--configurar", "5", "Fin=3"}).Code, 2);
        // A deck number without pairs changes nothing and prints what is stored. MinutosArchivo
        // still being 15 also shows that the refused 90 left no trace.
        const TRun listed = Run({"--configurar", "2"});
        QCOMPARE(listed.Code, 0);
        QVERIFY(listed.Out.contains(QString::fromUtf8("Estación1=XH111\n")));
        QVERIFY(listed.Out.contains("MinutosArchivo=15\n"));
        // A format and a week; lossless takes no bit rate, whatever the file held.
        const TRun week =
            Run({"--configurar", "2", "Formato=flac", "Semana=6-22,6-22,6-22,6-22,6-22,8-14,-"});
        QVERIFY2(week.Code == 0, qPrintable(week.Err));
        const TIniFile after(Config() + "/Conf1.ini");
        // The format was typed as "flac" and is stored in capitals.
        QCOMPARE(after.ReadString("CONFIG", "Formato", {}), QString("FLAC"));
        QCOMPARE(after.ReadString("CONFIG", "Semana", {}),
                 QString("6-22,6-22,6-22,6-22,6-22,8-14,-"));
    }

    // Lost audio marked as seen from a shell: the station is looked up as the decks spell it,
    // and the mark is one line the running program reads.
    void marksLostAudioSeen() {
        // --visto finds stations among the configured decks, so one must exist first. A missing
        // folder is just a warning and leaves the code at 0.
        QCOMPARE(
            Run({"--configurar", "1", QString::fromUtf8("Estación1=XH111"), "Ruta=/srv/g"}).Code,
            0);
        const TRun marked = Run({"--visto", "xh111"});
        QVERIFY2(marked.Code == 0, qPrintable(marked.Err));
        QVERIFY(marked.Out.contains("XH111"));
        QFile marks(Config() + "/perdidas.vistas");
        QVERIFY(marks.open(QIODevice::ReadOnly));
        // Three fields mean exactly two tabs in the whole file, so a second mark of the same form
        // would give five. The last field runs to the end of the file and takes any line ending
        // with it, hence startsWith below.
        const QList<QByteArray> fields = marks.readAll().split('\t');
        QCOMPARE(fields.size(), 3);
        // Typed as "xh111" but recorded in the deck's own spelling.
        QCOMPARE(fields.at(0), QByteArray("XH111"));
        QVERIFY(fields.at(2).startsWith("--visto"));
        for (const QStringList &refused :
             {QStringList{"--visto", "NADIE"}, QStringList{"--visto"}}) {
            // Two words are an unknown station, one word is a missing name; both exit 2, with
            // different texts.
            const TRun run = Run(refused);
            QCOMPARE(run.Code, 2);
            QVERIFY2(run.Err.contains(refused.size() == 2 ? "Estación desconocida" : "Uso:"),
                     qPrintable(run.Err));
        }
    }

    // Under a service manager the status tells what is true and follows it: with nothing
    // configured nothing records, and it says so from the first message. A stop while the
    // program shows a deck's incomplete configuration is no operator's "Desactivar".
    void theServiceStatusTellsTheTruth() {
        QDir().mkpath(Config());
        QFile conf(Config() + "/Conf0.ini");
        QVERIFY(conf.open(QIODevice::WriteOnly));
        // \xf3 is "ó" as a single Latin-1 byte, not UTF-8, so the program must read its settings
        // in that encoding to find the station. The escape ends at "n", which is not a hexadecimal
        // digit.
        conf.write("[CONFIG]\nEstaci\xf3n1=XH111\n"); // no folder: incomplete
        conf.close();
        // Made before the program starts, since a message sent to a socket that does not exist yet
        // would be lost.
        TNotifySocket notify(FDir->filePath("notify"));
        QVERIFY(notify.Ok());
        QProcessEnvironment env = Environment();
        env.insert("NOTIFY_SOCKET", FDir->filePath("notify"));
        QProcess p;
        p.setProcessEnvironment(env);
        // The child's output goes straight to the test's own, so no pipe has to be drained while
        // it runs; the checks read the log file instead.
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start(Program(), {});
        QVERIFY(p.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(notify.Messages().contains("READY=1"), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(Log().contains("la configuración no está completa"), 30000);
        QStringList status;
        // Rebuilds the list from all messages so far and leaves it in "status" as well, so the
        // check after the first wait looks at the very list that ended it.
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
                "STATUS=Graban 0 de 1 estación; Cabina 1 (XH111): la configuración no está "
                "completa"),
            15000);
        QVERIFY(Log().contains("Sin pantalla: el programa funciona sin ventana"));
        QVERIFY(!Log().contains("graba sin ventana"));
        QVERIFY(Log().contains("Cabina 1: Falta la ruta de grabación."));
        ::kill(pid_t(p.processId()), SIGTERM);
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 0);
        QVERIFY2(!Log().contains("Desactivar marcado"), qPrintable(Log()));
        // Read after the program has ended, so a value written during shutdown would be caught. A
        // missing key counts as false.
        QVERIFY(!TIniFile(Config() + "/Conf0.ini").ReadBool("CONFIG", "Desactivado", false));

        // No deck with a station at all.
        QVERIFY(QFile::remove(Config() + "/Conf0.ini"));
        QProcess empty;
        empty.setProcessEnvironment(env);
        empty.setProcessChannelMode(QProcess::ForwardedChannels);
        // The notify socket is shared with the first run and keeps its messages, so waiting for
        // READY=1 alone would succeed at once. The count detects a new one, and the size marks
        // where this run's messages begin.
        const qsizetype ready = notify.Messages().count("READY=1");
        const qsizetype before = notify.Messages().size();
        empty.start(Program(), {});
        QVERIFY(empty.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(notify.Messages().count("READY=1") > ready, 30000);
        const QStringList after = notify.Messages().mid(before);
        // The position is counted within this run's messages: with READY=1 at 0, the status must
        // be at 1, directly after it, with no other message between them.
        const qsizetype at = after.indexOf("READY=1");
        QVERIFY(at >= 0 && at + 1 < after.size());
        QCOMPARE(after.at(at + 1),
                 QString("STATUS=Ninguna cabina tiene estación configurada: no se graba nada"));
        ::kill(pid_t(empty.processId()), SIGTERM);
        QVERIFY(empty.waitForFinished(30000));
        QCOMPARE(empty.exitCode(), 0);
    }

    // The player alone opens beside a copy that records (its lock held) and leaves the
    // settings as they were; without a display it says why.
    void thePlayerOpensBesideARecorder() {
        QDir().mkpath(Config());
        const QByteArray main = "[CONFIG]\nSALIDA=gv_a\n";
        const QByteArray deck =
            "[CONFIG]\nEstaci\xf3n1=XH111\nRuta=" + QFile::encodeName(FDir->path()) + "\n";
        // Each file is closed at the end of its round, so the bytes are on disk before the player
        // starts. The same pairs serve again below to show that nothing rewrote them.
        for (const auto &[name, bytes] : {std::pair{"guardavoz.ini", main}, {"Conf0.ini", deck}}) {
            QFile f(Config() + "/" + name);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        }
        // Held until the test function returns, so the lock is taken during both player runs.
        const TInstanceLock recorder(Config());
        QVERIFY(recorder.Held());
        QProcessEnvironment env = Environment();
        // Qt's offscreen platform lets the program open windows without a real display.
        env.insert("QT_QPA_PLATFORM", "offscreen");
        QProcess player;
        player.setProcessEnvironment(env);
        player.start(Program(), {"--reproductor"});
        QVERIFY(player.waitForStarted());
        // A copy refused by the lock ends at once; the player stays open until it is closed.
        QVERIFY2(!player.waitForFinished(3000), qPrintable(player.readAllStandardError()));
        ::kill(pid_t(player.processId()), SIGTERM);
        QVERIFY(player.waitForFinished(30000));
        for (const auto &[name, bytes] : {std::pair{"guardavoz.ini", main}, {"Conf0.ini", deck}}) {
            QFile f(Config() + "/" + name);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), bytes);
        }
        QVERIFY(!QFile::exists(Config() + "/guardavoz.log"));
        // Run() uses the plain environment, without a display or the offscreen platform. The code
        // is 1, where a wrong argument gives 2.
        const TRun headless = Run({"--reproductor"});
        QCOMPARE(headless.Code, 1);
        QVERIFY2(headless.Err.contains("El reproductor necesita una pantalla"),
                 qPrintable(headless.Err));
    }

    void webAccounts_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("said");
        QTest::newRow("admin") << QStringList{"ana", "admin"} << QByteArray("clave-de-ana\n") << 0
                               << "Usuario ana (admin) guardado";
        // ana already exists when this row runs, because webAccounts() creates her first; the row
        // therefore tests overwriting her role and password.
        QTest::newRow("replaced") << QStringList{"ana", "escucha"} << QByteArray("otra-clave\n")
                                  << 0 << "Usuario ana (escucha) guardado";
        // "corta" has 5 characters, below the 8 required. A refused password or an absent user
        // exits 1, while a bad name or role is a usage error and exits 2.
        QTest::newRow("short password") << QStringList{"luis", "escucha"} << QByteArray("corta\n")
                                        << 1 << "al menos 8 caracteres";
        QTest::newRow("no password")
            << QStringList{"luis", "escucha"} << QByteArray() << 1 << "al menos 8 caracteres";
        QTest::newRow("name") << QStringList{"../ana", "admin"} << QByteArray("clave-larga\n") << 2
                              << "Uso: guardavoz --usuario";
        QTest::newRow("role") << QStringList{"ana", "root"} << QByteArray("clave-larga\n") << 2
                              << "Uso: guardavoz --usuario";
        QTest::newRow("removed") << QStringList{"ana", "borrar"} << QByteArray() << 0
                                 << "Usuario ana borrado.";
        QTest::newRow("nobody") << QStringList{"pedro", "borrar"} << QByteArray() << 1
                                << "No hay ningún usuario pedro.";
    }
    // The web's accounts from a shell: the password from standard input, kept as a slow hash in
    // a file for its owner alone, never as it was typed.
    void webAccounts() {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, input);
        QFETCH(int, code);
        QFETCH(QString, said);
        // init() has just emptied the settings, so every row starts with ana as the one account.
        QCOMPARE(Run({"--usuario", "ana", "admin"}, "clave-de-ana\n").Code, 0);
        const TRun run = Run(QStringList{"--usuario"} + arguments, input);
        QCOMPARE(run.Code, code);
        QVERIFY2((run.Out + run.Err).contains(said), qPrintable(run.Out + run.Err));
        QFile users(Config() + "/web.usuarios");
        // The file is checked where it exists; after ana is removed it may be empty, which the
        // hash check allows.
        if (users.open(QIODevice::ReadOnly)) {
            const QByteArray text = users.readAll();
            // Every password typed in the rows contains "clave" or "corta" and no user name does,
            // so finding either word means a password was stored as typed.
            QVERIFY(!text.contains("clave") && !text.contains("corta"));
            QVERIFY(text.isEmpty() || text.contains(":$argon2id$"));
            QVERIFY(!(users.permissions() & (QFile::ReadGroup | QFile::ReadOther)));
        }
    }

    // The server comes up with the program, without a window: its own certificate, the
    // fingerprint in the log, and an account made from the shell reaches the API with Basic.
    void theWebServerRunsHeadless() {
        // Chosen afresh for each run, so the server does not collide with one already listening on
        // a fixed port.
        const int port = FreePort();
        QDir().mkpath(Config());
        QFile ini(Config() + "/guardavoz.ini");
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[CONFIG]\r\nWEBPUERTO=" + QByteArray::number(port) +
                  "\r\nWEBDIRECCION=127.0.0.1\r\n");
        // Closing flushes the settings; the program must find the port when it starts.
        ini.close();
        QCOMPARE(Run({"--usuario", "ana", "escucha"}, "clave-de-ana\n").Code, 0);
        QProcess p;
        p.setProcessEnvironment(Environment());
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start(Program(), {});
        QVERIFY(p.waitForStarted());
        // Once the fingerprint is in the log the certificate exists, and the request below needs
        // its file.
        QTRY_VERIFY_WITH_TIMEOUT(Log().contains("huella SHA-256 del certificado"), 30000);
        THttpsRequest r;
        r.Url = QStringLiteral("https://127.0.0.1:%1/api/estaciones").arg(port);
        // The program makes this certificate itself, so no system store knows it; the request is
        // given the file to check the server against.
        r.CaFile = Config() + "/web-cert.pem";
        r.User = "ana";
        r.Password = "clave-de-ana";
        const THttpsReply reply = Https(r);
        QCOMPARE(reply.Status, 200L);
        QVERIFY(reply.Body.startsWith("{\"estaciones\":["));
        // The same request with just the password changed, so the 401 comes from the password and
        // not from the address or the user.
        r.Password = "otra";
        QCOMPARE(Https(r).Status, 401L);
        ::kill(pid_t(p.processId()), SIGTERM);
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 0);
        QVERIFY(Log().contains("Web: contraseña o usuario incorrectos para ana desde 127.0.0.1"));
    }
};

// Creates a QCoreApplication, so the tests run without a display while QProcess and the timed
// waits still have an event loop.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
