/*
 * Chooses where the mail password is read from: an existing smtp-clave file in the directory named
 * by CREDENTIALS_DIRECTORY wins over passwordFile. The choice is made anew at each call. Write
 * changes passwordFile alone, so a credential still wins over a password just written.
 */
#include "SmtpSecret.h"

#include "PrivateFile.h"

#include <QDir>
#include <QFile>

namespace SmtpSecret {

namespace {

QString CredentialFile() {
    const QString folder = qEnvironmentVariable("CREDENTIALS_DIRECTORY");
    if (folder.isEmpty())
        return {};
    const QString file = QDir(folder).filePath(QStringLiteral("smtp-clave"));
    return QFile::exists(file) ? file : QString();
}

} // namespace

QByteArray Read(const QString &passwordFile) {
    const QString credential = CredentialFile();
    return ReadPrivateLine(credential.isEmpty() ? passwordFile : credential);
}

bool FromCredential() {
    return !CredentialFile().isEmpty();
}

void Write(const QString &passwordFile, const QByteArray &password) {
    if (password.isEmpty()) {
        QFile::remove(passwordFile);
        return;
    }
    WritePrivateFile(passwordFile, password + '\n');
}

} // namespace SmtpSecret
