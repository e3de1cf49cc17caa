#include "StationLock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

bool TStationLock::Acquire(const QString &recordingFolder, const QStringList &stations) {
    Release();
    FTaken = false;
    if (!QFileInfo(recordingFolder).isDir())
        return false;
    for (const QString &station : stations) {
        const QString folder = QDir(recordingFolder).filePath(station);
        if (!QDir().mkpath(folder)) {
            Release();
            return false;
        }
        const QByteArray path = QFile::encodeName(folder + u'/' + QLatin1String(FileName));
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) {
            Release();
            return false;
        }
        // flock, not a lock of a byte range: it is the process's own, held by the descriptor,
        // and it is honoured over NFS and CIFS by their lock services.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            FTaken = errno == EWOULDBLOCK;
            ::close(fd);
            Release();
            return false;
        }
        FFds.push_back(fd);
    }
    return true;
}

void TStationLock::Release() {
    for (const int fd : FFds)
        ::close(fd);
    FFds.clear();
}
