/*
 * Queues alerts and posts them one at a time. Push, the FWait timer and the end of each POST all
 * lead to SendNext, which moves one item from FQueue to FSending. Finished takes it out again,
 * logs the outcome and keeps a failed disk alert in FRetrying until FRetry pushes it back into the
 * queue. After Close, FClosed keeps new alerts, sends and retries from starting.
 */
#include "WebhookChannel.h"

#include "MailSender.h"
#include "ProgramLog.h"
#include "Webhook.h"

#include <QSysInfo>
#include <QTimer>

#include <algorithm>

TWebhookChannel::TWebhookChannel(QObject *parent) : QObject(parent) {
    FSender = new TMailSender(this);
    connect(FSender, &TMailSender::Finished, this, &TWebhookChannel::Finished);
    FWait = new QTimer(this);
    FWait->setSingleShot(true);
    connect(FWait, &QTimer::timeout, this, &TWebhookChannel::SendNext);
    FRetry = new QTimer(this);
    FRetry->setSingleShot(true);
    connect(FRetry, &QTimer::timeout, this, [this] {
        if (!FRetrying || FClosed)
            return;
        // The slot is emptied before Push, which may start the send at once. The alert goes in
        // with no spacing and the present time; its disk mark is true because Finished puts only
        // disk alerts here.
        const TAlertQueue::TMail mail = *std::exchange(FRetrying, std::nullopt);
        Push(mail.Key, 0, false, true, mail.Event, mail.Station, mail.Subject, mail.Body,
             QDateTime::currentDateTime());
    });
}

TWebhookChannel::~TWebhookChannel() {
    Close();
}

void TWebhookChannel::Configure(const QString &url, const QString &caFile) {
    const QString trimmed = url.trimmed();
    const QString problem = trimmed.isEmpty() ? QString() : Webhook::UrlError(trimmed);
    if (!problem.isEmpty() && trimmed != FUrl)
        LogLine(QStringLiteral("AVISOURL no se usa: ") + problem);
    // A refused address empties FUrl and so turns Active off: Push then ignores new alerts and
    // SendNext leaves the queued ones where they are.
    FUrl = problem.isEmpty() ? trimmed : QString();
    FCaFile = caFile;
}

void TWebhookChannel::Push(const QString &key, int spacingSeconds, bool answer, bool disk,
                           const QString &event, const QString &station, const QString &subject,
                           const QStringList &body, const QDateTime &now) {
    if (!Active() || FClosed)
        return;
    FQueue.Push(key, key, spacingSeconds, subject, body, disk, now, answer, event, station);
    // With a POST under way the alert just waits; Finished calls SendNext when that one ends.
    if (!FSender->Busy())
        SendNext();
}

void TWebhookChannel::SendNext() {
    if (FQueue.IsEmpty() || FSender->Busy() || FClosed || !Active())
        return;
    const QDateTime now = QDateTime::currentDateTime();
    QList<TAlertQueue::TMail> dropped;
    FSending = FQueue.TakeNext(now, &dropped);
    for (const TAlertQueue::TMail &old : dropped)
        LogLine(QStringLiteral("Aviso por webhook descartado tras un día sin poder enviarse: %1")
                    .arg(old.Subject));
    if (!FSending) {
        // Nothing could be taken yet, so the timer is set for the next item, between 1 second and
        // 10 minutes. One ready in 200 ms waits 1000 ms; one ready in an hour wakes this after
        // 600000 ms to look again.
        const QDateTime ready = FQueue.NextReady(now);
        if (ready.isValid())
            FWait->start(int(std::clamp<qint64>(now.msecsTo(ready), 1000, 600000)));
        return;
    }
    // The reference stays good during the call: Post only starts the worker, and Finished, which
    // empties FSending, arrives later through the event loop.
    const TAlertQueue::TMail &mail = *FSending;
    FSender->Post(FUrl,
                  Webhook::AlertJson(QSysInfo::machineHostName(), mail.Event, mail.Station,
                                     mail.Subject, mail.Body, mail.Queued),
                  FCaFile);
}

void TWebhookChannel::Finished(const QString &error) {
    // Emptied first, so that a slot of Sent or the SendNext below finds no alert still marked as
    // being sent.
    const std::optional<TAlertQueue::TMail> mail = std::exchange(FSending, std::nullopt);
    const QString subject = mail ? mail->Subject : QString();
    if (error.isEmpty()) {
        EndErrorRun();
        LogLine(QStringLiteral("Aviso por webhook enviado: ") + subject);
    } else {
        // The same failure again and again is logged once for the run, with its count.
        if (error == FErrorRunText) {
            ++FErrorRun;
        } else {
            EndErrorRun();
            FErrorRunText = error;
            FErrorRun = 1;
            LogLine(QStringLiteral("Aviso por webhook no enviado (%1): %2").arg(subject, error));
        }
        // A disk alert is tried again until it is delivered, as the mail's is.
        if (mail && mail->Disk && !FClosed) {
            FRetrying = mail;
            FRetry->start(RetryMs);
        }
    }
    emit Sent(subject, error);
    SendNext();
}

void TWebhookChannel::EndErrorRun() {
    // A run of one was already logged when it began. Three equal failures log the text once and
    // then "3 veces" here, when a success, a different error or Close ends the run.
    if (FErrorRun > 1)
        LogLine(QStringLiteral("El mismo error de webhook se repitió %1 veces: %2")
                    .arg(FErrorRun)
                    .arg(FErrorRunText));
    FErrorRun = 0;
    FErrorRunText.clear();
}

void TWebhookChannel::Close() {
    if (FClosed)
        return;
    // Set before the cancel, so that the Finished it brings about neither plans a retry nor starts
    // the next alert.
    FClosed = true;
    FSender->Cancel();
    EndErrorRun();
}
