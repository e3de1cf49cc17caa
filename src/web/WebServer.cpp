#include "WebCertificate.h"
#include "WebServerImpl.h"

#include "ProgramLog.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QUrlQuery>

#include <sys/stat.h>

#include <openssl/ssl.h>
#include <sodium.h>

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

// The page lives in this static library's resources: registered even when nothing else of
// their object file is linked in.
static void InitPageResources() {
    static const bool done = [] {
        Q_INIT_RESOURCE(web);
        return true;
    }();
    Q_UNUSED(done);
}

namespace {

constexpr char kCookie[] = "gv_sesion";

// The page and its parts, compiled into the program: nothing is fetched from elsewhere.
struct TAsset {
    const char *Path, *Resource, *Type;
};
constexpr TAsset kAssets[] = {
    {"/", ":/web/index.html", "text/html; charset=utf-8"},
    {"/app.js", ":/web/app.js", "text/javascript; charset=utf-8"},
    {"/app.css", ":/web/app.css", "text/css; charset=utf-8"},
    {"/favicon.svg", ":/web/favicon.svg", "image/svg+xml"},
};

QString CookieToken(const httplib::Request &req) {
    const std::string cookies = req.get_header_value("Cookie");
    for (const QString &part : QString::fromLatin1(cookies.c_str()).split(u';')) {
        const QString p = part.trimmed();
        if (p.startsWith(QLatin1String(kCookie) + u'='))
            return p.mid(int(sizeof kCookie));
    }
    return {};
}

} // namespace

QString Address(const httplib::Request &req) {
    return QString::fromStdString(req.remote_addr);
}

void LowerThreadPriority() {
    thread_local bool lowered = false;
    if (!lowered) {
        lowered = true;
        ::setpriority(PRIO_PROCESS, id_t(::syscall(SYS_gettid)), 10);
        // Named, so that what the web costs can be told apart from the recording's threads.
        ::pthread_setname_np(::pthread_self(), "gv-web");
    }
}

void SendJson(httplib::Response &res, const QJsonDocument &doc, int status) {
    res.status = status;
    res.set_content(doc.toJson(QJsonDocument::Compact).toStdString(),
                    "application/json; charset=utf-8");
}

void SendError(httplib::Response &res, int status, const QString &text) {
    SendJson(res, QJsonDocument(QJsonObject{{"error", text}}), status);
}

QString IsoTime(qint64 ms) {
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(ms);
    return t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

QString Param(const httplib::Request &req, const char *name) {
    if (!req.has_param(name))
        return {};
    const std::string value = req.get_param_value(name);
    const QString text = QString::fromUtf8(value.data(), qsizetype(value.size()));
    if (value.find('\0') != std::string::npos || text.toUtf8() != QByteArray::fromStdString(value))
        return QStringLiteral("\1");
    return text;
}

QString TWebServer::UsersFile(const QString &f) {
    return f + QStringLiteral("/web.usuarios");
}
QString TWebServer::CertFile(const QString &f) {
    return f + QStringLiteral("/web-cert.pem");
}
QString TWebServer::KeyFile(const QString &f) {
    return f + QStringLiteral("/web-clave.pem");
}
QString TWebServer::ActivityFile(const QString &f) {
    return f + QStringLiteral("/web-actividad.log");
}
QString TWebServer::SilenceFile(const QString &f) {
    return f + QStringLiteral("/silencios.txt");
}
QString TWebServer::LossFile(const QString &f) {
    return f + QStringLiteral("/perdidas.txt");
}

TWebServer::TImpl::TImpl(TContext context)
    : Ctx(std::move(context)), Users(UsersFile(Ctx.ConfigFolder)),
      Activity(ActivityFile(Ctx.ConfigFolder)), Silences(SilenceFile(Ctx.ConfigFolder)),
      Losses(LossFile(Ctx.ConfigFolder)), LossMarks(TLossAcknowledgements::File(Ctx.ConfigFolder)) {
}

TWebServer::TWebServer(TContext context) : d(std::make_unique<TImpl>(std::move(context))) {
    InitPageResources();
}

TWebServer::~TWebServer() {
    Stop();
}

int TWebServer::Port() const {
    return d->BoundPort;
}
int TWebServer::Listeners() const {
    return d->Listeners.load();
}
TSpanHistory &TWebServer::Silences() {
    return d->Silences;
}

bool TWebServer::Start(QString &error) {
    if (sodium_init() < 0) {
        error = QStringLiteral("No se pudo iniciar la biblioteca de cifrado.");
        return false;
    }
    QString cert = d->Ctx.Settings.CertFile, key = d->Ctx.Settings.KeyFile;
    if (cert.isEmpty() != key.isEmpty()) {
        error = QStringLiteral("WEBCERT y WEBCLAVE van juntos: falta uno de los dos.");
        return false;
    }
    if (cert.isEmpty()) {
        cert = CertFile(d->Ctx.ConfigFolder);
        key = KeyFile(d->Ctx.ConfigFolder);
        if (!QFileInfo::exists(cert) || !QFileInfo::exists(key)) {
            try {
                MakeSelfSignedCertificate(cert, key, d->Ctx.HostName);
                LogLine(QStringLiteral("Web: certificado propio hecho para %1 (%2)")
                            .arg(d->Ctx.HostName, cert));
            } catch (const std::exception &e) {
                error = QString::fromUtf8(e.what());
                return false;
            }
        }
    }
    // The key proves the station's identity: one any user of the machine can read proves nothing.
    struct stat keyInfo {};
    if (::stat(QFile::encodeName(key).constData(), &keyInfo) == 0 && (keyInfo.st_mode & S_IROTH)) {
        error = QStringLiteral("La clave %1 la puede leer cualquier usuario del equipo: "
                               "quítele ese permiso (chmod o-r) para encender la web.")
                    .arg(key);
        return false;
    }
    const QString fingerprint = CertificateFingerprint(cert);
    if (fingerprint.isEmpty()) {
        error = QStringLiteral("El certificado %1 no se puede leer.").arg(cert);
        return false;
    }
    const QByteArray certPath = QFile::encodeName(cert), keyPath = QFile::encodeName(key);
    d->Server = std::make_unique<httplib::SSLServer>([&](SSL_CTX &ctx) {
        SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
        SSL_CTX_set_options(&ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION |
                                      SSL_OP_CIPHER_SERVER_PREFERENCE);
        // TLS 1.2 with forward secrecy only (TLS 1.3's suites all have it).
        SSL_CTX_set_cipher_list(&ctx, "ECDHE+AESGCM:ECDHE+CHACHA20");
        return SSL_CTX_use_certificate_chain_file(&ctx, certPath.constData()) == 1 &&
               SSL_CTX_use_PrivateKey_file(&ctx, keyPath.constData(), SSL_FILETYPE_PEM) == 1 &&
               SSL_CTX_check_private_key(&ctx) == 1;
    });
    if (!d->Server->is_valid()) {
        d->Server.reset();
        error = QStringLiteral("El certificado %1 o su clave %2 no sirven.").arg(cert, key);
        return false;
    }
    httplib::SSLServer &s = *d->Server;
    // A thread per audio stream allowed and a few for everything else: a full house of
    // listeners never keeps the page or the API waiting.
    const int threads = d->Ctx.Settings.MaxListeners + 8;
    s.new_task_queue = [threads] { return new httplib::ThreadPool(size_t(threads)); };
    s.set_read_timeout(15, 0);
    s.set_write_timeout(30, 0);
    s.set_keep_alive_timeout(10);
    s.set_keep_alive_max_count(200);
    s.set_payload_max_length(16 * 1024);
    d->Routes();
    const std::string host = d->Ctx.Settings.Address.isEmpty()
                                 ? std::string("0.0.0.0")
                                 : d->Ctx.Settings.Address.toStdString();
    if (d->Ctx.AnyPort) {
        d->BoundPort = s.bind_to_any_port(host);
    } else {
        d->BoundPort = s.bind_to_port(host, d->Ctx.Settings.Port) ? d->Ctx.Settings.Port : -1;
    }
    if (d->BoundPort <= 0) {
        d->Server.reset();
        error = QStringLiteral("No se pudo abrir el puerto %1 en %2 para el servidor web.")
                    .arg(d->Ctx.Settings.Port)
                    .arg(QString::fromStdString(host));
        return false;
    }
    d->Thread = std::thread([this] { d->Server->listen_after_bind(); });
    LogLine(QStringLiteral("Web: escucha en https://%1:%2/ ; huella SHA-256 del certificado: %3")
                .arg(d->Ctx.Settings.Address.isEmpty() ? d->Ctx.HostName : d->Ctx.Settings.Address)
                .arg(d->BoundPort)
                .arg(fingerprint));
    if (!d->Users.Any())
        LogLine(QStringLiteral("Web: no hay usuarios; cree uno con guardavoz --usuario NOMBRE "
                               "escucha|admin"));
    return true;
}

void TWebServer::Stop() {
    d->Stopping = true;
    if (d->Server)
        d->Server->stop();
    if (d->Thread.joinable())
        d->Thread.join();
    d->Server.reset();
}

bool TWebServer::TImpl::Authorize(const httplib::Request &req, httplib::Response &res,
                                  TWebSessions::TSession &who, bool admin) {
    LowerThreadPriority();
    const qint64 now = NowMs();
    bool ok = false;
    const QString token = CookieToken(req);
    if (!token.isEmpty() && Sessions.Use(token, now, who)) {
        // An account removed, made again, or given another role or password since the login
        // ends the session at once.
        ok = Users.Stamp(who.User) == who.Stamp && !who.Stamp.isEmpty();
        if (!ok)
            Sessions.Close(token);
    } else if (req.has_header("Authorization")) {
        const std::string header = req.get_header_value("Authorization");
        if (header.rfind("Basic ", 0) == 0) {
            const QByteArray pair =
                QByteArray::fromBase64(QByteArray::fromStdString(header.substr(6)));
            const qsizetype colon = pair.indexOf(':');
            const QString name = QString::fromUtf8(pair.left(colon));
            const QByteArray password = pair.mid(colon + 1);
            const QString address = Address(req);
            unsigned char digest[32];
            crypto_generichash(digest, sizeof digest,
                               reinterpret_cast<const unsigned char *>(pair.constData()),
                               size_t(pair.size()), nullptr, 0);
            const QByteArray key(reinterpret_cast<const char *>(digest), sizeof digest);
            {
                const std::lock_guard lock(BasicMutex);
                auto it = BasicPassed.find(key);
                // Remembered only while the account is what it was.
                if (it != BasicPassed.end() && now - it->second < 5 * 60000 && it->second <= now) {
                    who = it->first;
                    ok = Users.Stamp(who.User) == who.Stamp;
                }
            }
            if (!ok) {
                if (colon < 0 || !TWebUsers::ValidName(name)) {
                    Guard.Failed(name, address, now);
                } else if (Guard.Refused(name, address, now)) {
                    LogLine(QStringLiteral("Web: acceso de %1 desde %2 rechazado: demasiados "
                                           "intentos fallidos")
                                .arg(name, address));
                    SendError(res, 429,
                              QStringLiteral("Demasiados intentos fallidos: espere un "
                                             "minuto."));
                    return false;
                } else {
                    QByteArray stamp;
                    const QString role = Users.Check(name, password, &stamp);
                    if (!role.isEmpty()) {
                        who = TWebSessions::TSession{name, role, now, stamp};
                        ok = true;
                        const std::lock_guard lock(BasicMutex);
                        if (BasicPassed.size() > 1000)
                            BasicPassed.clear();
                        BasicPassed.insert(key, {who, now});
                    } else {
                        Guard.Failed(name, address, now);
                        LogLine(QStringLiteral("Web: contraseña o usuario incorrectos para %1 "
                                               "desde %2")
                                    .arg(name, address));
                    }
                }
            }
            if (!ok) {
                res.set_header("WWW-Authenticate", "Basic realm=\"Guardavoz\", charset=\"UTF-8\"");
                SendError(res, 401, QStringLiteral("Usuario o contraseña incorrectos."));
                return false;
            }
        }
    }
    if (!ok) {
        SendError(res, 401, QStringLiteral("Inicie sesión."));
        return false;
    }
    if (admin && who.Role != QLatin1String("admin")) {
        SendError(res, 403, QStringLiteral("Solo un administrador puede ver esto."));
        return false;
    }
    return true;
}

const TStationState *TWebServer::TImpl::StationParam(const httplib::Request &req,
                                                     httplib::Response &res,
                                                     const TStationBoard::TSnapshot &snapshot) {
    const QString name = Param(req, "estacion");
    if (name.isEmpty()) {
        SendError(res, 400, QStringLiteral("Falta la estación (estacion=…)."));
        return nullptr;
    }
    const TStationState *station = TStationBoard::Find(*snapshot, name);
    if (!station)
        SendError(res, 404, QStringLiteral("No hay ninguna estación con ese nombre."));
    return station;
}

void TWebServer::TImpl::Routes() {
    httplib::SSLServer &s = *Server;
    // Every answer: no framing, no sniffing, nothing from elsewhere, nothing kept by caches.
    s.set_post_routing_handler([](const httplib::Request &, httplib::Response &res) {
        res.set_header("Content-Security-Policy",
                       "default-src 'self'; img-src 'self' data:; media-src 'self'; "
                       "style-src 'self'; script-src 'self'; connect-src 'self'; "
                       "frame-ancestors 'none'; base-uri 'none'; form-action 'self'");
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("X-Frame-Options", "DENY");
        res.set_header("Referrer-Policy", "no-referrer");
        res.set_header("Strict-Transport-Security", "max-age=31536000");
        if (!res.has_header("Cache-Control"))
            res.set_header("Cache-Control", "no-store");
    });
    s.set_error_handler([](const httplib::Request &, httplib::Response &res) {
        // A range refused with its own Content-Range keeps an empty body: the library would cut
        // a text by the range it was asked for.
        if (res.body.empty() && !res.content_length_ && !res.has_header("Content-Range")) {
            const QString text = res.status == 404   ? QStringLiteral("No existe.")
                                 : res.status == 413 ? QStringLiteral("Petición demasiado grande.")
                                 : res.status == 416 ? QStringLiteral("Ese rango no existe.")
                                                     : QStringLiteral("Petición no válida.");
            SendError(res, res.status, text);
        }
    });
    for (const TAsset &asset : kAssets)
        s.Get(asset.Path, [asset](const httplib::Request &, httplib::Response &res) {
            QFile f(QString::fromLatin1(asset.Resource));
            if (!f.open(QIODevice::ReadOnly)) {
                SendError(res, 404, QStringLiteral("No existe."));
                return;
            }
            res.set_content(f.readAll().toStdString(), asset.Type);
        });

    // The page's login: a session cookie that scripts cannot read and other sites cannot send.
    s.Post("/api/sesion", [this](const httplib::Request &req, httplib::Response &res) {
        LowerThreadPriority();
        // A browser says which page sends the login: only this server's own may (another
        // site's page must not log a visitor in under an account of its choosing).
        if (req.has_header("Origin") &&
            req.get_header_value("Origin") != "https://" + req.get_header_value("Host")) {
            SendError(res, 403, QStringLiteral("Inicio de sesión desde otra página: rechazado."));
            return;
        }
        // A form's encoding writes a space as "+" (and a "+" as "%2B").
        const QUrlQuery form(
            QString::fromUtf8(req.body.c_str()).replace(u'+', QStringLiteral("%20")));
        const QString name = form.queryItemValue("usuario", QUrl::FullyDecoded);
        const QByteArray password = form.queryItemValue("clave", QUrl::FullyDecoded).toUtf8();
        const QString address = Address(req);
        const qint64 now = NowMs();
        if (Guard.Refused(name, address, now)) {
            LogLine(
                QStringLiteral("Web: inicio de sesión de %1 desde %2 rechazado: demasiados "
                               "intentos fallidos")
                    .arg(TWebUsers::ValidName(name) ? name : QStringLiteral("(nombre no válido)"),
                         address));
            SendError(res, 429, QStringLiteral("Demasiados intentos fallidos: espere un minuto."));
            return;
        }
        QByteArray stamp;
        const QString role =
            TWebUsers::ValidName(name) ? Users.Check(name, password, &stamp) : QString();
        if (role.isEmpty()) {
            Guard.Failed(name, address, now);
            LogLine(
                QStringLiteral("Web: inicio de sesión fallido de %1 desde %2")
                    .arg(TWebUsers::ValidName(name) ? name : QStringLiteral("(nombre no válido)"),
                         address));
            SendError(res, 401, QStringLiteral("Usuario o contraseña incorrectos."));
            return;
        }
        const QString token = Sessions.Open(name, role, stamp, now);
        LogLine(QStringLiteral("Web: %1 inició sesión desde %2").arg(name, address));
        res.set_header("Set-Cookie", (QLatin1String(kCookie) + u'=' + token +
                                      QStringLiteral("; Path=/; HttpOnly; Secure; SameSite=Strict"))
                                         .toStdString());
        SendJson(res, QJsonDocument(QJsonObject{{"usuario", name}, {"rol", role}}));
    });
    s.Get("/api/sesion", [this](const httplib::Request &req, httplib::Response &res) {
        TWebSessions::TSession who;
        if (Authorize(req, res, who))
            SendJson(res, QJsonDocument(QJsonObject{{"usuario", who.User}, {"rol", who.Role}}));
    });
    s.Delete("/api/sesion", [this](const httplib::Request &req, httplib::Response &res) {
        Sessions.Close(CookieToken(req));
        res.set_header("Set-Cookie", (QLatin1String(kCookie) +
                                      QStringLiteral("=; Path=/; Max-Age=0; HttpOnly; Secure; "
                                                     "SameSite=Strict"))
                                         .toStdString());
        SendJson(res, QJsonDocument(QJsonObject{{"ok", true}}));
    });
    ApiRoutes();
    AudioRoutes();
}
