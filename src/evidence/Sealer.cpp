#include "Sealer.h"

#include "ProgramLog.h"
#include "Seal.h"

#include <QFileInfo>

#include <stdexcept>

void TSealer::Seal(const QString &path, const QString &span, const QString &note) {
    std::lock_guard lock(FMutex);
    // In the order they were completed: a day's lines stay in the order of its recordings. One
    // that cannot be sealed yet waits without holding up the others.
    FWaiting << TPending{path, span, note};
    FWaiting.removeIf([this](const TPending &next) {
        // A recording gone meanwhile (retention, the operator) has nothing left to seal.
        return !QFileInfo::exists(next.Path) || Write(next);
    });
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
