#pragma once

#include "AudioLib.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

// The test sound server's devices and modules, as the tests reach them.

// Position of a device (by the server's name, "gv_a.monitor") in the capture list, or -1.
inline int DeviceNumber(const QString &driver) {
    DEVICEINFO info;
    for (DWORD n = 0; RecordGetDeviceInfo(n, &info); ++n)
        if (driver == QString::fromUtf8(info.driver))
            return int(n);
    return -1;
}

// Runs pactl against the test server; false when it fails.
inline bool Pactl(const QStringList &arguments, QByteArray *out = nullptr) {
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), arguments);
    if (!pactl.waitForFinished() || pactl.exitCode() != 0)
        return false;
    if (out)
        *out = pactl.readAllStandardOutput();
    return true;
}

inline bool LoadSink(const QString &name) {
    return Pactl({"load-module", "module-null-sink", "sink_name=" + name});
}

// Unloads the null sink of that name (its monitor vanishes with it).
inline bool UnloadSink(const QString &name) {
    QByteArray modules;
    if (!Pactl({"list", "short", "modules"}, &modules))
        return false;
    bool done = false;
    for (const QByteArray &line : modules.split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() > 2 && fields[2].split(' ').contains(("sink_name=" + name).toUtf8()))
            done = Pactl({"unload-module", QString::fromLatin1(fields[0])}) || done;
    }
    return done;
}
