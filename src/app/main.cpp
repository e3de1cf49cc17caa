#include "AppPaths.h"
#include "AudioPlugins.h"
#include "CEVersionInfo.h"
#include "CrashHandler.h"
#include "DebugUtils.h"
#include "ErrorLog.h"
#include "ExceptionHandler.h"
#include "ExportCommand.h"
#include "FormatSettings.h"
#include "GuardavozApplication.h"
#include "MainFrm.h"
#include "ProgramLog.h"
#include "ShutdownSignals.h"

#include <QStyleFactory>

int main(int argc, char *argv[]) {
    // Every date, time and number the program writes follows these from the first moment.
    InitFormatSettings();

    // An export from the command line opens no window and records nothing.
    if (argc > 1 && qstrcmp(argv[1], "--exportar") == 0) {
        QCoreApplication app(argc, argv);
        const TAppPaths paths = TAppPaths::ForExecutable(QCoreApplication::applicationFilePath());
        const int result = RunExportCommand(QCoreApplication::arguments().mid(2), paths,
                                            QDateTime::currentDateTime(), stdout, stderr);
        FreeAudioLibrary();
        return result;
    }

    TGuardavozApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("guardavoz"));
    QApplication::setApplicationDisplayName(QStringLiteral("Guardavoz"));
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    InitDebugMode(QCoreApplication::arguments());
    LoadAudioPlugins(AudioPluginFolder(QCoreApplication::applicationDirPath(), DebugMode()));

    const TAppPaths paths = TAppPaths::ForExecutable(QCoreApplication::applicationFilePath());
    SetProgramLogFile(paths.LogFile());
    {
        const TCEVersionInfo version;
        ErrorLog::Trim(paths.ErrorReportFile());
        InstallFatalSignalHandler(paths.ErrorReportFile(), paths.ExecutablePath +
                                                               QStringLiteral(" v") +
                                                               version.FileVersion);
    }

    TfrmMain frmMain(paths);
    TExceptionHandler handler(paths, [&frmMain] { frmMain.close(); });
    handler.SetSupportAddress(frmMain.FSoporte);
    app.SetExceptionHandler(&handler);

    // A stop from outside, or the end of the desktop session, closes the decks as "Salir" does.
    TShutdownSignals shutdown;
    QObject::connect(&shutdown, &TShutdownSignals::Requested, &frmMain, [&frmMain](int sig) {
        LogLine(QStringLiteral("Señal %1: cerrando").arg(sig));
        frmMain.close();
    });
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &frmMain,
                     [&frmMain] { frmMain.close(); });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &frmMain,
                     [&frmMain] { frmMain.close(); });

    frmMain.show();
    const int result = QApplication::exec();
    app.SetExceptionHandler(nullptr);
    FreeAudioLibrary();
    return result;
}
