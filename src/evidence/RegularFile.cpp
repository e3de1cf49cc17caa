/*
 * Opens a path first and then judges the descriptor it got, so the file that was checked is the
 * same one that Read or the caller goes on to read.
 */
#include "RegularFile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace RegularFile {

bool Open(const QString &path, QFile &file, QString *why) {
    auto fail = [why](const QString &text) {
        if (why)
            *why = text;
        return false;
    };
    // O_NONBLOCK makes a pipe without a writer open at once instead of waiting; fstat then turns
    // it away. O_NOFOLLOW gives ELOOP when the path's last part is a link.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return fail(errno == ELOOP    ? QStringLiteral("es un enlace, no un archivo")
                    : errno == ENOENT ? QStringLiteral("no existe")
                                      : QStringLiteral("no se puede abrir"));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(QStringLiteral("no es un archivo normal"));
    }
    // From here file owns fd and closes it; when this open fails it is still ours to close.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return fail(QStringLiteral("no se puede abrir"));
    }
    return true;
}

QByteArray Read(const QString &path, qint64 maxBytes, QString *why) {
    QFile file;
    if (!Open(path, file, why))
        return {};
    if (file.size() > maxBytes) {
        if (why)
            *why = QStringLiteral("demasiado grande para ser lo que dice");
        return {};
    }
    // Bounded again, in case the file grew after its size was taken.
    return file.read(maxBytes);
}

} // namespace RegularFile
