#include "PlayerLink.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

void RunOnUiThread(const std::function<void()> &work) {
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    if (QThread::currentThread() == app->thread())
        work();
    else
        QMetaObject::invokeMethod(app, work, Qt::BlockingQueuedConnection);
}
