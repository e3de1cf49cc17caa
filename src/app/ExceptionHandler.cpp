/*
 * Turns an error into a text report, appends it to the error reports file and lets the operator
 * choose how to go on. Handle builds the text with BuildReport, saves it, emits ReportWritten and
 * only then opens the modal window, so the report does not depend on the operator's answer.
 * FShowing holds a nested call, made from the window's own event loop, to the writing part. The
 * choice then leads to a plain return, a quit, or a quit with a new copy started.
 */
#include "ExceptionHandler.h"

#include "CEVersionInfo.h"
#include "ErrorLog.h"
#include "ErrorReportFrm.h"
#include "InstanceLock.h"

#include <QApplication>
#include <QDateTime>
#include <QProcess>

TExceptionHandler::TExceptionHandler(TAppPaths paths, std::function<void()> closeMainWindow,
                                     QObject *parent)
    : QObject(parent), FPaths(std::move(paths)), FCloseMainWindow(std::move(closeMainWindow)) {}

QString TExceptionHandler::BuildReport(TDateTime now, const QString &program,
                                       const QString &message, const QString &type,
                                       const QString &context) {
    // The separator leads the text, so reports appended one after another to the same file stay
    // apart.
    QString report =
        QString::fromLatin1(ErrorLog::Separator) + QStringLiteral("Informe de error\n");
    report += QStringLiteral("Fecha: %1\n").arg(DateTimeToStr(now));
    report += QStringLiteral("Programa: %1\n").arg(program);
    report += QStringLiteral("Error: %1\n").arg(message);
    report += QStringLiteral("Tipo: %1\n").arg(type);
    report += QStringLiteral("Lugar: %1\n").arg(context);
    return report;
}

void TExceptionHandler::Handle(const QString &message, const QString &type,
                               const QString &context) {
    const TCEVersionInfo version;
    const QString program =
        QStringLiteral("%1 v%2").arg(FPaths.ExecutablePath, version.FileVersion);
    const QString report =
        BuildReport(DateTimeFromQt(QDateTime::currentDateTime()), program, message, type, context);
    const bool saved = ErrorLog::Append(FPaths.ErrorReportFile(), report);
    // A failed write does not stop the handling: the signal and the window still carry the same
    // text.
    if (!saved)
        qWarning("No se pudo escribir el informe de error en %s",
                 qPrintable(FPaths.ErrorReportFile()));
    emit ReportWritten(report);

    // A second error while the window is up (a deck's timer, say) is written down but opens
    // no second window over the first.
    if (FShowing)
        return;
    FShowing = true;
    TfrmErrorReport window(message, report, FSupportAddress, QApplication::activeWindow());
    window.exec();
    FShowing = false;

    switch (window.Choice()) {
    case TfrmErrorReport::Continuar:
        break;
    case TfrmErrorReport::Reiniciar: {
        // Element 0 is the program itself, which setProgram supplies below; passing it on would
        // shift the new copy's arguments by one.
        const QStringList arguments = QCoreApplication::arguments().mid(1);
        if (FCloseMainWindow)
            FCloseMainWindow();
        // The new copy waits for this one to let go of the settings folder.
        QProcess restart;
        restart.setProgram(QCoreApplication::applicationFilePath());
        restart.setArguments(arguments);
        // setProcessEnvironment replaces the inherited environment as a whole, so the restart mark
        // is added to a copy of the current one.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(TInstanceLock::RestartVariable),
                           QStringLiteral("1"));
        restart.setProcessEnvironment(environment);
        restart.startDetached();
        QCoreApplication::quit();
        break;
    }
    case TfrmErrorReport::Cerrar:
        if (FCloseMainWindow)
            FCloseMainWindow();
        QCoreApplication::quit();
        break;
    }
}
