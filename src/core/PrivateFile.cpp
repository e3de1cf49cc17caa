/*
 * Replaces a small file of secrets through a temporary one beside it and reads back its first
 * line; a failed write throws, while a failed read gives an empty result.
 */
#include "PrivateFile.h"

#include <QFile>

#include <cerrno>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

void WritePrivateFile(const QString &path, const QByteArray &bytes) {
    const QByteArray name = QFile::encodeName(path);
    const QByteArray temporary = name + ".nueva";
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // The mode passed to open applies only to a newly created file, so fchmod also narrows a
    // leftover temporary before the secret goes in. fsync comes before the rename so that the
    // final name gets contents already flushed.
    bool ok = fd >= 0 && ::fchmod(fd, 0600) == 0 &&
              ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size() &&
              ::fsync(fd) == 0;
    const int error = errno;
    if (fd >= 0)
        ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temporary.constData(), name.constData()) == 0;
    if (!ok) {
        ::unlink(temporary.constData());
        throw std::runtime_error(QStringLiteral("No se pudo guardar %1: %2")
                                     .arg(path, qt_error_string(error ? error : errno))
                                     .toStdString());
    }
}

QByteArray ReadPrivateLine(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray line = file.read(4096);
    const qsizetype end = line.indexOf('\n');
    if (end >= 0)
        line.truncate(end);
    // Handles CRLF line ends: "abc\r\n" gives "abc".
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}
