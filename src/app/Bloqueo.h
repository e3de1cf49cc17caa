#pragma once

#include <QByteArray>
#include <QString>

class QWidget;

// MD5 of a text's Windows-1252 bytes as 32 upper-case hexadecimal digits: the form the lock
// password has always been stored in.
QString MD5Hex(const QString &text);

// The lock password as it is kept now: salted and slow (scrypt), "scrypt$<log2 N>$<r>$<p>$<salt,
// base64>$<key, base64>". Takes about a tenth of a second, on purpose.
QString HashPassword(const QString &text);
// Whether a typed password is the one stored, in either form: the salted one, or the MD5 of
// settings files written before it (kept working until the password is next set).
bool PasswordMatches(const QString &typed, const QString &stored);
bool IsLegacyDigest(const QString &stored);

// The file that holds the salted form, readable and writable by its owner only; an empty text
// when there is none. Writing replaces it whole (never half written); throws std::runtime_error
// with the reason when it cannot.
QString ReadLockPasswordFile(const QString &path);
void WriteLockPasswordFile(const QString &path, const QString &stored);

// Compares two digests in a time that does not depend on where they differ.
bool SameDigest(const QString &a, const QString &b);

// The password prompt shared by setting and unlocking: caption "Contraseña", the characters
// hidden; cancelling gives an empty text.
QString AskPassword(QWidget *parent,
                    const QString &label = QStringLiteral("Escriba la contresaña:"));
