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
    QString LogLine() const;
};

// Deletes the stations' recordings whose on-air time (from their names) is more than days
// before now: only files named as this program names them, directly inside
// <folder>/<station>/<yyyy MM>/, never through a symbolic link, never one in open (full paths of
// the files being recorded). A month folder left empty goes too. days ≤ 0 deletes nothing.
// Any thread: it touches only the file system.
TRetentionPass PurgeExpired(const QString &folder, const QStringList &stations, int days,
                            const QDateTime &now, const QSet<QString> &open);
