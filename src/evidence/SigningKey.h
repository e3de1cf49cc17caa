#pragma once

#include <QByteArray>
#include <QString>

// The station's Ed25519 key, in the format of minisign so that anyone checks a signature with
// that tool: the public key "guardavoz.pub" (untrusted comment, then base64 of "Ed", the key
// number and the key) and the secret key "guardavoz.firma", readable by its owner alone.
class TSigningKey {
public:
    static QString PublicFile(const QString &configFolder);
    static QString SecretFile(const QString &configFolder);
    // The folder's key, made on first use. Throws std::runtime_error, in Spanish, when it cannot
    // be read or made.
    static TSigningKey LoadOrMake(const QString &configFolder);
    // The public half alone (for checking); Valid() false when the file holds none.
    static TSigningKey LoadPublic(const QString &publicFile);

    bool Valid() const { return FPublic.size() == 32; }
    bool CanSign() const { return FSecret.size() == 64; }
    // The key number, as minisign prints it ("4A1F…", 16 hex digits).
    QString KeyId() const;
    // The public key file's text.
    QByteArray PublicText() const;

    // A ".minisig" for data: prehashed (BLAKE2b-512), with the trusted comment given.
    QByteArray Sign(const QByteArray &data, const QString &trustedComment) const;
    // Whether signature is this key's over data (what minisign -V checks); why not, in Spanish.
    bool Verify(const QByteArray &data, const QByteArray &signature, QString *why = nullptr) const;

private:
    QByteArray FKeyNum; // 8 bytes
    QByteArray FPublic; // 32
    QByteArray FSecret; // 64 (libsodium's: seed and public key)
};
