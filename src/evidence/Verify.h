#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class TSigningKey;

// Checks recordings against their manifests, each manifest against its signature and its
// predecessor, and any other "<file>.sha256" (an export's) against its file. Any thread; reads
// each file in pieces.
struct TVerifyReport {
    QStringList Problems; // one line each, in Spanish
    int Recordings = 0;   // recordings looked at
    int Sealed = 0;       // of them, found in a manifest with their hash
    int Manifests = 0;
    int Others = 0; // other checksum files checked
    bool Ok() const { return Problems.isEmpty(); }
    QString Summary() const;
};

// path: a folder (everything under it) or one file. progress(text) now and then on long runs.
TVerifyReport VerifyPath(const QString &path, const TSigningKey &key,
                         const std::function<void(const QString &)> &progress = {});

// One recording against its manifest: what the player shows beside it.
enum class TSealState { Unsealed, Sealed, Altered };
TSealState CheckRecording(const QString &recordingPath);
