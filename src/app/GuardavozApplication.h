#pragma once

#include <QApplication>

class TExceptionHandler;

// The application object. Every event goes through notify(), so an exception that escapes an
// event handler (a menu command, a timer, a queued call) ends here instead of ending the
// program, and goes to the exception handler.
class TGuardavozApplication : public QApplication {
    Q_OBJECT
public:
    TGuardavozApplication(int &argc, char **argv);

    void SetExceptionHandler(TExceptionHandler *handler) { FHandler = handler; }

    bool notify(QObject *receiver, QEvent *event) override;

private:
    void Report(const QString &message, const QString &type, QObject *receiver, QEvent *event);

    TExceptionHandler *FHandler = nullptr;
};
