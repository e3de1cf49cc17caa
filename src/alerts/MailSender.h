#pragma once

#include "SmtpClient.h"

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

// Sends one alert (a mail, or a webhook's POST) off the user-interface thread, so that the
// window and the decks' timers keep running while the peer answers; Finished arrives on the
// user-interface thread.
class TMailSender : public QObject {
    Q_OBJECT
public:
    explicit TMailSender(QObject *parent = nullptr) : QObject(parent) {}
    ~TMailSender() override;

    bool Busy() const { return FWorker.joinable() && FBusy; }
    // Ends a send under way at once (Finished then tells it was cancelled); also done when the
    // sender is destroyed, which therefore never waits on a server.
    void Cancel();
    void Send(const QString &server, int port, const QString &from, const QStringList &recipients,
              const QByteArray &message, const TSmtpLimits &limits = {},
              const TSmtpAccount &account = {});
    void Post(const QString &url, const QByteArray &json, const QString &caFile,
              const TSmtpLimits &limits = {});

signals:
    // error: the client's text, empty when the server took the message.
    void Finished(const QString &error);

private:
    void Run(const std::function<QString(const std::atomic<bool> *)> &job);

    std::thread FWorker;
    bool FBusy = false;
    std::shared_ptr<std::atomic<bool>> FCancel = std::make_shared<std::atomic<bool>>(false);
};
