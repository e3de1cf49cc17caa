#include "Sealer.h"

#include "ProgramLog.h"
#include "Seal.h"

#include <QFileInfo>

#include <stdexcept>

void TSealer::Seal(const QString &path, const QString &span, const QString &note) {
    std::lock_guard lock(FMutex);
    // In the order they were completed: a day's lines stay in the order of its recordings.
    FWaiting << TPending{path, span, note};
    while (!FWaiting.isEmpty()) {
        const TPending next = FWaiting.first();
        // A recording gone meanwhile (retention, the operator) has nothing left to seal.
        if (QFileInfo::exists(next.Path) && !Write(next))
            return;
        FWaiting.removeFirst();
    }
}

int TSealer::Waiting() const {
    std::lock_guard lock(FMutex);
    return int(FWaiting.size());
}

bool TSealer::Write(const TPending &recording) {
    try {
        Seal::SealRecording(recording.Path, recording.Span, recording.Note, *FKey);
        return true;
    } catch (const std::exception &e) {
        LogLine(QString::fromUtf8(e.what()) +
                QStringLiteral(" Se sellará en cuanto se pueda escribir."));
        return false;
    }
}
