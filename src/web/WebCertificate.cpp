/*
 * Makes the web server's self-signed certificate with its key, and answers two questions about
 * certificate files: their SHA-256 fingerprint and whether a key belongs to them. Making one
 * throws a runtime_error when a checked step fails, while the two queries report trouble by an
 * empty string or false. OpenSSL objects are held by unique_ptr, so each early exit frees them.
 */
#include "WebCertificate.h"

#include "PrivateFile.h"

#include <QFile>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace {

// The freeing function is a template argument, so the deleter has no state and needs no value when
// a pointer is built.
template <auto Free> struct TOsslFree {
    template <typename T> void operator()(T *p) const { Free(p); }
};
using TKeyPtr = std::unique_ptr<EVP_PKEY, TOsslFree<EVP_PKEY_free>>;
using TCertPtr = std::unique_ptr<X509, TOsslFree<X509_free>>;
using TBioPtr = std::unique_ptr<BIO, TOsslFree<BIO_free>>;
using TExtPtr = std::unique_ptr<X509_EXTENSION, TOsslFree<X509_EXTENSION_free>>;

// The data still belongs to the BIO; the QByteArray made here is a copy that outlives it.
QByteArray BioBytes(BIO *bio) {
    char *data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    return QByteArray(data, qsizetype(n));
}

[[noreturn]] void Fail(const QString &what) {
    throw std::runtime_error(QStringLiteral("No se pudo hacer el certificado del servidor web: %1")
                                 .arg(what)
                                 .toStdString());
}

} // namespace

void MakeSelfSignedCertificate(const QString &certFile, const QString &keyFile,
                               const QString &hostName) {
    // P-256: every browser takes it (Ed25519 certificates are not taken by all).
    TKeyPtr key(EVP_EC_gen("P-256"));
    if (!key)
        Fail(QStringLiteral("la clave"));
    TCertPtr cert(X509_new());
    // The field counts from zero, so 2 means X.509 version 3, the one that allows extensions.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1)
        Fail(QStringLiteral("el número de serie"));
    // With the top bit clear the number stays positive within its 16 bytes, as DER integers are
    // signed.
    serial[0] &= 0x7f;
    BIGNUM *bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    // Valid from an hour ago, so a browser whose clock runs a little behind accepts it at once.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 10L * 365 * 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME *name = X509_get_subject_name(cert.get());
    // X.509 limits a common name to 64 characters; the full host name still goes into the
    // alternative names.
    const QByteArray cn = hostName.toUtf8().left(64);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char *>(cn.constData()), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char *>("Guardavoz"), -1, -1, 0);
    // Issuer equal to subject is what makes it self-signed. The name is copied, so both entries
    // must be in it by now.
    X509_set_issuer_name(cert.get(), name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    // Browsers match the address against these names, not the common name, so the loopback forms
    // are listed for use on the machine itself.
    const QByteArray san =
        QStringLiteral("DNS:%1,DNS:localhost,IP:127.0.0.1,IP:::1").arg(hostName).toUtf8();
    for (const auto &[nid, value] : {std::pair{NID_subject_alt_name, san.constData()},
                                     std::pair{NID_basic_constraints, "critical,CA:FALSE"},
                                     std::pair{NID_ext_key_usage, "serverAuth"}}) {
        TExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
        if (!ext || !X509_add_ext(cert.get(), ext.get(), -1))
            Fail(QStringLiteral("sus nombres"));
    }
    // The signature covers everything set above, so any later change to the certificate would
    // invalidate it.
    if (!X509_sign(cert.get(), key.get(), EVP_sha256()))
        Fail(QStringLiteral("la firma"));
    TBioPtr keyOut(BIO_new(BIO_s_mem())), certOut(BIO_new(BIO_s_mem()));
    if (!PEM_write_bio_PrivateKey(keyOut.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) ||
        !PEM_write_bio_X509(certOut.get(), cert.get()))
        Fail(QStringLiteral("escribirlo"));
    // Only the key needs the private file; the certificate is shown to every client. If writing
    // the key throws, the certificate file is left untouched.
    WritePrivateFile(keyFile, BioBytes(keyOut.get()));
    QFile out(certFile);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        out.write(BioBytes(certOut.get())) < 0 || !out.flush())
        Fail(out.errorString());
}

QString CertificateFingerprint(const QString &certFile) {
    QFile in(certFile);
    if (!in.open(QIODevice::ReadOnly))
        return {};
    const QByteArray pem = in.read(1 << 20);
    TBioPtr bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    // Reads the first certificate in the file, which in a chain is the server's own.
    TCertPtr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!cert)
        return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!X509_digest(cert.get(), EVP_sha256(), digest, &n))
        return {};
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(digest), int(n)).toHex(':').toUpper());
}

bool CertificateMatchesKey(const QString &certFile, const QString &keyFile) {
    using TContextPtr = std::unique_ptr<SSL_CTX, TOsslFree<SSL_CTX_free>>;
    const TContextPtr context(SSL_CTX_new(TLS_server_method()));
    const QByteArray cert = QFile::encodeName(certFile), key = QFile::encodeName(keyFile);
    // Each step needs the one before it, and && stops at the first failure, so a missing or
    // unreadable file also gives false.
    return context && SSL_CTX_use_certificate_chain_file(context.get(), cert.constData()) == 1 &&
           SSL_CTX_use_PrivateKey_file(context.get(), key.constData(), SSL_FILETYPE_PEM) == 1 &&
           SSL_CTX_check_private_key(context.get()) == 1;
}
