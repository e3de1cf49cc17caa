#pragma once

#include <QString>

// The server's own certificate, for a station that names none: a self-signed one for the
// machine's name (and this machine's loopback addresses), made once, its key readable by its
// owner only. Throws std::runtime_error, in Spanish, when it cannot be made.
void MakeSelfSignedCertificate(const QString &certFile, const QString &keyFile,
                               const QString &hostName);
// "AB:CD:…", the SHA-256 of the certificate's DER form, as browsers show it; empty when the
// file holds no certificate.
QString CertificateFingerprint(const QString &certFile);
// True when the file holds a certificate chain and the key file the private key of its first.
bool CertificateMatchesKey(const QString &certFile, const QString &keyFile);
