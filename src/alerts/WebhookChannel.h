#pragma once

#include "AlertQueue.h"

#include <QObject>

#include <optional>

class QTimer;
class TMailSender;

// Alerts to a webhook, beside the mail and apart from it: a queue of its own (one message per
// station and event, as the mail's), one POST at a time off the user-interface thread, a run
// of failures logged once with its count, and a failed disk alert tried again every five
// minutes. A receiver that hangs or fails never holds up the mail, nor the mail it.
// User-interface thread.
class TWebhookChannel : public QObject {
    Q_OBJECT
public:
    explicit TWebhookChannel(QObject *parent = nullptr);
    ~TWebhookChannel() override;

    // url empty: off. An address that cannot be used is logged and leaves the channel off.
    void Configure(const QString &url, const QString &caFile);
    bool Active() const { return !FUrl.isEmpty(); }
    QString Url() const { return FUrl; }
    void Push(const QString &key, int spacingSeconds, bool answer, bool disk, const QString &event,
              const QString &station, const QString &subject, const QStringList &body,
              const QDateTime &now);
    // The program closes: a send under way is given up, a run of failures is told.
    void Close();
    int RetryMs = 5 * 60 * 1000;

signals:
    // A POST ended (error empty: the receiver took it).
    void Sent(const QString &subject, const QString &error);

private:
    void SendNext();
    void Finished(const QString &error);
    void EndErrorRun();

    TAlertQueue FQueue;
    TMailSender *FSender = nullptr;
    QTimer *FWait = nullptr;
    QTimer *FRetry = nullptr;
    QString FUrl, FCaFile;
    std::optional<TAlertQueue::TMail> FSending;
    std::optional<TAlertQueue::TMail> FRetrying;
    QString FErrorRunText;
    int FErrorRun = 0;
    bool FClosed = false;
};
