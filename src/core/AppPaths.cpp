#include "AppPaths.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <unistd.h>

TAppPaths TAppPaths::ForExecutable(const QString &executablePath) {
    const QFileInfo exe(executablePath);
    TAppPaths paths;
    paths.ExecutablePath = exe.absoluteFilePath();
    const QString exeFolder = exe.absolutePath();
    // access() asks the kernel, so a read-only mount or an ACL counts as well as the mode bits.
    // A program in a "bin" folder is installed (/usr/bin, /usr/local/bin, ~/.local/bin) and
    // keeps its settings in the user's folder even when it could write there, as root can.
    const bool installed = exe.dir().dirName() == QStringLiteral("bin");
    if (!installed && ::access(QFile::encodeName(exeFolder).constData(), W_OK) == 0) {
        paths.ConfigFolder = exeFolder;
    } else {
        const QString base =
            QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        paths.ConfigFolder = base + QStringLiteral("/guardavoz");
        QDir().mkpath(paths.ConfigFolder);
    }
    return paths;
}

TAppPaths TAppPaths::InFolder(const QString &folder, const QString &executableName) {
    TAppPaths paths;
    paths.ConfigFolder = QDir(folder).absolutePath();
    paths.ExecutablePath = paths.ConfigFolder + u'/' + executableName;
    return paths;
}

QString TAppPaths::InConfigFolder(const QString &name) const {
    return ConfigFolder + u'/' + name;
}

QString TAppPaths::MainSettingsFile() const {
    // The executable has no extension here, so ".ini" is appended to its whole name.
    return InConfigFolder(QFileInfo(ExecutablePath).fileName() + QStringLiteral(".ini"));
}

QString TAppPaths::DeckSettingsFile(int deckNumber) const {
    return InConfigFolder(QStringLiteral("Conf%1.ini").arg(deckNumber));
}

QString TAppPaths::ErrorReportFile() const {
    return InConfigFolder(QStringLiteral("errores.txt"));
}

QString TAppPaths::LogFile() const {
    return InConfigFolder(QFileInfo(ExecutablePath).fileName() + QStringLiteral(".log"));
}

QString TAppPaths::LockPasswordFile() const {
    return InConfigFolder(QStringLiteral("bloqueo.clave"));
}

QString TAppPaths::SmtpPasswordFile() const {
    return InConfigFolder(QStringLiteral("smtp.clave"));
}
