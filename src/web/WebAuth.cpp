/*
 * Limits password guessing and keeps the sessions of logged-in browsers, all in memory, each class
 * behind its own mutex. A login asks Admit first, which records the attempt as a failure, and
 * calls Succeeded to take it back when the password was right. Times come from the caller, so the
 * code also copes with a clock that is set back.
 */
#include "WebAuth.h"

#include "WebUsers.h"

#include <sodium.h>

QString TLoginGuard::NameKey(const QString &name, const QString &address) {
    // Names that are not valid are one name: a scan of them costs one entry.
    return "n:" + (TWebUsers::ValidName(name) ? name : QStringLiteral("…")) + u'@' + address;
}

bool TLoginGuard::Refuse(TKey &key, int most, qint64 nowMs) {
    // An attempt during a refusal changes nothing, so trying on does not lengthen it.
    if (key.RefusedUntil > nowMs)
        return true;
    // Times later than nowMs come from a clock since set back and would otherwise never age out.
    key.Failures.removeIf([&](qint64 t) { return t <= nowMs - WindowMs || t > nowMs; });
    if (key.Failures.size() < most)
        return false;
    // The wait doubles from the window: 60 s, 120 s, up to 1920 s at the sixth refusal; the next
    // shift gives 3840 s, cut to 3600. Limiting the shift to 6 prevents overflow.
    key.RefusedUntil = nowMs + std::min(LongestRefusalMs, WindowMs << std::min(key.Refusals, 6));
    ++key.Refusals;
    key.Failures.clear();
    return true;
}

bool TLoginGuard::Admit(const QString &name, const QString &address, qint64 nowMs) {
    const std::lock_guard lock(FMutex);
    // Forget what no longer counts, so that a scan of names costs nothing lasting.
    if (FKeys.size() > 10000)
        FKeys.removeIf([&](auto it) {
            return it->RefusedUntil <= nowMs - LongestRefusalMs &&
                   (it->Failures.isEmpty() || it->Failures.last() <= nowMs - WindowMs);
        });
    TKey &byName = FKeys[NameKey(name, address)];
    TKey &byAddress = FKeys["a:" + address];
    // Both are asked: a refusal of either starts or prolongs nothing of the other.
    const bool nameRefused = Refuse(byName, MaxNameFailures, nowMs);
    if (nameRefused || Refuse(byAddress, MaxAddressFailures, nowMs))
        return false;
    byName.Failures << nowMs;
    byAddress.Failures << nowMs;
    return true;
}

void TLoginGuard::Succeeded(const QString &name, const QString &address, qint64 nowMs) {
    const std::lock_guard lock(FMutex);
    for (const QString &key : {NameKey(name, address), "a:" + address}) {
        auto it = FKeys.find(key);
        if (it == FKeys.end())
            continue;
        // Finds the attempt by its time, so nowMs must be the very value given to Admit.
        it->Failures.removeOne(nowMs);
        if (key.startsWith(u'n'))
            it->Refusals = 0;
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
    // Never moves backwards, so a small clock correction does not shorten the session.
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
