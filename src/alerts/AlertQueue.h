#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The alert mails waiting for the one sender. However fast a flapping channel or device
// raises them and however slowly the server answers, it holds one mail per station and event
// (the latest state, with how often it repeated), keeps a family of mails (a station's dead
// air) to one per spacing, and drops what waited longer than a day. Plain data: the caller
// passes the time. User-interface thread.
class TAlertQueue {
public:
    static constexpr int MaxAgeSeconds = 24 * 3600;

    struct TMail {
        QString Key;
        QString Family;
        QString Subject;
        QStringList Body;
        bool Disk = false;
        QDateTime Queued; // when its latest state came
        int Repeats = 0;  // earlier states it replaced
        int Spacing = 0;
        bool Answer = false;
        QString Event;   // what happened, for a webhook ("disco", "silencio"…)
        QString Station; // whose, when it is a station's
    };

    // A mail for key: replaces the one waiting under the same key. spacingSeconds > 0: no two
    // mails of family go out closer than that, but for an answer (sound back after a silence),
    // which follows the family's last mail at once, once.
    void Push(const QString &key, const QString &family, int spacingSeconds, const QString &subject,
              const QStringList &body, bool disk, const QDateTime &now, bool answer = false,
              const QString &event = {}, const QString &station = {});
    // The next mail that may go now, oldest first; what waited too long goes to dropped.
    std::optional<TMail> TakeNext(const QDateTime &now, QList<TMail> *dropped = nullptr);
    // When the first mail held back by its family's spacing may go; invalid when none waits.
    QDateTime NextReady(const QDateTime &now) const;
    int Size() const { return int(FWaiting.size()); }
    bool IsEmpty() const { return FWaiting.isEmpty(); }

private:
    bool Held(const TMail &mail, const QDateTime &now) const;

    QList<TMail> FWaiting;
    QHash<QString, QDateTime> FLastSent; // family → when its last mail (not an answer) went
    QHash<QString, bool> FAnswered;      // family → that mail has had its answer
};
