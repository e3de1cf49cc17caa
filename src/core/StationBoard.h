#pragma once

#include "LiveRing.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>

// What a station's deck is doing, as plain data for readers on other threads (the web server).
struct TStationState {
    QString Station;
    int Deck = 0;                  // 1…
    QString Folder;                // "<Ruta>/<station>": where its recordings are
    QString State;                 // "grabando", "falla" or "apagada"
    QString Problem;               // what is wrong, in the operator's words; empty when nothing is
    bool LossUnseen = false;       // audio was lost and nobody has marked it as seen
    QString CurrentFile;           // the path of the file being recorded; empty when none
    qint64 DiskSeconds = -1;       // recording time the disk still holds; -1: not known
    QDateTime SilentSince;         // invalid unless it is silent now
    qint64 SecondsSinceSample = 0; // since the capture last delivered audio
    qint64 BytesWritten = 0;       // to its files since the program started
    // Its audio as the capture delivers it, while it records; null otherwise.
    std::shared_ptr<const TLiveRing> Live;
};

// The decks' states, published whole by the user-interface thread and read, as they were at
// that moment, by any other: a reader takes the snapshot and never sees one half written.
class TStationBoard {
public:
    using TSnapshot = std::shared_ptr<const QList<TStationState>>;
    void Publish(QList<TStationState> states) {
        auto next = std::make_shared<const QList<TStationState>>(std::move(states));
        const std::lock_guard lock(FMutex);
        FSnapshot = std::move(next);
    }
    TSnapshot Snapshot() const {
        const std::lock_guard lock(FMutex);
        return FSnapshot ? FSnapshot : std::make_shared<const QList<TStationState>>();
    }
    // The station of that name (matched without case), or nullptr: only stations the decks
    // name are ever looked up.
    static const TStationState *Find(const QList<TStationState> &states, const QString &name) {
        for (const TStationState &s : states)
            if (s.Station.compare(name, Qt::CaseInsensitive) == 0)
                return &s;
        return nullptr;
    }

    // The program's alerts (mail): waiting to go, and failed since the start.
    std::atomic<int> AlertsWaiting{0};
    std::atomic<int> AlertsFailed{0};

    // Every folder that holds the station's recordings (two decks may record one station).
    static QStringList Folders(const QList<TStationState> &states, const QString &name) {
        QStringList folders;
        for (const TStationState &s : states)
            if (s.Station.compare(name, Qt::CaseInsensitive) == 0 && !folders.contains(s.Folder))
                folders << s.Folder;
        return folders;
    }

private:
    mutable std::mutex FMutex;
    TSnapshot FSnapshot;
};
