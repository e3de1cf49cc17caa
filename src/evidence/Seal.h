#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

class TSigningKey;

// Recordings sealed as they are completed: each station's day has a manifest beside its
// recordings, "<station>_<aaaammdd>.sha256" in the month folder, in the format sha256sum -c
// reads ("<hash>  <name>"), each line followed by a comment with the recording's span. Its first
// line, "# anterior: <hash> <manifest> <lines>", is the SHA-256 of the first <lines> lines of the
// station's previous manifest, so that a day removed or rewritten breaks the chain (and a line a
// repair adds later to an older day does not). Each manifest is signed again after each line
// ("<manifest>.minisig", minisign's format). Called on the writer's thread, never the
// user-interface thread nor the capture.
namespace Seal {

// The manifest a recording belongs to (by its name); empty for a name that is no recording's.
QString ManifestFor(const QString &recordingPath);
// SHA-256 of a regular file (see RegularFile), in hexadecimal, read in pieces (bounded
// memory); empty, with why when asked, when it cannot be read. progress(bytes so far) may cancel
// by returning false.
QByteArray FileSha256(const QString &path, const std::function<bool(qint64)> &progress = {},
                      QString *why = nullptr);
QByteArray Sha256(const QByteArray &bytes);

// Appends the recording's line (and note, "reparada…", when given) and signs the manifest again.
// Throws std::runtime_error, in Spanish, when it cannot.
void SealRecording(const QString &recordingPath, const QString &spanText, const QString &note,
                   const TSigningKey &key);
// The hash that the recording's manifest gives it; empty when it is not sealed.
QByteArray SealedHash(const QString &recordingPath);

} // namespace Seal
