#pragma once

#include "HttpExchange.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

struct MHD_Daemon;
struct MHD_Connection;

// An HTTPS server whose every cost to a caller that has not logged in is bounded: the
// connections (in all and per address, below a reserve of open files the recorder keeps),
// the request line and headers (one memory pool per connection), the body whatever its
// encoding, and the time from a connection's start, or a request's, to its last header and
// body byte. Each connection has a thread of its own, so a slow one holds nothing but itself.
// Handlers run on that thread and may block.
class THttpServer {
public:
    struct TLimits {
        int Connections = 256;   // lowered to what the open files' limit leaves
        int PerAddress = 16;     // a browser opens about six
        int ReservedFiles = 512; // never taken by connections: the recording's
        int HeaderBytes = 32768; // request line and headers
        int TargetBytes = 8192;  // the request line's target
        int BodyBytes = 16384;   // a form's body; chunked or not
        int RequestSeconds = 20; // from a request's start (or the connection's) to its body's end
        int IdleSeconds = 15;    // nothing received or sent
    };
    struct TListen {
        QString Address; // empty: every IPv4 address
        int Port = 0;    // 0: any free port
        QByteArray CertificatePem, KeyPem;
        // GnuTLS's priorities: TLS 1.2 and 1.3, forward secrecy only.
        QByteArray Priorities = "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2:-KX-ALL:+ECDHE-ECDSA:"
                                "+ECDHE-RSA:-CIPHER-ALL:+AES-256-GCM:+AES-128-GCM:"
                                "+CHACHA20-POLY1305:%SERVER_PRECEDENCE";
    };
    using THandler = std::function<void(const THttpRequest &, THttpResponse &)>;

    THttpServer();
    explicit THttpServer(TLimits limits);
    ~THttpServer();
    THttpServer(const THttpServer &) = delete;
    THttpServer &operator=(const THttpServer &) = delete;

    // Before Start: what answers an exact method and path (as sent, not decoded).
    void Route(const QByteArray &method, const QByteArray &path, THandler handler);
    // Before Start: what every answer passes through last (headers, bodies of errors).
    void Finish(THandler finisher) { FFinisher = std::move(finisher); }
    // Called when a caller reaches a bound (for the log), on the caller's thread.
    void OnRefusal(std::function<void(const QString &address, const QString &why)> log) {
        FRefusal = std::move(log);
    }

    bool Start(const TListen &listen, QString &error);
    void Stop();
    int Port() const { return FPort; }
    int ConnectionLimit() const { return FConnectionLimit; }
    // Connections open now.
    int Connections() const;

    static constexpr int ReadBlockBytes = 64 * 1024;

private:
    struct TRequestState;
    struct TConnectionState;

    friend struct THttpServerGlue; // the library's callbacks

    bool Answer(MHD_Connection *connection, TRequestState &state);
    bool Queue(MHD_Connection *connection, const THttpRequest &request, THttpResponse &response);
    void Refuse(const QString &address, const QString &why) const;
    void Watchdog();

    TLimits FLimits;
    std::map<std::pair<QByteArray, QByteArray>, THandler> FRoutes;
    THandler FFinisher;
    std::function<void(const QString &, const QString &)> FRefusal;
    MHD_Daemon *FDaemon = nullptr;
    int FPort = 0;
    int FConnectionLimit = 0;
    QByteArray FCertificate, FKey, FPriorities; // kept while the daemon runs

    // Every open connection, with the moment its request must be whole by.
    mutable std::mutex FWatchMutex;
    std::condition_variable FWatchWake;
    bool FWatchStop = false;
    std::unordered_map<MHD_Connection *, std::unique_ptr<TConnectionState>> FWatched;
    std::thread FWatchThread;
};

// Raises this process's soft limit of open files to its hard limit (once, at start), so that
// the web's bound on connections and the recorder's reserve fit under it.
void RaiseOpenFileLimit();
