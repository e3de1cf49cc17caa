/*
 * Keeps waiting mails in the order they first came and decides which one may go. Push adds or
 * refreshes a mail, TakeNext removes the first one that Held lets pass, and NextReady tells the
 * caller when to ask again. Taking a mail already counts as sending it: TakeNext writes FLastSent
 * and FAnswered, which Held then reads.
 */
#include "AlertQueue.h"

void TAlertQueue::Push(const QString &key, const QString &family, int spacingSeconds,
                       const QString &subject, const QStringList &body, bool disk,
                       const QDateTime &now, bool answer, const QString &event,
                       const QString &station) {
    for (TMail &mail : FWaiting) {
        if (mail.Key != key)
            continue;
        // The latest state stands in place of the one that waited: its turn is kept.
        mail.Repeats += 1;
        mail.Subject = subject;
        mail.Body = body;
        mail.Disk = mail.Disk || disk;
        // The age limit starts again with each new state, so only a mail whose latest state is old
        // gets dropped.
        mail.Queued = now;
        mail.Spacing = spacingSeconds;
        mail.Answer = answer;
        mail.Event = event;
        mail.Station = station;
        return;
    }
    FWaiting.append(
        {key, family, subject, body, disk, now, 0, spacingSeconds, answer, event, station});
}

bool TAlertQueue::Held(const TMail &mail, const QDateTime &now) const {
    const QDateTime last = FLastSent.value(mail.Family);
    if (mail.Spacing <= 0 || !last.isValid())
        return false;
    // With a spacing of 600 s and a mail sent at 0, a first answer at 30 s goes at once; a second
    // at 60 s waits until 600.
    if (mail.Answer && !FAnswered.value(mail.Family, false))
        return false;
    // A clock set back since the last one holds nothing back.
    return last <= now && last.secsTo(now) < mail.Spacing;
}

std::optional<TAlertQueue::TMail> TAlertQueue::TakeNext(const QDateTime &now,
                                                        QList<TMail> *dropped) {
    for (qsizetype i = 0; i < FWaiting.size();) {
        const TMail &mail = FWaiting[i];
        if (mail.Queued.secsTo(now) > MaxAgeSeconds) {
            if (dropped)
                *dropped << mail;
            // The copy into dropped comes first, since mail refers into this list. The next mail
            // moves into place i, so i stays.
            FWaiting.removeAt(i);
            continue;
        }
        if (Held(mail, now)) {
            ++i;
            continue;
        }
        TMail taken = FWaiting.takeAt(i);
        if (taken.Answer) {
            FAnswered.insert(taken.Family, true);
        } else {
            // Answers skip this, so the spacing runs from the family's last mail that was not one.
            FLastSent.insert(taken.Family, now);
            FAnswered.insert(taken.Family, false);
        }
        // Three pushes under one key leave Repeats at 2, and the text says 3.
        if (taken.Repeats > 0)
            taken.Body << QStringLiteral("(Este aviso se repitió %1 veces mientras esperaba su "
                                         "envío; este es el estado más reciente.)")
                              .arg(taken.Repeats + 1);
        return taken;
    }
    return std::nullopt;
}

QDateTime TAlertQueue::NextReady(const QDateTime &now) const {
    QDateTime first;
    for (const TMail &mail : FWaiting) {
        if (!Held(mail, now))
            return now;
        const QDateTime ready = FLastSent.value(mail.Family).addSecs(mail.Spacing);
        if (!first.isValid() || ready < first)
            first = ready;
    }
    return first;
}
