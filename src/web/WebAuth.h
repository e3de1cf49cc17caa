#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <mutex>

// Failed logins counted per name and per address: five within a minute refuse that name or
// address for a minute. Times are ms on any clock the caller keeps. Any thread.
class TLoginGuard {
public:
    static constexpr int MaxFailures = 5;
    static constexpr qint64 WindowMs = 60000;
    bool Refused(const QString &name, const QString &address, qint64 nowMs) const;
    void Failed(const QString &name, const QString &address, qint64 nowMs);

private:
    bool RefusedKey(const QString &key, qint64 nowMs) const;
    mutable std::mutex FMutex;
    QHash<QString, QList<qint64>> FFailures; // key: "u:name" or "a:address"
    QHash<QString, qint64> FUntil;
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
