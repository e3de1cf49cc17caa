#pragma once

#include "AppPaths.h"
#include "FormatSettings.h"

#include <QObject>

#include <functional>

// What happens to an error that no handler of the program caught: it is written to the error
// reports file and shown in the report window, and the program goes on (or restarts, or
// closes, as the operator chooses). Called on the user-interface thread.
class TExceptionHandler : public QObject {
    Q_OBJECT
public:
    // closeMainWindow closes the main window the orderly way (the decks stop and save).
    TExceptionHandler(TAppPaths paths, std::function<void()> closeMainWindow,
                      QObject *parent = nullptr);

    void SetSupportAddress(const QString &address) { FSupportAddress = address; }

    // type: the exception's type name; context: where it escaped (receiver and event).
    void Handle(const QString &message, const QString &type, const QString &context);

    static QString BuildReport(TDateTime now, const QString &program, const QString &message,
                               const QString &type, const QString &context);

signals:
    // Emitted once the report is written, before the window shows.
    void ReportWritten(const QString &report);

private:
    TAppPaths FPaths;
    std::function<void()> FCloseMainWindow;
    QString FSupportAddress;
    bool FShowing = false;
};
