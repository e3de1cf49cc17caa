#include "TroubleWatch.h"

#include <algorithm>

qint64 TTroubleWatch::FailingMs(const QDateTime &now) const {
    const QDateTime from = now.addMSecs(-WindowMs);
    qint64 total = 0;
    for (const auto &[begin, end] : FSpells) {
        const QDateTime a = std::max(begin, from);
        const QDateTime b = end.isValid() ? std::min(end, now) : now;
        if (a < b)
            total += a.msecsTo(b);
    }
    return total;
}

TTroubleWatch::TEvent TTroubleWatch::Look(bool failing, const QDateTime &now) {
    // A clock set back: what was seen lies in the future; start over from here.
    if (!FSpells.isEmpty() && FSpells.first().first > now)
        FSpells.clear();
    const bool open = !FSpells.isEmpty() && !FSpells.last().second.isValid();
    if (failing && !open)
        FSpells.append({now, QDateTime()});
    else if (!failing && open)
        FSpells.last().second = now;
    const QDateTime from = now.addMSecs(-WindowMs);
    while (!FSpells.isEmpty() && FSpells.first().second.isValid() && FSpells.first().second < from)
        FSpells.removeFirst();

    if (failing && !FTold && FailingMs(now) >= FailedMs) {
        FTold = true;
        return TEvent::Failed;
    }
    if (!failing && FTold) {
        // What failed before the recovery is told already: the next mail needs a new minute.
        FTold = false;
        FSpells.clear();
        return TEvent::Recovered;
    }
    return TEvent::None;
}

void TTroubleWatch::Failing(const QDateTime &since) {
    if (FSpells.isEmpty() || FSpells.last().second.isValid())
        FSpells.append({since, QDateTime()});
}

void TTroubleWatch::Reset() {
    FSpells.clear();
    FTold = false;
}
