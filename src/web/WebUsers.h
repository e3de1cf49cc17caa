#pragma once

#include <QString>

#include <mutex>

// The web's accounts: one line "name:role:hash" each in a file of the settings folder that its
// owner alone can read. The hash is Argon2id (libsodium's own string: salt and costs inside).
// Any thread; the file is read again when it changed (an account made with --usuario while the
// program runs counts at once).
class TWebUsers {
public:
    explicit TWebUsers(QString file) : FFile(std::move(file)) {}

    // Letters, digits, ".", "_" and "-", 1 to 32 of them.
    static bool ValidName(const QString &name);
    static bool ValidRole(const QString &role) { return role == "escucha" || role == "admin"; }

    // Creates or replaces the account. Throws std::runtime_error, in Spanish, when it cannot.
    void Set(const QString &name, const QString &role, const QByteArray &password);
    // False when there was no such account.
    bool Remove(const QString &name);
    // The account's role when the password is its own; empty otherwise. Slow on purpose.
    // stamp, when given: the account's Stamp as it was checked.
    QString Check(const QString &name, const QByteArray &password,
                  QByteArray *stamp = nullptr) const;
    // The account as it is now (its role and its password's hash, which a new salt changes at
    // every Set): another value once either changes or the account is made again, empty when
    // there is no such account. What a session or a remembered login is bound to.
    QByteArray Stamp(const QString &name) const;
    // The account's role as the file has it now; empty when there is no such account.
    QString RoleOf(const QString &name) const;
    bool Any() const;

private:
    struct TAccount {
        QString Name, Role;
        QByteArray Hash;
    };
    QList<TAccount> Load() const;
    static QByteArray StampOf(const TAccount &account);
    void Save(const QList<TAccount> &accounts);
    QString FFile;
    mutable std::mutex FMutex;
};
