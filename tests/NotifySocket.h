/*
 * Binds a datagram socket at a path for a program to write to, and gathers what has arrived
 * whenever the test asks. Ok() must be checked first, since the constructor reports a failed bind
 * only through it.
 */
#pragma once

#include <QFile>
#include <QString>
#include <QStringList>

#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// The service manager's end of sd_notify: a datagram socket whose messages are kept.
class TNotifySocket {
public:
    explicit TNotifySocket(const QString &path) : FPath(path) {
        FFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        if (::bind(FFd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            ::close(FFd);
            FFd = -1;
        }
    }
    ~TNotifySocket() {
        if (FFd >= 0)
            ::close(FFd);
    }
    bool Ok() const { return FFd >= 0; }
    // Every message so far, each split into its lines.
    QStringList Messages() {
        char buffer[4096];
        // The socket does not block, so recv fails once the queue is empty and ends the loop.
        // Lines of all messages go into one flat list, which keeps growing between calls.
        for (ssize_t n; (n = ::recv(FFd, buffer, sizeof buffer, 0)) > 0;)
            FMessages << QString::fromUtf8(buffer, int(n)).split('\n', Qt::SkipEmptyParts);
        return FMessages;
    }

private:
    QString FPath;
    int FFd = -1;
    QStringList FMessages;
};
