/*
 * Hashes, checks and stores the lock password, and asks for it in a dialog. HashPassword writes a
 * text that carries its own salt and costs; PasswordMatches derives the key again from those, or
 * takes the MD5 path when the scrypt$ mark is absent. Both paths compare through SameDigest. The
 * file functions keep that stored text as a single line.
 */
#include "Bloqueo.h"

#include "PrivateFile.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>

#include <openssl/evp.h>

#include <QInputDialog>
#include <QLineEdit>
#include <QStringEncoder>

QString MD5Hex(const QString &text) {
    // The encoding is part of the digest: "é" is the byte E9 here but C3 A9 in UTF-8, so another
    // encoding would stop accented passwords from matching digests already stored.
    QStringEncoder encoder("windows-1252");
    const QByteArray bytes = encoder.encode(text);
    return QString::fromLatin1(
        QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper());
}

namespace {

// The costs apply to new hashes only, since stored ones carry theirs. The key length is not
// stored: changing it would make the existing scrypt texts stop matching.
constexpr int kLogN = 15, kR = 8, kP = 1, kKeyBytes = 32;

QByteArray Scrypt(const QByteArray &password, const QByteArray &salt, int logN, int r, int p) {
    QByteArray key(kKeyBytes, '\0');
    // With logN 15, N is 32768; with r 8 and p 1 the work area is 33554432 bytes and the limit
    // below comes to 34865152. OpenSSL refuses to derive a key that needs more than the limit.
    const quint64 n = quint64(1) << logN;
    // Room for the work area (128 * N * r * p bytes) and a little more.
    const quint64 memory = 129 * n * quint64(r) * quint64(p) + (1 << 20);
    if (EVP_PBE_scrypt(password.constData(), size_t(password.size()),
                       reinterpret_cast<const unsigned char *>(salt.constData()),
                       size_t(salt.size()), n, quint64(r), quint64(p), memory,
                       reinterpret_cast<unsigned char *>(key.data()), size_t(key.size())) != 1)
        return {};
    return key;
}

} // namespace

QString HashPassword(const QString &text) {
    QByteArray salt(16, '\0');
    // The range is filled as four 32-bit values, so the salt's length must stay a multiple of 4.
    QRandomGenerator::system()->generate(reinterpret_cast<quint32 *>(salt.data()),
                                         reinterpret_cast<quint32 *>(salt.data() + salt.size()));
    const QByteArray key = Scrypt(text.toUtf8(), salt, kLogN, kR, kP);
    return QStringLiteral("scrypt$%1$%2$%3$%4$%5")
        .arg(kLogN)
        .arg(kR)
        .arg(kP)
        .arg(QString::fromLatin1(salt.toBase64()), QString::fromLatin1(key.toBase64()));
}

bool IsLegacyDigest(const QString &stored) {
    return !stored.startsWith(QLatin1String("scrypt$"));
}

bool PasswordMatches(const QString &typed, const QString &stored) {
    if (IsLegacyDigest(stored))
        return SameDigest(MD5Hex(typed), stored);
    const QStringList parts = stored.split(u'$');
    // Base64 has no "$", so a whole text splits into six: the mark, logN, r, p, salt and key.
    if (parts.size() != 6)
        return false;
    bool ok1 = false, ok2 = false, ok3 = false;
    const int logN = parts.at(1).toInt(&ok1), r = parts.at(2).toInt(&ok2),
              p = parts.at(3).toInt(&ok3);
    // Bounds that keep a hand-edited file from asking for gigabytes.
    if (!ok1 || !ok2 || !ok3 || logN < 10 || logN > 20 || r < 1 || r > 32 || p < 1 || p > 4)
        return false;
    const QByteArray key =
        Scrypt(typed.toUtf8(), QByteArray::fromBase64(parts.at(4).toLatin1()), logN, r, p);
    // A failed derivation gives an empty key, which would otherwise equal an empty last field.
    return !key.isEmpty() && SameDigest(QString::fromLatin1(key.toBase64()), parts.at(5).trimmed());
}

QString ReadLockPasswordFile(const QString &path) {
    return QString::fromLatin1(ReadPrivateLine(path)).trimmed();
}

void WriteLockPasswordFile(const QString &path, const QString &stored) {
    WritePrivateFile(path, stored.toLatin1() + '\n');
}

bool SameDigest(const QString &a, const QString &b) {
    const QByteArray x = a.toUtf8();
    const QByteArray y = b.toUtf8();
    // Every byte is looked at whatever the lengths and the first difference.
    const qsizetype n = std::max(x.size(), y.size());
    // Starts at 1 when the lengths differ, because the zeros that pad the shorter text could equal
    // real zero bytes. Later differences are only added with OR: "B" against "C" is 42 ^ 43 = 1,
    // and no later byte can clear it.
    unsigned difference = unsigned(x.size() != y.size());
    for (qsizetype i = 0; i < n; ++i) {
        const unsigned char cx = i < x.size() ? static_cast<unsigned char>(x[i]) : 0;
        const unsigned char cy = i < y.size() ? static_cast<unsigned char>(y[i]) : 0;
        difference |= unsigned(cx ^ cy);
    }
    return difference == 0;
}

QString AskPassword(QWidget *parent, const QString &label) {
    QInputDialog box(parent);
    box.setObjectName(QStringLiteral("dlgContrasena"));
    box.setWindowTitle(QStringLiteral("Contraseña"));
    box.setLabelText(label);
    box.setTextEchoMode(QLineEdit::Password);
    box.setTextValue(QString());
    // Cancelling gives an empty text, as accepting an empty box does; isEmpty can't tell the two
    // apart.
    if (box.exec() != QDialog::Accepted)
        return {};
    return box.textValue();
}
