#pragma once

#include <QString>

// The web server's keys of the main settings file.
struct TWebSettings {
    int Port = 0;         // WEBPUERTO; 0: off
    QString Address;      // WEBDIRECCION; empty: every address of the machine
    QString CertFile;     // WEBCERT (PEM); empty: the program's own, made at first start
    QString KeyFile;      // WEBCLAVE (PEM)
    int MaxListeners = 8; // WEBOYENTES: audio streams at once

    static TWebSettings Read(const QString &mainSettingsFile);
    bool Enabled() const { return Port > 0; }
};
