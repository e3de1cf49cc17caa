#include "MailSender.h"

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
    if (FWorker.joinable())
        FWorker.join();
    FBusy = true;
    FCancel = std::make_shared<std::atomic<bool>>(false);
    QPointer<TMailSender> self(this);
    FWorker = std::thread([=, cancel = FCancel] {
        const QString error =
            SendSmtp(server, port, from, recipients, message, limits, cancel.get(), account);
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
