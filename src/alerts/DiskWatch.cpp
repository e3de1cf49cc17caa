/*
 * Measures the space left where the recordings go, taking the tightest of several folders.
 */
#include "DiskWatch.h"

#include <QFile>

#include <filesystem>
#include <system_error>

namespace DiskWatch {

std::int64_t FreeBytes(const QString &folder) {
    std::filesystem::path path(QFile::encodeName(folder).toStdString());
    std::error_code error;
    // A folder not made yet lies on the file system of its nearest existing parent.
    while (!path.empty() && !std::filesystem::exists(path, error)) {
        const auto parent = path.parent_path();
        // The root is its own parent; without this the loop would never end.
        if (parent == path)
            break;
        path = parent;
    }
    const std::filesystem::space_info info = std::filesystem::space(path, error);
    if (error)
        return -1;
    return std::int64_t(info.available);
}

std::int64_t FreeMegabytes(const QStringList &folders,
                           const std::function<std::int64_t(const QString &)> &freeBytes) {
    std::optional<std::int64_t> least;
    for (const QString &folder : folders) {
        if (folder.isEmpty())
            continue;
        const std::int64_t bytes = freeBytes(folder);
        // The smallest wins: 5 GB and 300 MB give 300. A failed reading of -1 wins too and divides
        // to 0, the same as no folders at all.
        if (!least || bytes < *least)
            least = bytes;
    }
    return least.value_or(0) / 1024 / 1024;
}

} // namespace DiskWatch
