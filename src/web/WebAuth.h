#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <mutex>

// Failed logins. Each attempt counts as a failure before its password is hashed, and is taken
// back when it succeeds, so that a burst of attempts at once is refused as a slow one is. Five
// failures within a minute for a name from one address refuse that name to that address alone
// (anyone else may still log in under it), for a minute that doubles at each new refusal up
// to an hour; twenty from one address, whatever the names, refuse the address alike. Times
// are ms on any clock the caller keeps. Any thread.
class TLoginGuard {
public:
    static constexpr int MaxNameFailures = 5, MaxAddressFailures = 20;
    static constexpr qint64 WindowMs = 60000, LongestRefusalMs = 3600 * 1000;
    // False when the name or the address is refused now; otherwise the attempt is counted.
    bool Admit(const QString &name, const QString &address, qint64 nowMs);
    // The attempt Admit counted was good: it no longer counts, nor do earlier refusals.
    void Succeeded(const QString &name, const QString &address, qint64 nowMs);

private:
    struct TKey {
        QList<qint64> Failures;
        qint64 RefusedUntil = -1;
        int Refusals = 0; // in a row, for the growing refusal
    };
    static QString NameKey(const QString &name, const QString &address);
    // Refused now, or from now on when the failures reached most.
    static bool Refuse(TKey &key, int most, qint64 nowMs);
    std::mutex FMutex;
    QHash<QString, TKey> FKeys; // "n:name@address" or "a:address"
};

// Logged-in browsers: a random token per session, which ends after 12 hours without use.
class TWebSessions {
public:
    static constexpr qint64 IdleMs = 12LL * 3600 * 1000;
    struct TSession {
        QString User, Role;
        qint64 LastMs = 0;
        QByteArray Stamp; // the account as it was at the login (TWebUsers::Stamp)
    };
    // A new session's token (64 hex digits).
    QString Open(const QString &user, const QString &role, const QByteArray &stamp, qint64 nowMs);
    // The session of that token, its idle time restarted; false when there is none or it ended.
    bool Use(const QString &token, qint64 nowMs, TSession &session);
    void Close(const QString &token);
    // An account removed or changed: its sessions end.
    void CloseUser(const QString &user);

private:
    std::mutex FMutex;
    QHash<QString, TSession> FSessions;
};
