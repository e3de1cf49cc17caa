#pragma once

#include <QDateTime>
#include <QString>

// A moment as the operator writes it, on the command line or in the web's requests:
// "2026-05-17T10:05:00" (the station's local time), with ".zzz", or with "Z" / "+01:00" to
// name one exactly (the second pass of the autumn's repeated hour needs it).
struct TMoment {
    enum class TProblem {
        None,
        Malformed, // not a date and time of that form (a negative year among them)
        Skipped,   // a local time that the clocks skip that night
    };
    TProblem Problem = TProblem::Malformed;
    QDateTime At;
    // A local time the clocks go through twice: At is its first pass, Second its other.
    bool Repeated = false;
    QDateTime Second;
};

TMoment ParseMoment(const QString &text);
