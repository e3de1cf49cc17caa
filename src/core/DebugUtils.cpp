/*
 * Decides debug mode from the process status text and the arguments, and keeps it in one flag that
 * stays false until InitDebugMode has run.
 */
#include "DebugUtils.h"

#include <QFile>

namespace {
bool GDebugMode = false;
}

bool TracerAttached(const QString &procStatusText) {
    for (const QString &line : procStatusText.split(u'\n')) {
        if (line.startsWith(QLatin1String("TracerPid:"))) {
            bool ok = false;
            // "TracerPid:" is ten characters long; 0 means no tracer, and an unparsable number
            // counts as none.
            const int pid = line.mid(10).trimmed().toInt(&ok);
            return ok && pid != 0;
        }
    }
    return false;
}

bool DebugArgument(const QStringList &arguments) {
    // The first entry is the program itself.
    for (qsizetype i = 1; i < arguments.size(); ++i)
        if (arguments.at(i).toUpper() == QLatin1String("DEBUG"))
            return true;
    return false;
}

void InitDebugMode(const QStringList &arguments) {
    QFile status(QStringLiteral("/proc/self/status"));
    const bool traced =
        status.open(QIODevice::ReadOnly) && TracerAttached(QString::fromLatin1(status.readAll()));
    // An unreadable status file leaves the decision to the arguments.
    GDebugMode = traced || DebugArgument(arguments);
}

bool DebugMode() {
    return GDebugMode;
}
