#include "ActivityLog.h"
#include "AppPaths.h"
#include "AudioLib.h"
#include "AudioPlugins.h"
#include "CEVersionInfo.h"
#include "CommandLine.h"
#include "CrashHandler.h"
#include "DebugUtils.h"
#include "ErrorLog.h"
#include "ExceptionHandler.h"
#include "ExportCommand.h"
#include "FormatSettings.h"
#include "GuardavozApplication.h"
#include "HttpServer.h"
#include "IniFile.h"
#include "InstanceLock.h"
#include "MainFrm.h"
#include "PlayerCommand.h"
#include "ProgramLog.h"
#include "QtSpanish.h"
#include "ServiceNotify.h"
#include "ShutdownSignals.h"

#include <QDir>
#include <QMessageBox>
#include <QStyleFactory>
#include <QTimer>

#include <cstdio>

int main(int argc, char *argv[]) {
    // Every date, time and number the program writes follows these from the first moment.
    InitFormatSettings();

    // Help and version touch nothing: no settings, no log, no sound server.
    const TCommand command = ParseCommand(argc, argv);
    if (command == TCommand::Help || command == TCommand::Version || command == TCommand::Unknown) {
        QCoreApplication app(argc, argv);
        return RunInfoCommand(command, QCoreApplication::arguments(), stdout, stderr);
    }
    if (command == TCommand::SmtpPassword) {
        QCoreApplication app(argc, argv);
        const TAppPaths paths = TAppPaths::ForExecutable(QCoreApplication::applicationFilePath());
        QDir().mkpath(paths.ConfigFolder);
        return RunSmtpPasswordCommand(paths, stdin, stdout, stderr);
    }
    if (command == TCommand::Verify) {
        QCoreApplication app(argc, argv);
        const TAppPaths paths = TAppPaths::ForExecutable(QCoreApplication::applicationFilePath());
        return RunVerifyCommand(QCoreApplication::arguments().mid(2), paths, stdout, stderr);
    }
    if (command == TCommand::MarkSeen) {
        QCoreApplication app(argc, argv);
        const TAppPaths paths = TAppPaths::ForExecutable(QCoreApplication::applicationFilePath());
        return RunMarkSeenCommand(QCoreApplication::arguments().mid(2), paths, stdout, stderr);
    }
    if (command == TCommand::WebUser) {
        QCoreApplication app(argc, argv);
        const TAppPaths paths = TAppPaths::ForExecutable(QCoreApplication::applicationFilePath());
        QDir().mkpath(paths.ConfigFolder);
        return RunWebUserCommand(QCoreApplication::arguments().mid(2), paths, stdin, stdout,
                                 stderr);
    }
    if (command == TCommand::Configure) {
        QCoreApplication app(argc, argv);
        const TAppPaths paths = TAppPaths::ForExecutable(QCoreApplication::applicationFilePath());
        // A running copy writes its decks' files when it closes, over what is set here.
        const TInstanceLock instance(paths.ConfigFolder, 0);
        if (instance.OtherCopy()) {
            std::fprintf(stderr, "%s\n%s\n", qPrintable(instance.Error()),
                         "Deténgalo antes de cambiar la configuración.");
            return 1;
        }
        return RunConfigureCommand(QCoreApplication::arguments().mid(2), paths, stdout, stderr);
    }
    // An export from the command line opens no window and records nothing.
    if (command == TCommand::Export) {
        QCoreApplication app(argc, argv);
        const TAppPaths paths = TAppPaths::ForExecutable(QCoreApplication::applicationFilePath());
        TActivityLog::SetLocalFile(TActivityLog::File(paths.ConfigFolder));
        const int result = RunExportCommand(QCoreApplication::arguments().mid(2), paths,
                                            QDateTime::currentDateTime(), stdout, stderr);
        FreeAudioLibrary();
        return result;
    }

    // With no desktop to show it on (a service, a session over ssh), the program runs all the
    // same, drawing its window offscreen. A platform asked for explicitly is left alone.
    const bool headless = qEnvironmentVariableIsEmpty("DISPLAY") &&
                          qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
                          qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
    if (headless && command == TCommand::Player) {
        std::fprintf(stderr, "%s\n",
                     "El reproductor necesita una pantalla (DISPLAY o WAYLAND_DISPLAY).");
        return 1;
    }
    if (headless) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // No meters to follow: the sound server sends the capture a third of a second at a
        // time, which wakes the program (and the server) a third as often, and a kill still
        // loses less than half a second.
        RecordSetFragmentMs(800);
    }

    // A service gets 1,024 open files by default: room for the web's connections beside the
    // recording's files and sound streams.
    RaiseOpenFileLimit();
    TGuardavozApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("guardavoz"));
    QApplication::setApplicationDisplayName(QStringLiteral("Guardavoz"));
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    const bool spanish = InstallQtSpanish();
    InitDebugMode(QCoreApplication::arguments());
    LoadAudioPlugins(AudioPluginFolder(QCoreApplication::applicationDirPath(), DebugMode()));

    const TAppPaths paths = TAppPaths::ForExecutable(QCoreApplication::applicationFilePath());
    if (command == TCommand::Player) {
        // Beside the copy that records: takes no lock, writes no settings and no log of its own.
        TActivityLog::SetLocalFile(TActivityLog::File(paths.ConfigFolder));
        const int result = RunPlayerCommand(paths);
        FreeAudioLibrary();
        return result;
    }
    // One program per settings folder: a second one would record the same files.
    // A restart after an error waits for the copy that started it to end.
    const TInstanceLock instance(
        paths.ConfigFolder, qEnvironmentVariableIsSet(TInstanceLock::RestartVariable) ? 30000 : 0);
    qunsetenv(TInstanceLock::RestartVariable);
    if (instance.OtherCopy()) {
        std::fprintf(stderr, "%s\n", qPrintable(instance.Error()));
        if (!headless)
            QMessageBox::critical(nullptr, QStringLiteral("Guardavoz"), instance.Error());
        return 1;
    }
    SetProgramLogFile(paths.LogFile());
    TActivityLog::SetLocalFile(TActivityLog::File(paths.ConfigFolder));
    // A key the program never reads is said once, with why, rather than ignored in silence.
    QStringList settingsFiles{paths.MainSettingsFile()};
    for (int deck = 0; deck < 4; ++deck)
        settingsFiles << paths.DeckSettingsFile(deck);
    for (const QString &file : settingsFiles)
        for (const QString &why : TIniFile(file).Ignored())
            LogLine(QStringLiteral("Configuración: %1: %2; no se usa").arg(file, why));
    if (headless)
        LogLine(QStringLiteral("Sin pantalla: el programa funciona sin ventana"));
    if (!spanish)
        LogLine(QStringLiteral("Faltan las traducciones de Qt (qt6-translations-l10n): algunos "
                               "botones y diálogos se ven en inglés"));
    if (!instance.Held())
        LogLine(instance.Error() + QStringLiteral(": se graba sin protección contra otra copia"));
    {
        const TCEVersionInfo version;
        ErrorLog::Trim(paths.ErrorReportFile());
        InstallFatalSignalHandler(paths.ErrorReportFile(), paths.ExecutablePath +
                                                               QStringLiteral(" v") +
                                                               version.FileVersion);
    }

    TfrmMain frmMain(paths);
    TExceptionHandler handler(paths, [&frmMain] { frmMain.CloseWithoutAsking(); });
    handler.SetSupportAddress(frmMain.FSoporte);
    app.SetExceptionHandler(&handler);

    // A stop from outside, or the end of the desktop session, closes the decks as "Salir" does.
    TShutdownSignals shutdown;
    QObject::connect(&shutdown, &TShutdownSignals::Requested, &frmMain, [&frmMain](int sig) {
        LogLine(QStringLiteral("Señal %1: cerrando").arg(sig));
        frmMain.CloseWithoutAsking();
    });
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &frmMain,
                     [&frmMain] { frmMain.CloseWithoutAsking(); });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &frmMain,
                     [&frmMain] { frmMain.CloseWithoutAsking(); });

    frmMain.show();
    // Ready once the decks have made their first check (queued as the window showed).
    QTimer::singleShot(0, &frmMain, [&frmMain] { ServiceNotify::Ready(frmMain.StatusText()); });
    const int result = QApplication::exec();
    app.SetExceptionHandler(nullptr);
    FreeAudioLibrary();
    return result;
}
