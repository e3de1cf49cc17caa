/*
 * Carries work from background readers to the user-interface thread and ends those readers at
 * shutdown. A reader blocks in RunOnUiThread until its work has run, so StopReaders keeps
 * processing events while it waits; otherwise each would wait for the other until the deadline.
 * GStopping turns away hand-overs that begin after the stop.
 */
#include "PlayerLink.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <atomic>

namespace {

QList<QPointer<QThread>> GReaders; // user-interface thread only
std::atomic<bool> GStopping{false};

} // namespace

void RunOnUiThread(const std::function<void()> &work) {
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || GStopping.load())
        return;
    // A blocking queued call to the thread's own event loop would deadlock, so the work runs
    // directly.
    if (QThread::currentThread() == app->thread())
        work();
    else
        QMetaObject::invokeMethod(app, work, Qt::BlockingQueuedConnection);
}

void TrackReader(QThread *reader) {
    // Readers already deleted have left null pointers, dropped here so the list does not grow.
    GReaders.removeAll(QPointer<QThread>());
    GReaders << reader;
}

void StopReaders(int timeoutMs) {
    GStopping.store(true);
    for (const QPointer<QThread> &reader : GReaders)
        if (reader)
            reader->requestInterruption();
    // One deadline shared by the whole list, not one for each reader.
    const QDeadlineTimer deadline(timeoutMs);
    for (const QPointer<QThread> &reader : GReaders) {
        // A reader may be waiting for the user-interface thread: serve it while waiting.
        while (reader && reader->isRunning() && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            reader->wait(10);
        }
    }
    GReaders.clear();
    GStopping.store(false);
}
