#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

// The disk watch's arithmetic: free space of the decks' folders, in whole megabytes.
namespace DiskWatch {

// Bytes available to this program's user on the file system that holds folder (or its nearest
// existing parent); -1 when it cannot be measured.
std::int64_t FreeBytes(const QString &folder);

// The least free space among the folders (empty ones are skipped), in megabytes: bytes / 1024
// / 1024, truncated (-1 gives 0); 0 when no folder was measured.
std::int64_t FreeMegabytes(const QStringList &folders,
                           const std::function<std::int64_t(const QString &)> &freeBytes);

// An alert goes out when the threshold is above the free megabytes.
inline bool ShouldAlert(int limitMB, std::int64_t freeMB) {
    return limitMB > freeMB;
}

} // namespace DiskWatch
