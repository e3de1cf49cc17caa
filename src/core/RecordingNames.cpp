#include "RecordingNames.h"

#include <QDir>

QStringList StationRecordings(const QString &monthFolder, const QString &station) {
    QStringList names;
    if (station.isEmpty())
        return names;
    const QString prefix = station + QLatin1Char('_');
    // Only the extension goes to the filter: it holds no wildcard of the operator's.
    for (const QString &name : QDir(monthFolder).entryList(RecordingGlobs, QDir::Files, QDir::Name))
        if (name.startsWith(prefix))
            names << name;
    return names;
}
