#include "InstanceLock.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The holder's process id as it wrote it: digits and a line's end, no larger than the kernel's
// largest; 0 for anything else (a file written over by hand), whose owner is then unknown.
long long ReadPid(int fd) {
    char text[32] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0)
        return 0;
    long long pid = 0;
    ssize_t i = 0;
    for (; i < n && text[i] >= '0' && text[i] <= '9' && pid <= 4194304; ++i)
        pid = pid * 10 + (text[i] - '0');
    const bool ended = i < n && text[i] == '\n';
    return ended && pid > 0 && pid <= 4194304 ? pid : 0;
}

} // namespace

TInstanceLock::TInstanceLock(const QString &folder, int waitMs) {
    const QByteArray path = QFile::encodeName(folder + QStringLiteral("/guardavoz.lock"));
    // Not inherited by programs started from here (a mail helper, a file manager): the lock
    // is this process's alone.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        FError = QStringLiteral("No se pudo abrir %1: %2")
                     .arg(QFile::decodeName(path), QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    // A lock file that is another file's second name (a hard link) would have that file cut
    // to a process id: such a file is not used.
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1) {
        FError = QStringLiteral("%1 no es un archivo propio (tiene otros nombres): no se usa")
                     .arg(QFile::decodeName(path));
        ::close(fd);
        return;
    }
    int locked = ::flock(fd, LOCK_EX | LOCK_NB);
    for (int waited = 0; locked != 0 && errno == EWOULDBLOCK && waited < waitMs; waited += 100) {
        ::usleep(100000);
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    }
    if (locked != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK) {
            FOtherCopy = true;
            FOwner = ReadPid(fd);
            FError = FOwner > 0
                         ? QStringLiteral("Guardavoz ya está en marcha con esta configuración "
                                          "(proceso %1). No se inicia otra copia.")
                               .arg(FOwner)
                         : QStringLiteral("Guardavoz ya está en marcha con esta configuración "
                                          "(no se sabe en qué proceso). No se inicia otra "
                                          "copia.");
        } else {
            FError =
                QStringLiteral("No se pudo bloquear %1: %2")
                    .arg(QFile::decodeName(path), QString::fromLocal8Bit(std::strerror(error)));
        }
        ::close(fd);
        return;
    }
    // The id is written only once the lock is ours, so a reader that fails the lock reads
    // the holder's id (or, in the instant before it is written, none).
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.constData(), size_t(pid.size()), 0) < 0) {
        // The lock holds even when the id could not be written: a second copy still refuses.
    }
    FFd = fd;
}

TInstanceLock::~TInstanceLock() {
    if (FFd >= 0)
        ::close(FFd); // releases the lock; the file stays for the next start
}
