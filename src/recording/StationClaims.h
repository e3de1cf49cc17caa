#pragma once

#include <QString>
#include <QStringList>

// Which deck writes which station folder. Two writers of one folder would write the same file
// names, so a deck claims its stations' folders while it records (or waits to record) and a
// second deck that would write one of them is told so. User-interface thread only.
namespace StationClaims {

// The folder's identity: the recording folder resolved as far as it exists, and the station
// name without regard to case (a disk of another file system may not tell them apart).
QString Key(const QString &recordingFolder, const QString &station);
// The deck that holds one of keys, other than deck; nullptr when none does.
const void *Holder(const QStringList &keys, const void *deck);
void Claim(const void *deck, const QStringList &keys);
void Release(const void *deck);

} // namespace StationClaims
