#pragma once

#include "SigningKey.h"

#include <QList>
#include <QString>

#include <memory>
#include <mutex>

// A station's seals as its recordings are completed: a recording whose seal could not be
// written (a full disk, a file that cannot be read now) waits, and is sealed before the next
// one once it can be; it never holds up the others.
// Any thread (the decks' file threads, the repair at start).
class TSealer {
public:
    explicit TSealer(std::shared_ptr<const TSigningKey> key) : FKey(std::move(key)) {}
    // Seals the recording (span: its span's text), after those still waiting. Problems go to
    // the program's log.
    void Seal(const QString &path, const QString &span, const QString &note);
    int Waiting() const;

private:
    struct TPending {
        QString Path;
        QString Span;
        QString Note;
    };
    // False, with the reason in the log, when its seal could not be written.
    bool Write(const TPending &recording);

    const std::shared_ptr<const TSigningKey> FKey;
    mutable std::mutex FMutex;
    QList<TPending> FWaiting;
};
