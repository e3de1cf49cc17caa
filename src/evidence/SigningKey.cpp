/*
 * Makes, stores and uses an Ed25519 key pair in minisign's text formats, with libsodium doing the
 * cryptography. LoadOrMake gives a key that can sign, creating it on first use; LoadPublic gives
 * one that can only verify. Sign produces four lines: a free comment, the signature of the data, a
 * trusted comment, and a second signature that binds that comment to the first. Verify takes the
 * same four lines apart and stops at the first thing that does not fit. The 8-byte key number
 * travels in the public key and in each signature, so a signature by another key can be told from
 * altered content.
 */
#include "SigningKey.h"

#include "RegularFile.h"

#include "PrivateFile.h"

#include <QFile>
#include <QFileInfo>
#include <QList>

#include <sodium.h>

#include <stdexcept>

namespace {

// Unkeyed, at the 64-byte length that minisign's prehashed signatures use.
QByteArray Blake2b512(const QByteArray &data) {
    QByteArray hash(crypto_generichash_BYTES_MAX, '\0');
    crypto_generichash(reinterpret_cast<unsigned char *>(hash.data()), size_t(hash.size()),
                       reinterpret_cast<const unsigned char *>(data.constData()),
                       size_t(data.size()), nullptr, 0);
    return hash;
}

QByteArray Ed25519(const QByteArray &message, const QByteArray &secret) {
    QByteArray signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char *>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char *>(message.constData()),
                         quint64(message.size()),
                         reinterpret_cast<const unsigned char *>(secret.constData()));
    return signature;
}

// The length is tested first because libsodium reads 64 bytes of signature whatever the array
// holds.
bool Ed25519Verify(const QByteArray &message, const QByteArray &signature, const QByteArray &key) {
    return signature.size() == crypto_sign_BYTES &&
           crypto_sign_verify_detached(
               reinterpret_cast<const unsigned char *>(signature.constData()),
               reinterpret_cast<const unsigned char *>(message.constData()),
               quint64(message.size()),
               reinterpret_cast<const unsigned char *>(key.constData())) == 0;
}

// Files that passed through a system with CR LF line ends must still read the same, above all the
// trusted comment, whose exact bytes are signed.
QList<QByteArray> Lines(const QByteArray &text) {
    QList<QByteArray> lines = text.split('\n');
    for (QByteArray &line : lines)
        if (line.endsWith('\r'))
            line.chop(1);
    return lines;
}

} // namespace

QString TSigningKey::PublicFile(const QString &f) {
    return f + QStringLiteral("/guardavoz.pub");
}
QString TSigningKey::SecretFile(const QString &f) {
    return f + QStringLiteral("/guardavoz.firma");
}

QString TSigningKey::KeyId() const {
    // minisign prints the little-endian key number as one hexadecimal number.
    QByteArray reversed(FKeyNum.size(), '\0');
    // Key number bytes 01 02 03 04 05 06 07 08 print as "0807060504030201".
    for (qsizetype i = 0; i < FKeyNum.size(); ++i)
        reversed[i] = FKeyNum[FKeyNum.size() - 1 - i];
    return QString::fromLatin1(reversed.toHex().toUpper());
}

QByteArray TSigningKey::PublicText() const {
    return "untrusted comment: minisign public key " + KeyId().toLatin1() + "\n" +
           ("Ed" + FKeyNum + FPublic).toBase64() + "\n";
}

// Any failure returns a key with empty fields instead of throwing; Verify then refuses every
// signature, since its empty number matches none.
TSigningKey TSigningKey::LoadPublic(const QString &publicFile) {
    TSigningKey key;
    // Named on the command line: a pipe or a device there never hangs the check.
    const QList<QByteArray> lines = Lines(RegularFile::Read(publicFile, 4096));
    if (lines.size() < 2)
        return key;
    const QByteArray raw = QByteArray::fromBase64(lines.at(1).trimmed());
    // 2 bytes of algorithm, 8 of key number and 32 of public key make 42.
    if (raw.size() != 42 || !raw.startsWith("Ed"))
        return key;
    key.FKeyNum = raw.mid(2, 8);
    key.FPublic = raw.mid(10, 32);
    return key;
}

TSigningKey TSigningKey::LoadOrMake(const QString &configFolder) {
    // Negative only on failure; it gives 1 when the library was already started, so calling this
    // again does no harm.
    if (sodium_init() < 0)
        throw std::runtime_error("No se pudo iniciar la biblioteca de cifrado.");
    TSigningKey key;
    const QString secretFile = SecretFile(configFolder);
    if (QFileInfo::exists(secretFile)) {
        const QByteArray raw = QByteArray::fromBase64(ReadPrivateLine(secretFile));
        // 8 bytes of key number and 64 of secret key. A damaged file throws and is left as it is:
        // making a new key in its place would break with the signatures already made.
        if (raw.size() != 72)
            throw std::runtime_error(
                QStringLiteral("La clave de firma %1 está dañada.").arg(secretFile).toStdString());
        key.FKeyNum = raw.left(8);
        key.FSecret = raw.mid(8, 64);
        // libsodium's 64-byte secret key ends with the public key, so the public file is not
        // needed to load the pair.
        key.FPublic = key.FSecret.right(32);
    } else {
        key.FKeyNum = QByteArray(8, '\0');
        randombytes_buf(key.FKeyNum.data(), 8);
        key.FPublic = QByteArray(crypto_sign_PUBLICKEYBYTES, '\0');
        key.FSecret = QByteArray(crypto_sign_SECRETKEYBYTES, '\0');
        crypto_sign_keypair(reinterpret_cast<unsigned char *>(key.FPublic.data()),
                            reinterpret_cast<unsigned char *>(key.FSecret.data()));
        // The secret is stored before the public file is touched: if the latter fails, the next
        // start loads this same key and writes the public one from it.
        WritePrivateFile(secretFile, (key.FKeyNum + key.FSecret).toBase64() + '\n');
    }
    // The public key beside it, always as the secret one has it.
    QFile pub(PublicFile(configFolder));
    const QByteArray text = key.PublicText();
    // Rewritten only when missing or different, so an ordinary start needs no write.
    if (!pub.open(QIODevice::ReadOnly) || pub.readAll() != text) {
        pub.close();
        if (!pub.open(QIODevice::WriteOnly | QIODevice::Truncate) || pub.write(text) != text.size())
            throw std::runtime_error(
                QStringLiteral("No se puede escribir %1.").arg(pub.fileName()).toStdString());
    }
    return key;
}

QByteArray TSigningKey::Sign(const QByteArray &data, const QString &trustedComment) const {
    // The data's hash is signed, not the data, and the "ED" below says so to whoever verifies.
    const QByteArray signature = Ed25519(Blake2b512(data), FSecret);
    const QByteArray trusted = trustedComment.toUtf8();
    // Covers the first signature together with the comment, so a comment cannot be moved to
    // another signature. trustedComment must hold no line break: Verify reads it from a single
    // line.
    const QByteArray global = Ed25519(signature + trusted, FSecret);
    return "untrusted comment: firma de Guardavoz, clave " + KeyId().toLatin1() + "\n" +
           ("ED" + FKeyNum + signature).toBase64() + "\ntrusted comment: " + trusted + "\n" +
           global.toBase64() + "\n";
}

bool TSigningKey::Verify(const QByteArray &data, const QByteArray &signatureText,
                         QString *why) const {
    auto fail = [&](const QString &text) {
        if (why)
            *why = text;
        return false;
    };
    const QList<QByteArray> lines = Lines(signatureText);
    if (lines.size() < 4 || !lines.at(2).startsWith("trusted comment: "))
        return fail(QStringLiteral("la firma no tiene el formato de minisign"));
    const QByteArray raw = QByteArray::fromBase64(lines.at(1).trimmed());
    // 2 + 8 + 64 bytes. "ED" marks a signature of the data's hash and "Ed" one of the data itself;
    // Sign makes the first, and both are accepted here.
    if (raw.size() != 74 || (!raw.startsWith("ED") && !raw.startsWith("Ed")))
        return fail(QStringLiteral("la firma no tiene el formato de minisign"));
    // Compared before any cryptography, to give the clearer reason. A key with nothing loaded also
    // stops here, before its empty public key could reach libsodium.
    if (raw.mid(2, 8) != FKeyNum)
        return fail(QStringLiteral("la firmó otra clave"));
    const QByteArray signature = raw.mid(10, 64);
    const QByteArray signed_ = raw.startsWith("ED") ? Blake2b512(data) : data;
    if (!Ed25519Verify(signed_, signature, FPublic))
        return fail(QStringLiteral("la firma no corresponde al contenido"));
    // sizeof counts the closing null, so 17 characters are skipped. The rest is taken untrimmed,
    // because a space at its end is part of what was signed.
    const QByteArray trusted = lines.at(2).mid(int(sizeof "trusted comment: ") - 1);
    if (!Ed25519Verify(signature + trusted, QByteArray::fromBase64(lines.at(3).trimmed()), FPublic))
        return fail(QStringLiteral("el comentario de la firma fue cambiado"));
    return true;
}
