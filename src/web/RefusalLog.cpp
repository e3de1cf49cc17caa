/*
 * Turns repeated refusals into a first line and a later count. There is no timer: a run's count
 * comes out at the first Note or Flush after QuietMs without that line. Both collect lines under
 * FMutex and write them after releasing it, so a slow FWrite does not hold the mutex.
 */
#include "RefusalLog.h"

#include <QDateTime>

void TRefusalLog::FlushLocked(qint64 nowMs, QStringList &lines) {
    for (auto it = FRuns.begin(); it != FRuns.end();) {
        if (nowMs - it->LastMs < QuietMs) {
            ++it;
            continue;
        }
        if (it->More > 0)
            lines << QString::fromUtf8(it->More == 1 ? "%1 (y %2 vez más, entre las %3 y las %4)"
                                                     : "%1 (y %2 veces más, entre las %3 y las %4)")
                         .arg(it.key())
                         .arg(it->More)
                         .arg(QDateTime::fromMSecsSinceEpoch(it->FirstMs).toString("HH:mm:ss"),
                              QDateTime::fromMSecsSinceEpoch(it->LastMs).toString("HH:mm:ss"));
        it = FRuns.erase(it);
    }
}

void TRefusalLog::Note(const QString &line, qint64 nowMs) {
    QStringList lines;
    {
        const std::lock_guard lock(FMutex);
        // Before the lookup, so that a run gone quiet is closed and this line is written afresh.
        FlushLocked(nowMs, lines);
        auto it = FRuns.find(line);
        if (it == FRuns.end()) {
            FRuns.insert(line, TRun{nowMs, nowMs, 0});
            lines << line;
        } else {
            ++it->More;
            it->LastMs = std::max(it->LastMs, nowMs);
        }
    }
    for (const QString &l : lines)
        FWrite(l);
}

void TRefusalLog::Flush(qint64 nowMs) {
    QStringList lines;
    {
        const std::lock_guard lock(FMutex);
        FlushLocked(nowMs, lines);
    }
    for (const QString &l : lines)
        FWrite(l);
}
