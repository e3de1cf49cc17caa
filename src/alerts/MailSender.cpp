#include "MailSender.h"

#include <QMetaObject>
#include <QPointer>

TMailSender::~TMailSender() {
    // The exchange ends by its time limit at the latest.
    if (FWorker.joinable())
        FWorker.join();
}

void TMailSender::Send(const QString &server, int port, const QString &from,
                       const QStringList &recipients, const QByteArray &message,
                       const TSmtpLimits &limits) {
    if (FWorker.joinable())
        FWorker.join();
    FBusy = true;
    QPointer<TMailSender> self(this);
    FWorker = std::thread([=] {
        const QString error = SendSmtp(server, port, from, recipients, message, limits);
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
