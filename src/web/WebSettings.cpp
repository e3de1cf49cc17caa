/*
 * Reads the web server's keys from the CONFIG section into a TWebSettings, correcting numbers out
 * of range instead of failing.
 */
#include "WebSettings.h"

#include "IniFile.h"

#include <algorithm>

TWebSettings TWebSettings::Read(const QString &mainSettingsFile) {
    const TIniFile ini(mainSettingsFile);
    const QString section = QStringLiteral("CONFIG");
    TWebSettings s;
    const int port = ini.ReadInteger(section, QStringLiteral("WEBPUERTO"), 0);
    s.Port = port > 0 && port < 65536 ? port : 0;
    s.Address = ini.ReadString(section, QStringLiteral("WEBDIRECCION"), {}).trimmed();
    s.CertFile = ini.ReadString(section, QStringLiteral("WEBCERT"), {}).trimmed();
    s.KeyFile = ini.ReadString(section, QStringLiteral("WEBCLAVE"), {}).trimmed();
    // Takes the nearest limit: 0 gives 1 and 1000 gives 256.
    s.MaxListeners = std::clamp(ini.ReadInteger(section, QStringLiteral("WEBOYENTES"), 8), 1, 256);
    return s;
}
