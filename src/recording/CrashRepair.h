#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

// After a killed program or a power cut: the stations' recordings of the last two days that were
// never completed are rewritten complete, and next-period files that never received audio are
// removed. Only files named as this program names them, inside <folder>/<station>/<month>/.
// Returns one line per file touched, for the log. User-interface thread, before the deck
// records (no file it looks at may be open for writing).
QStringList RepairUnfinished(const QString &folder, const QStringList &stations,
                             const QDateTime &now);
