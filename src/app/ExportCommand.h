#pragma once

#include "AppPaths.h"

#include <QDateTime>
#include <QStringList>

#include <cstdio>

// guardavoz --exportar <station> <yyyy-MM-ddTHH:mm:ss> <seconds> <output.wav|.wma>
// Exports a range of a station's recordings with no window, finding the station's folders in
// the decks' settings. Exit 0: the range was covered in full; 3: gaps were filled with silence
// (listed on err); 2: bad arguments or an unknown station; 1: the output could not be written.
int RunExportCommand(const QStringList &arguments, const TAppPaths &paths, const QDateTime &now,
                     std::FILE *out, std::FILE *err);

// The station folders ("<Ruta>/<station>/") of every deck whose settings record the station.
// name, when given, receives the station's name as the decks spell it (a name typed in another
// case finds the station).
QStringList StationFolders(const TAppPaths &paths, const QString &station, QString *name = nullptr);
