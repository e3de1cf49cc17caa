#pragma once

#include <QString>

// Where the program keeps the files that belong beside its executable: the main settings
// file, the decks' files, the error reports and the diagnostic log.
//
// Beside the executable when its folder is writable (a build, or a copy unpacked in a folder of
// the station's own); in $XDG_CONFIG_HOME/guardavoz/ when it is not, or when the program is
// installed in a "bin" folder (the package's /usr/bin/guardavoz).
struct TAppPaths {
    QString ExecutablePath; // the running program, /opt/guardavoz/guardavoz
    QString ConfigFolder;   // where the files below live, without a trailing "/"

    // Decided once at start from the executable's path.
    static TAppPaths ForExecutable(const QString &executablePath);
    // Every file in one folder, named as they would be beside an executable of that name.
    static TAppPaths InFolder(const QString &folder, const QString &executableName = "guardavoz");

    QString MainSettingsFile() const;               // executable's file name + ".ini"
    QString DeckSettingsFile(int deckNumber) const; // "Conf" + number + ".ini"
    QString ErrorReportFile() const;                // "errores.txt"
    QString LockPasswordFile() const;               // "bloqueo.clave", owner only
    QString SmtpPasswordFile() const;               // "smtp.clave", owner only
    QString LogFile() const;                        // executable's file name + ".log"

private:
    QString InConfigFolder(const QString &name) const;
};
