#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include "RecordingEngine.h"

// After a killed program or a power cut: the stations' recordings of the last two days that were
// never completed are rewritten complete, and next-period files that never received audio are
// removed. Only files named as this program names them, inside <folder>/<station>/<month>/.
// Returns one line per file touched, for the log. Any thread; files that a writer holds (locked)
// are left alone, so the deck may be recording meanwhile.
// sealed: called for each recording made complete here, and for each complete one that was never
// sealed (a program stopped between the two), with a note that says so.
// aheadOnly: only files named after now (the next period's, opened ahead by a run that was
// killed), so that a deck starting may take their names.
QStringList RepairUnfinished(const QString &folder, const QStringList &stations,
                             const QDateTime &now, const TRecordingEngine::TCompleted &sealed = {},
                             bool aheadOnly = false);
