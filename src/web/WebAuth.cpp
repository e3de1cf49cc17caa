#include "WebAuth.h"

#include <sodium.h>

bool TLoginGuard::RefusedKey(const QString &key, qint64 nowMs) const {
    return FUntil.value(key, -1) > nowMs;
}

bool TLoginGuard::Refused(const QString &name, const QString &address, qint64 nowMs) const {
    const std::lock_guard lock(FMutex);
    return RefusedKey("u:" + name, nowMs) || RefusedKey("a:" + address, nowMs);
}

void TLoginGuard::Failed(const QString &name, const QString &address, qint64 nowMs) {
    const std::lock_guard lock(FMutex);
    for (const QString &key : {"u:" + name, "a:" + address}) {
        QList<qint64> &times = FFailures[key];
        times.removeIf([&](qint64 t) { return t <= nowMs - WindowMs || t > nowMs; });
        times << nowMs;
        if (times.size() >= MaxFailures) {
            FUntil[key] = nowMs + WindowMs;
            times.clear();
        }
    }
    // Forget what no longer counts, so that a scan of names costs nothing lasting.
    if (FFailures.size() > 10000) {
        FFailures.removeIf(
            [&](auto it) { return it.value().isEmpty() || it.value().last() <= nowMs - WindowMs; });
        FUntil.removeIf([&](auto it) { return it.value() <= nowMs; });
    }
}

QString TWebSessions::Open(const QString &user, const QString &role, const QByteArray &stamp,
                           qint64 nowMs) {
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    const QString token =
        QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(bytes), 32).toHex());
    const std::lock_guard lock(FMutex);
    FSessions.removeIf([&](auto it) { return nowMs - it.value().LastMs > IdleMs; });
    FSessions.insert(token, TSession{user, role, nowMs, stamp});
    return token;
}

bool TWebSessions::Use(const QString &token, qint64 nowMs, TSession &session) {
    const std::lock_guard lock(FMutex);
    auto it = FSessions.find(token);
    if (it == FSessions.end())
        return false;
    if (nowMs - it->LastMs > IdleMs || nowMs < it->LastMs - IdleMs) {
        FSessions.erase(it);
        return false;
    }
    it->LastMs = std::max(it->LastMs, nowMs);
    session = *it;
    return true;
}

void TWebSessions::Close(const QString &token) {
    const std::lock_guard lock(FMutex);
    FSessions.remove(token);
}

void TWebSessions::CloseUser(const QString &user) {
    const std::lock_guard lock(FMutex);
    FSessions.removeIf([&](auto it) { return it.value().User == user; });
}
