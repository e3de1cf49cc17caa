#pragma once

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>

// Keeps a deck's recordings for a number of days, and no longer: what one pass did.
struct TRetentionPass {
    int Deleted = 0;
    qint64 BytesFreed = 0;
    QString Oldest;      // the oldest recording kept (its name), empty when none is left
    QStringList Skipped; // files that could not be deleted, and why
    // The newest recording that is not being written, by its name; invalid when there is none.
    QDateTime Newest;
    // now is more than a day past every recording that is not being written: most likely the
    // system's clock runs ahead (or the deck did not record for that long).
    bool ClockAhead = false;
    QString LogLine() const;
};

// Deletes the stations' recordings whose on-air time (from their names) is more than days
// before now, and only while the station keeps recordings of at least days later calendar
// days: the newest days that hold recordings are never deleted, however far the clock runs
// ahead or back. Only files named as this program names them, directly inside
// <folder>/<station>/<yyyy MM>/, never one in open (full canonical paths of the files being
// recorded). The folders are walked through open handles without following links, so nothing
// outside folder is reached, whatever changes under it during the pass. A month folder left
// empty goes too. days ≤ 0 deletes nothing. Any thread: it touches only the file system.
TRetentionPass PurgeExpired(const QString &folder, const QStringList &stations, int days,
                            const QDateTime &now, const QSet<QString> &open);
