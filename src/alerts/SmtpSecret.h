#pragma once

#include <QByteArray>
#include <QString>

// The mail server's password: kept in a file of its own beside the settings, readable by its
// owner only, never in a settings file nor in the log. Under systemd a credential named
// "smtp-clave" (LoadCredential=, LoadCredentialEncrypted=) stands over the file.
namespace SmtpSecret {

// The password to log in with; empty when none is kept.
QByteArray Read(const QString &passwordFile);
// Whether the password in use comes from the service's credential.
bool FromCredential();
// Keeps a new password (empty: removes it). Throws std::runtime_error when it cannot.
void Write(const QString &passwordFile, const QByteArray &password);

} // namespace SmtpSecret
