#pragma once

#include <QByteArray>

#include <cerrno>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <memory>

// A TLS connection that sends whatever a test writes, byte for byte, as an attacker would:
// no client library in the way. The server's certificate is not checked (the tests know whom
// they talk to).
class TRawTls {
public:
    TRawTls() = default;
    ~TRawTls() {
        FSsl.reset();
        if (FFd >= 0)
            ::close(FFd);
    }
    TRawTls(const TRawTls &) = delete;
    TRawTls &operator=(const TRawTls &) = delete;

    // From a loopback address of the test's choosing; false when the server refuses.
    bool Connect(const char *from, int port, int timeoutMs = 10000) {
        FFd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (FFd < 0)
            return false;
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        if (::bind(FFd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0)
            return false;
        const timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        ::setsockopt(FFd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        ::setsockopt(FFd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(uint16_t(port));
        ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
        if (::connect(FFd, reinterpret_cast<sockaddr *>(&server), sizeof server) != 0)
            return false;
        static SSL_CTX *context = [] {
            SSL_CTX *c = SSL_CTX_new(TLS_client_method());
            SSL_CTX_set_verify(c, SSL_VERIFY_NONE, nullptr);
            return c;
        }();
        FSsl.reset(SSL_new(context));
        SSL_set_fd(FSsl.get(), FFd);
        return SSL_connect(FSsl.get()) == 1;
    }
    // Just the TCP connection, nothing sent: what an idle attacker holds.
    bool ConnectPlain(const char *from, int port) {
        FFd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(uint16_t(port));
        ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
        return FFd >= 0 && ::bind(FFd, reinterpret_cast<sockaddr *>(&local), sizeof local) == 0 &&
               ::connect(FFd, reinterpret_cast<sockaddr *>(&server), sizeof server) == 0;
    }
    // False once the server has closed the connection (or never read for the time-out).
    bool Send(const QByteArray &bytes) {
        return SSL_write(FSsl.get(), bytes.constData(), int(bytes.size())) == int(bytes.size());
    }
    // What the server answers, up to its closing or the time-out.
    QByteArray Receive() {
        QByteArray all;
        char buffer[16384];
        int n = 0;
        while ((n = SSL_read(FSsl.get(), buffer, sizeof buffer)) > 0)
            all.append(buffer, n);
        return all;
    }
    // True when the server closes the connection within timeoutMs (whatever it sent first).
    bool ClosedByServer(int timeoutMs) {
        const timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        ::setsockopt(FFd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        char buffer[4096];
        for (;;) {
            errno = 0;
            const ssize_t n = FSsl ? SSL_read(FSsl.get(), buffer, sizeof buffer)
                                   : ::recv(FFd, buffer, sizeof buffer, 0);
            if (n > 0)
                continue;
            return errno != EAGAIN && errno != EWOULDBLOCK;
        }
    }

private:
    struct TFree {
        void operator()(SSL *s) const { SSL_free(s); }
    };
    int FFd = -1;
    std::unique_ptr<SSL, TFree> FSsl;
};
