#include "AppPaths.h"
#include "CEVersionInfo.h"
#include "CrashHandler.h"
#include "DebugUtils.h"
#include "ErrorLog.h"
#include "ExceptionHandler.h"
#include "FormatSettings.h"
#include "GuardavozApplication.h"
#include "MainFrm.h"

#include <QStyleFactory>

int main(int argc, char *argv[]) {
    // Every date, time and number the program writes follows these from the first moment.
    InitFormatSettings();

    TGuardavozApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("guardavoz"));
    QApplication::setApplicationDisplayName(QStringLiteral("Guardavoz"));
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    InitDebugMode(QCoreApplication::arguments());

    const TAppPaths paths = TAppPaths::ForExecutable(QCoreApplication::applicationFilePath());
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

    frmMain.show();
    const int result = QApplication::exec();
    app.SetExceptionHandler(nullptr);
    return result;
}
