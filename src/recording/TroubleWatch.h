#pragma once

#include <QDateTime>
#include <QList>
#include <QPair>

// A deck that wants to record and cannot: told once it has failed for a minute in all within
// five minutes (a device that drops every few seconds adds up too), and told again when it
// records after that. The time is a parameter; user-interface thread.
class TTroubleWatch {
public:
    enum class TEvent { None, Failed, Recovered };
    static constexpr qint64 FailedMs = 60 * 1000;
    static constexpr qint64 WindowMs = 5 * 60 * 1000;

    // At each look: whether the deck is failing now.
    TEvent Look(bool failing, const QDateTime &now);
    // Failing from since (a start that failed), told at the next look.
    void Failing(const QDateTime &since);
    // Stopped by the operator or the hours: nothing to tell, nothing kept.
    void Reset();
    bool Told() const { return FTold; }
    // Failing time within the window that ends now.
    qint64 FailingMs(const QDateTime &now) const;

private:
    QList<QPair<QDateTime, QDateTime>> FSpells; // failing from, to (invalid: still failing)
    bool FTold = false;
};
