/*
 * Runs one blocking delivery at a time on a worker thread. Send and Post wrap their client call in
 * a job, Run starts it with a cancel flag, and the result is queued back to the sender's own
 * thread, where FBusy drops and Finished is emitted.
 */
#include "MailSender.h"

#include "Webhook.h"

#include <QMetaObject>
#include <QPointer>

TMailSender::~TMailSender() {
    Cancel();
    if (FWorker.joinable())
        FWorker.join();
}

void TMailSender::Cancel() {
    FCancel->store(true);
}

void TMailSender::Send(const QString &server, int port, const QString &from,
                       const QStringList &recipients, const QByteArray &message,
                       const TSmtpLimits &limits, const TSmtpAccount &account) {
    Run([=](const std::atomic<bool> *cancel) {
        return SendSmtp(server, port, from, recipients, message, limits, cancel, account);
    });
}

void TMailSender::Post(const QString &url, const QByteArray &json, const QString &caFile,
                       const TSmtpLimits &limits) {
    Run([=](const std::atomic<bool> *cancel) {
        return Webhook::Post(url, json, caFile, limits, cancel);
    });
}

void TMailSender::Run(const std::function<QString(const std::atomic<bool> *)> &job) {
    // An ended thread stays joinable, and assigning over a joinable std::thread terminates the
    // program. If the earlier job is still running, the caller blocks here.
    if (FWorker.joinable())
        FWorker.join();
    FBusy = true;
    // A new flag per job, so an earlier Cancel can't stop this one; the worker's copy of the
    // pointer keeps it alive.
    FCancel = std::make_shared<std::atomic<bool>>(false);
    QPointer<TMailSender> self(this);
    FWorker = std::thread([=, cancel = FCancel] {
        const QString error = job(cancel.get());
        QMetaObject::invokeMethod(
            self.data(),
            [self, error] {
                if (!self)
                    return;
                self->FBusy = false;
                emit self->Finished(error);
            },
            Qt::QueuedConnection);
    });
}
