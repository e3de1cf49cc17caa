/*
 * Serves HTTPS through libmicrohttpd, one thread per connection, and cuts callers that take too
 * long. OnConnection enters a new connection in FWatched; OnTarget then opens a request in it,
 * OnRequest gathers headers and body, Answer finds the handler, Queue turns its response into the
 * library's, and OnCompleted frees the request. The map and its deadlines are shared between the
 * connection threads and the watchdog thread, under FWatchMutex. Routes, finisher and refusal
 * callback are read without a lock, so they must be set before Start and left alone until Stop.
 */
#include "HttpServer.h"

#include <microhttpd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <cstring>

using TClock = std::chrono::steady_clock;

// Owned by its TConnectionState. The library carries a bare pointer to it from OnTarget to the
// OnRequest calls, which use it without the lock, so it must live until OnCompleted.
struct THttpServer::TRequestState {
    QByteArray Target; // as the request line has it
    QByteArray Method;
    QHash<QByteArray, QByteArray> Headers;
    QByteArray Body;
    QString Address;
    bool Seen = false;     // its headers were read
    bool Answered = false; // a response is queued
};

struct THttpServer::TConnectionState {
    // -1 when the library gives no descriptor; the watchdog then leaves the connection alone.
    int Fd = -1;
    QString Address;
    // max() means no bound; Answer sets it while a handler or a stream runs.
    TClock::time_point Deadline = TClock::time_point::max();
    // The entry stays in the map until the library reports the close; without this mark it would
    // be cut and logged again at each round.
    bool Cut = false;
    std::unique_ptr<TRequestState> Request;
};

namespace {

QString AddressOf(const sockaddr *address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (!address)
        return {};
    if (address->sa_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(address)->sin_addr, text,
                    sizeof text);
    else if (address->sa_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(address)->sin6_addr, text,
                    sizeof text);
    return QString::fromLatin1(text);
}

QString ConnectionAddress(MHD_Connection *connection) {
    const MHD_ConnectionInfo *info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    return info ? AddressOf(info->client_addr) : QString();
}

// A body made as it is sent, from its first byte or a range's.
struct TStreamReader {
    std::function<std::int64_t(std::uint64_t, char *, std::size_t)> Read;
    // Added to the position the library asks for, which counts from 0 at the first byte sent, even
    // for a range.
    std::uint64_t Offset = 0;
};

} // namespace

// The library's callbacks, which reach the server's private parts.
struct THttpServerGlue {
    // Runs when the request line is in, before the headers are read. What it returns is the
    // initial *requestState of OnRequest; null, for a connection not in the map, makes OnRequest
    // end the connection.
    static void *OnTarget(void *cls, const char *uri, MHD_Connection *connection) {
        auto *server = static_cast<THttpServer *>(cls);
        const std::lock_guard lock(server->FWatchMutex);
        auto it = server->FWatched.find(connection);
        if (it == server->FWatched.end())
            return nullptr;
        THttpServer::TConnectionState &c = *it->second;
        c.Request = std::make_unique<THttpServer::TRequestState>();
        c.Request->Target = QByteArray(uri);
        c.Request->Address = c.Address;
        c.Deadline = TClock::now() + std::chrono::seconds(server->FLimits.RequestSeconds);
        return c.Request.get();
    }

    // Called several times for one request: first with the headers alone, then for the pieces of
    // its body, and last with *uploadSize at 0, when the request is whole. Seen and Answered tell
    // these calls apart. MHD_NO closes the connection.
    static MHD_Result OnRequest(void *cls, MHD_Connection *connection, const char *, // url
                                const char *method, const char *,                    // version
                                const char *upload, size_t *uploadSize, void **requestState) {
        auto *server = static_cast<THttpServer *>(cls);
        auto *state = static_cast<THttpServer::TRequestState *>(*requestState);
        if (!state)
            return MHD_NO;
        if (!state->Seen) {
            state->Seen = true;
            state->Method = QByteArray(method);
            MHD_get_connection_values_n(
                connection, MHD_HEADER_KIND,
                [](void *headers, MHD_ValueKind, const char *key, size_t keySize, const char *value,
                   size_t valueSize) {
                    auto &h = *static_cast<QHash<QByteArray, QByteArray> *>(headers);
                    const QByteArray name = QByteArray(key, qsizetype(keySize)).toLower();
                    const QByteArray v(value ? value : "", value ? qsizetype(valueSize) : 0);
                    // Repeated headers are joined, as HTTP reads them.
                    h.insert(name, h.contains(name) ? h.value(name) + ", " + v : v);
                    return MHD_YES;
                },
                &state->Headers);
            // The declared length is checked before the body is gathered: with the default bound,
            // 16384 passes and 16385 gets 413. A chunked body declares none, counts as 0 here and
            // is measured as it arrives.
            const qsizetype length = state->Headers.value("content-length", "0").toLongLong();
            if (state->Target.size() > server->FLimits.TargetBytes || length < 0 ||
                length > server->FLimits.BodyBytes) {
                THttpRequest request;
                request.Method = state->Method;
                request.Address = state->Address;
                THttpResponse response;
                response.Status = state->Target.size() > server->FLimits.TargetBytes ? 414 : 413;
                server->Refuse(state->Address, response.Status == 414
                                                   ? QStringLiteral("dirección demasiado larga")
                                                   : QStringLiteral("petición demasiado grande"));
                // Queued directly, without Answer: no handler runs, and the deadline stays in
                // force.
                state->Answered = true;
                return server->Queue(connection, request, response) ? MHD_YES : MHD_NO;
            }
            return MHD_YES;
        }
        if (*uploadSize > 0) {
            if (state->Answered) {
                *uploadSize = 0;
                return MHD_YES;
            }
            if (state->Body.size() + qsizetype(*uploadSize) > server->FLimits.BodyBytes) {
                // A chunked body past the bound: the connection ends here, read no further.
                server->Refuse(state->Address, QStringLiteral("petición demasiado grande"));
                return MHD_NO;
            }
            // *uploadSize then goes back to 0, which tells the library the bytes were consumed;
            // what is left there is offered again.
            state->Body.append(upload, qsizetype(*uploadSize));
            *uploadSize = 0;
            return MHD_YES;
        }
        if (state->Answered)
            return MHD_YES;
        state->Answered = true;
        return server->Answer(connection, *state) ? MHD_YES : MHD_NO;
    }

    static void OnCompleted(void *cls, MHD_Connection *connection, void **,
                            MHD_RequestTerminationCode) {
        auto *server = static_cast<THttpServer *>(cls);
        const std::lock_guard lock(server->FWatchMutex);
        auto it = server->FWatched.find(connection);
        if (it == server->FWatched.end())
            return;
        it->second->Request.reset();
        // The next request on this connection must be whole as soon.
        it->second->Deadline = TClock::now() + std::chrono::seconds(server->FLimits.RequestSeconds);
    }

    static void OnConnection(void *cls, MHD_Connection *connection, void **,
                             MHD_ConnectionNotificationCode code) {
        auto *server = static_cast<THttpServer *>(cls);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            auto c = std::make_unique<THttpServer::TConnectionState>();
            const MHD_ConnectionInfo *fd =
                MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            c->Fd = fd ? fd->connect_fd : -1;
            c->Address = ConnectionAddress(connection);
            // Counts from the connection's start, so a caller that connects and sends no request
            // is cut too.
            c->Deadline = TClock::now() + std::chrono::seconds(server->FLimits.RequestSeconds);
            const std::lock_guard lock(server->FWatchMutex);
            server->FWatched[connection] = std::move(c);
        } else {
            // Called before the library closes the socket: the watchdog never cuts a
            // descriptor that another part of the program has been given since.
            const std::lock_guard lock(server->FWatchMutex);
            server->FWatched.erase(connection);
        }
    }

    // Fills one block of the body: with Offset 200, position 0 reads byte 200 of the source. A
    // Read that returns 0 ends the answer with an error, as Failed does. EndOfStream is negative
    // too, so it must be tested first.
    static ssize_t OnStream(void *cls, uint64_t pos, char *buf, size_t max) {
        auto *reader = static_cast<TStreamReader *>(cls);
        const std::int64_t n = reader->Read(reader->Offset + pos, buf, max);
        if (n == THttpResponse::TStream::EndOfStream)
            return MHD_CONTENT_READER_END_OF_STREAM;
        if (n <= 0)
            return MHD_CONTENT_READER_END_WITH_ERROR;
        return ssize_t(n);
    }
};

THttpServer::THttpServer() : FLimits() {}

THttpServer::THttpServer(TLimits limits) : FLimits(limits) {}

THttpServer::~THttpServer() {
    Stop();
}

void THttpServer::Route(const QByteArray &method, const QByteArray &path, THandler handler) {
    FRoutes[{method, path}] = std::move(handler);
}

// Call it without FWatchMutex: a callback that asked for Connections() would lock the same mutex
// twice.
void THttpServer::Refuse(const QString &address, const QString &why) const {
    if (FRefusal)
        FRefusal(address, why);
}

int THttpServer::Connections() const {
    const std::lock_guard lock(FWatchMutex);
    return int(FWatched.size());
}

// Runs once the request is whole, on the connection's thread. It moves headers and body out of
// state, which cannot serve for a second answer.
bool THttpServer::Answer(MHD_Connection *connection, TRequestState &state) {
    {
        // Whole: from here on the handler's own time, and a stream's, is not bounded.
        const std::lock_guard lock(FWatchMutex);
        auto it = FWatched.find(connection);
        if (it != FWatched.end())
            it->second->Deadline = TClock::time_point::max();
    }
    THttpRequest request;
    request.Method = state.Method;
    const qsizetype question = state.Target.indexOf('?');
    request.Path = question < 0 ? state.Target : state.Target.left(question);
    if (question >= 0)
        request.Params = ParseQuery(state.Target.mid(question + 1));
    request.Headers = std::move(state.Headers);
    request.Body = std::move(state.Body);
    // A form's fields are parameters too (the query's first).
    if (request.Header("content-type").startsWith("application/x-www-form-urlencoded"))
        for (auto [key, value] : ParseQuery(request.Body).asKeyValueRange())
            if (!request.Params.contains(key))
                request.Params.insert(key, value);
    request.Address = state.Address;
    THttpResponse response;
    // HEAD runs the GET handler, which still sees HEAD in request.Method; the library sends the
    // headers without the body.
    const QByteArray method = request.Method == "HEAD" ? QByteArray("GET") : request.Method;
    auto route = FRoutes.find({method, request.Path});
    if (route == FRoutes.end()) {
        response.Status = 404;
    } else {
        try {
            route->second(request, response);
        } catch (const std::exception &) {
            // Drops whatever the handler had filled in before throwing, so no half-made answer
            // goes out.
            response = THttpResponse();
            response.Status = 500;
        }
    }
    return Queue(connection, request, response);
}

// Applies the range, runs the finisher and hands the answer to the library. False means nothing
// was queued; OnRequest turns it into MHD_NO.
bool THttpServer::Queue(MHD_Connection *connection, const THttpRequest &request,
                        THttpResponse &response) {
    std::uint64_t offset = 0;
    if (response.Stream && response.Stream->Ranges &&
        response.Stream->Size != THttpResponse::TStream::UnknownSize) {
        const std::uint64_t total = response.Stream->Size;
        response.SetHeader("Accept-Ranges", "bytes");
        const TByteRange range = request.HasHeader("range")
                                     ? RequestedRange(request.Header("range"), total)
                                     : TByteRange();
        if (range.Kind == TByteRange::TKind::Unsatisfiable) {
            response.Stream.reset();
            response.Status = 416;
            response.SetHeader("Content-Range", "bytes */" + QByteArray::number(total));
        } else if (range.Kind == TByteRange::TKind::Part && response.Status == 200) {
            // Of 1000 bytes, bytes=200-299 gives 206, "bytes 200-299/1000", offset 200 and Size
            // 100. If the handler set a status other than 200, the stream goes out whole.
            response.Status = 206;
            response.SetHeader("Content-Range", "bytes " + QByteArray::number(range.First) + '-' +
                                                    QByteArray::number(range.Last) + '/' +
                                                    QByteArray::number(total));
            offset = range.First;
            response.Stream->Size = range.Last - range.First + 1;
        }
    }
    // After the range is settled, so the finisher sees the final status, be it 206, 416 or one of
    // the errors set before Queue.
    if (FFinisher)
        FFinisher(request, response);
    MHD_Response *answer = nullptr;
    if (response.Stream) {
        // Once the response is created it owns the reader, and its free callback deletes it; if
        // creation fails that callback never runs, hence the delete below.
        auto *reader = new TStreamReader{std::move(response.Stream->Read), offset};
        answer = MHD_create_response_from_callback(
            response.Stream->Size == THttpResponse::TStream::UnknownSize ? MHD_SIZE_UNKNOWN
                                                                         : response.Stream->Size,
            ReadBlockBytes, &THttpServerGlue::OnStream, reader,
            [](void *cls) { delete static_cast<TStreamReader *>(cls); });
        if (!answer)
            delete reader;
    } else {
        // Copied because response is gone when the callback returns, while the library sends the
        // bytes later.
        answer = MHD_create_response_from_buffer(size_t(response.Body.size()),
                                                 const_cast<char *>(response.Body.constData()),
                                                 MHD_RESPMEM_MUST_COPY);
    }
    if (!answer)
        return false;
    if (!response.ContentType.isEmpty())
        MHD_add_response_header(answer, "Content-Type", response.ContentType.constData());
    for (const auto &[name, value] : response.Headers)
        MHD_add_response_header(answer, name.constData(), value.constData());
    const MHD_Result queued = MHD_queue_response(connection, unsigned(response.Status), answer);
    // Gives up this function's reference; a queued answer keeps its own until it is sent.
    MHD_destroy_response(answer);
    return queued == MHD_YES;
}

// Looks at the deadlines about twice a second, so a request due at 20 s is cut by roughly 20.5 s.
void THttpServer::Watchdog() {
    std::unique_lock lock(FWatchMutex);
    while (!FWatchStop) {
        FWatchWake.wait_for(lock, std::chrono::milliseconds(500));
        const auto now = TClock::now();
        QStringList cut;
        for (auto &[connection, c] : FWatched)
            if (!c->Cut && c->Deadline < now && c->Fd >= 0) {
                // The connection's own thread sees its end and closes it.
                ::shutdown(c->Fd, SHUT_RDWR);
                c->Cut = true;
                cut << c->Address;
            }
        if (!cut.isEmpty()) {
            // Refuse runs unlocked, so that a slow log does not hold up the callbacks that need
            // the mutex. The addresses were copied, as the map may change meanwhile.
            lock.unlock();
            for (const QString &address : cut)
                Refuse(address, QStringLiteral("petición demasiado lenta"));
            lock.lock();
        }
    }
}

// Opens the socket, then starts the watchdog and the daemon; on failure it returns false with a
// message in error. Once it has succeeded, call Stop before calling it again: assigning over a
// running FWatchThread terminates the program.
bool THttpServer::Start(const TListen &listen, QString &error) {
    FCertificate = listen.CertificatePem;
    FKey = listen.KeyPem;
    FPriorities = listen.Priorities;
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    // With 512 reserved, a limit of 1024 leaves room for 512 and one of 600 for 88; at 528 or
    // below, room is 16. Comparing before subtracting keeps the unsigned difference from wrapping.
    const rlim_t room = files.rlim_cur > rlim_t(FLimits.ReservedFiles) + 16
                            ? files.rlim_cur - FLimits.ReservedFiles
                            : 16;
    FConnectionLimit = int(std::min<rlim_t>(rlim_t(FLimits.Connections), room));

    // The listening socket is made here: the address may be taken again at once after a
    // restart (connections closed a moment ago linger), and by no other program meanwhile.
    const QByteArray host = listen.Address.toLatin1();
    sockaddr_storage address{};
    socklen_t length = 0;
    if (host.contains(':')) {
        auto &v6 = reinterpret_cast<sockaddr_in6 &>(address);
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(uint16_t(listen.Port));
        length = sizeof v6;
        if (::inet_pton(AF_INET6, host.constData(), &v6.sin6_addr) != 1) {
            error = QStringLiteral("La dirección %1 no es válida.").arg(listen.Address);
            return false;
        }
    } else {
        auto &v4 = reinterpret_cast<sockaddr_in &>(address);
        v4.sin_family = AF_INET;
        v4.sin_port = htons(uint16_t(listen.Port));
        length = sizeof v4;
        if (host.isEmpty())
            v4.sin_addr.s_addr = htonl(INADDR_ANY);
        else if (::inet_pton(AF_INET, host.constData(), &v4.sin_addr) != 1) {
            error = QStringLiteral("La dirección %1 no es válida.").arg(listen.Address);
            return false;
        }
    }
    const int socket = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int reuse = 1;
    // The chain stops at the first call that fails, so errno is that call's. getsockname writes
    // the bound address back, and FPort is read from it at the end: with Port 0, the port the
    // system picked.
    if (socket < 0 || ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0 ||
        ::bind(socket, reinterpret_cast<const sockaddr *>(&address), length) != 0 ||
        ::listen(socket, 128) != 0 ||
        ::getsockname(socket, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        error = QStringLiteral("No se pudo abrir el puerto %1 en %2 para el servidor web (%3).")
                    .arg(listen.Port)
                    .arg(host.isEmpty() ? QStringLiteral("0.0.0.0") : listen.Address,
                         QString::fromLocal8Bit(std::strerror(errno)));
        if (socket >= 0)
            ::close(socket);
        return false;
    }
    const unsigned flags = MHD_USE_TLS | MHD_USE_INTERNAL_POLLING_THREAD |
                           MHD_USE_THREAD_PER_CONNECTION | MHD_USE_POLL |
                           (address.ss_family == AF_INET6 ? MHD_USE_IPv6 : 0);
    // The watchdog starts first, so it is already running when the daemon accepts its first
    // connection.
    FWatchStop = false;
    FWatchThread = std::thread([this] { Watchdog(); });
    // The port is 0 because the socket handed over is already bound and listening. The callbacks
    // get this as cls, so the server must outlive the daemon.
    FDaemon = MHD_start_daemon(
        flags, 0, nullptr, nullptr, &THttpServerGlue::OnRequest, this, MHD_OPTION_LISTEN_SOCKET,
        socket, MHD_OPTION_HTTPS_MEM_CERT, FCertificate.constData(), MHD_OPTION_HTTPS_MEM_KEY,
        FKey.constData(), MHD_OPTION_HTTPS_PRIORITIES, FPriorities.constData(),
        MHD_OPTION_CONNECTION_LIMIT, unsigned(FConnectionLimit), MHD_OPTION_PER_IP_CONNECTION_LIMIT,
        unsigned(FLimits.PerAddress), MHD_OPTION_CONNECTION_MEMORY_LIMIT,
        size_t(FLimits.HeaderBytes), MHD_OPTION_CONNECTION_TIMEOUT, unsigned(FLimits.IdleSeconds),
        MHD_OPTION_URI_LOG_CALLBACK, &THttpServerGlue::OnTarget, this, MHD_OPTION_NOTIFY_COMPLETED,
        &THttpServerGlue::OnCompleted, this, MHD_OPTION_NOTIFY_CONNECTION,
        &THttpServerGlue::OnConnection, this, MHD_OPTION_END);
    if (!FDaemon) {
        ::close(socket);
        Stop();
        error = QStringLiteral("El servidor web no pudo empezar en el puerto %1 (el certificado, "
                               "su clave o la memoria).")
                    .arg(listen.Port);
        return false;
    }
    FPort = address.ss_family == AF_INET6
                ? ntohs(reinterpret_cast<const sockaddr_in6 &>(address).sin6_port)
                : ntohs(reinterpret_cast<const sockaddr_in &>(address).sin_port);
    return true;
}

// The daemon goes first: stopping it waits for the connection threads, whose callbacks still use
// the map. The mutex must not be held meanwhile, as they lock it. A second call finds nothing to
// stop and does no harm.
void THttpServer::Stop() {
    if (FDaemon) {
        MHD_stop_daemon(FDaemon);
        FDaemon = nullptr;
    }
    {
        const std::lock_guard lock(FWatchMutex);
        // Set under the mutex, so it cannot fall between the watchdog's test and its wait, where
        // the notification would be lost.
        FWatchStop = true;
    }
    FWatchWake.notify_all();
    if (FWatchThread.joinable())
        FWatchThread.join();
}

// Call it before Start, which derives its connection limit from the soft limit. From a soft limit
// of 1024, a hard limit of 4096 gives 4096 and one of 1048576 gives 65536. A failure leaves the
// limit as it was.
void RaiseOpenFileLimit() {
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0)
        return;
    // Enough for the web's connections beside the recording; higher only costs memory.
    const rlim_t wanted = std::min<rlim_t>(files.rlim_max, 65536);
    if (files.rlim_cur < wanted) {
        files.rlim_cur = wanted;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
}
