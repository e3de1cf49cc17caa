#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP (a service manager stopping the program, Ctrl+C, the end of
// the session's terminal) into an orderly close of the main window, so that every deck stops
// and completes its files. The signal handler only writes a byte to a pipe; the rest happens
// on the user-interface thread.
class TShutdownSignals : public QObject {
    Q_OBJECT
public:
    explicit TShutdownSignals(QObject *parent = nullptr);
    ~TShutdownSignals() override;

signals:
    void Requested(int signal);

private:
    QSocketNotifier *FNotifier = nullptr;
};
