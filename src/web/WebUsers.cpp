/*
 * Keeps the web accounts in a text file of name:role:hash lines and checks passwords with
 * libsodium's Argon2id. Accounts are not cached: each query reads the file again through Load, so
 * a change made by another process counts from the next call. Set and Remove load, change and
 * rewrite the whole list under FMutex, which Load and Save leave to their callers to hold. A stamp
 * condenses role and hash, so that a session can notice when either has changed.
 */
#include "WebUsers.h"

#include "PrivateFile.h"

#include <QFile>
#include <QList>
#include <QRegularExpression>

#include <sodium.h>

#include <stdexcept>

bool TWebUsers::ValidName(const QString &name) {
    // The colon is left out of the set because it separates the fields of the file.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9._-]{1,32}$"));
    return pattern.match(name).hasMatch();
}

// A file that cannot be opened counts as no accounts, and a line that fails a check is skipped.
// The hash text contains no colon, so a good line has exactly three fields.
QList<TWebUsers::TAccount> TWebUsers::Load() const {
    QList<TAccount> accounts;
    QFile in(FFile);
    if (!in.open(QIODevice::ReadOnly))
        return accounts;
    for (const QByteArray &line : in.read(1 << 20).split('\n')) {
        const QList<QByteArray> f = line.trimmed().split(':');
        if (f.size() != 3)
            continue;
        TAccount a{QString::fromUtf8(f[0]), QString::fromUtf8(f[1]), f[2]};
        if (ValidName(a.Name) && ValidRole(a.Role) && a.Hash.startsWith("$argon2id$"))
            accounts << a;
    }
    return accounts;
}

void TWebUsers::Save(const QList<TAccount> &accounts) {
    QByteArray bytes;
    for (const TAccount &a : accounts)
        bytes += a.Name.toUtf8() + ':' + a.Role.toUtf8() + ':' + a.Hash + '\n';
    WritePrivateFile(FFile, bytes);
}

void TWebUsers::Set(const QString &name, const QString &role, const QByteArray &password) {
    if (!ValidName(name))
        throw std::runtime_error("El nombre de usuario solo puede tener letras, cifras, «.», «_» "
                                 "y «-» (hasta 32).");
    if (!ValidRole(role))
        throw std::runtime_error("El papel debe ser «escucha» o «admin».");
    if (password.size() < 8)
        throw std::runtime_error("La contraseña debe tener al menos 8 caracteres.");
    if (sodium_init() < 0)
        throw std::runtime_error("No se pudo iniciar la biblioteca de cifrado.");
    // Hashed before taking the lock, so that checks elsewhere do not wait for it. The resulting
    // text carries its own salt and cost, and nothing else has to be stored.
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, password.constData(), quint64(password.size()),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw std::runtime_error("No hay memoria para calcular la contraseña.");
    const std::lock_guard lock(FMutex);
    QList<TAccount> accounts = Load();
    // An existing account is replaced, not duplicated.
    accounts.removeIf([&](const TAccount &a) { return a.Name == name; });
    accounts << TAccount{name, role, QByteArray(hash)};
    Save(accounts);
}

bool TWebUsers::Remove(const QString &name) {
    const std::lock_guard lock(FMutex);
    QList<TAccount> accounts = Load();
    // removeIf gives the number removed; with 0 the file is not rewritten.
    if (!accounts.removeIf([&](const TAccount &a) { return a.Name == name; }))
        return false;
    Save(accounts);
    return true;
}

QByteArray TWebUsers::StampOf(const TAccount &account) {
    // A new salt goes into each hash, so even setting the same password again changes the stamp.
    const QByteArray text = account.Role.toUtf8() + ':' + account.Hash;
    unsigned char digest[16];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char *>(text.data()),
                       size_t(text.size()), nullptr, 0);
    return QByteArray(reinterpret_cast<const char *>(digest), sizeof digest);
}

QByteArray TWebUsers::Stamp(const QString &name) const {
    const std::lock_guard lock(FMutex);
    for (const TAccount &a : Load())
        if (a.Name == name)
            return StampOf(a);
    return {};
}

QString TWebUsers::Check(const QString &name, const QByteArray &password, QByteArray *stamp) const {
    // The lock covers only the reading; the slow verification works on this copy.
    QList<TAccount> accounts;
    {
        const std::lock_guard lock(FMutex);
        accounts = Load();
    }
    if (sodium_init() < 0)
        return {};
    for (const TAccount &a : accounts)
        if (a.Name == name) {
            if (crypto_pwhash_str_verify(a.Hash.constData(), password.constData(),
                                         quint64(password.size())) != 0)
                return {};
            // Taken from the same record as the verified hash, so a change made meanwhile shows up
            // as a different stamp later.
            if (stamp)
                *stamp = StampOf(a);
            return a.Role;
        }
    // No such account: a hash of the same cost all the same, so that the time of the answer
    // does not tell which names exist.
    static const QByteArray dummy = [] {
        char hash[crypto_pwhash_STRBYTES] = {};
        unsigned char random[16];
        randombytes_buf(random, sizeof random);
        if (crypto_pwhash_str(hash, reinterpret_cast<const char *>(random), sizeof random,
                              crypto_pwhash_OPSLIMIT_INTERACTIVE,
                              crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
            return QByteArray();
        return QByteArray(hash);
    }();
    // Both outcomes return empty; the call is made for the time it takes.
    if (!dummy.isEmpty() && crypto_pwhash_str_verify(dummy.constData(), password.constData(),
                                                     quint64(password.size())) == 0)
        return {}; // a random password of 16 bytes, never typed

    return {};
}

QString TWebUsers::RoleOf(const QString &name) const {
    const std::lock_guard lock(FMutex);
    for (const TAccount &a : Load())
        if (a.Name == name)
            return a.Role;
    return {};
}

bool TWebUsers::Any() const {
    const std::lock_guard lock(FMutex);
    // Counts only lines that Load accepts.
    return !Load().isEmpty();
}
