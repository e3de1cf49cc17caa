/*
 * Serves the web page over HTTPS, handles logins and decides who is behind a request. Start
 * settles the certificate and key, then creates the HTTP server, registers the routes and listens,
 * in that order, so that no request meets a server without routes. A login goes through TryLogin,
 * which asks the guard before paying for the password hash, and leaves a session whose token
 * travels in a cookie. Authorize takes that cookie or HTTP Basic credentials and compares the
 * account's stamp each time. The handlers share one TImpl, so the server must be gone before it is
 * destroyed.
 */
#include "WebCertificate.h"
#include "WebServerImpl.h"

#include "ProgramLog.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QScopeGuard>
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
    // The static's initializer runs once, even with several servers or threads. Q_INIT_RESOURCE
    // declares a function of its own, so this must stay outside any namespace.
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
// Only string literals, so a copied entry stays valid for as long as the program runs.
constexpr TAsset kAssets[] = {
    {"/", ":/web/index.html", "text/html; charset=utf-8"},
    {"/app.js", ":/web/app.js", "text/javascript; charset=utf-8"},
    {"/app.css", ":/web/app.css", "text/css; charset=utf-8"},
    {"/favicon.svg", ":/web/favicon.svg", "image/svg+xml"},
};

// Takes "a=1; gv_sesion=abc" apart at the semicolons and returns "abc". The name has 9 characters
// and sizeof counts its final NUL too, so mid(10) skips exactly "gv_sesion=". Empty when there is
// no such cookie.
QString CookieToken(const THttpRequest &req) {
    for (const QString &part : QString::fromLatin1(req.Header("cookie")).split(u';')) {
        const QString p = part.trimmed();
        if (p.startsWith(QLatin1String(kCookie) + u'='))
            return p.mid(int(sizeof kCookie));
    }
    return {};
}

} // namespace

QString Address(const THttpRequest &req) {
    return req.Address;
}

// Linux keeps the nice value per thread, so passing the thread's own id leaves the other threads
// as they were. The flag is set first: a failed call is not tried again.
void LowerThreadPriority() {
    thread_local bool lowered = false;
    if (!lowered) {
        lowered = true;
        ::setpriority(PRIO_PROCESS, id_t(::syscall(SYS_gettid)), 10);
        // Named, so that what the web costs can be told apart from the recording's threads.
        ::pthread_setname_np(::pthread_self(), "gv-web");
    }
}

void SendJson(THttpResponse &res, const QJsonDocument &doc, int status) {
    res.Status = status;
    res.SetContent(doc.toJson(QJsonDocument::Compact), "application/json; charset=utf-8");
}

// Only fills in the response: the handler must still return by itself afterwards.
void SendError(THttpResponse &res, int status, const QString &text) {
    SendJson(res, QJsonDocument(QJsonObject{{"error", text}}), status);
}

// A local QDateTime prints no offset, so the moment is converted to a fixed offset first. In a
// zone one hour ahead of UTC, 0 gives 1970-01-01T01:00:00.000+01:00.
QString IsoTime(qint64 ms) {
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(ms);
    return t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

// Invalid UTF-8 is found by converting back: a lone byte FF decodes to U+FFFD, which encodes as
// three other bytes, so the comparison fails.
QString Param(const THttpRequest &req, const char *name) {
    const auto it = req.Params.find(name);
    if (it == req.Params.end())
        return {};
    const QString text = QString::fromUtf8(*it);
    if (it->contains('\0') || text.toUtf8() != *it)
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
QString TWebServer::SilenceFile(const QString &f) {
    return f + QStringLiteral("/silencios.txt");
}
QString TWebServer::LossFile(const QString &f) {
    return f + QStringLiteral("/perdidas.txt");
}

// Members are built in the order of their declaration, not of this list: Ctx must stay declared
// first, because the others take their paths from it.
TWebServer::TImpl::TImpl(TContext context)
    : Ctx(std::move(context)), Users(UsersFile(Ctx.ConfigFolder)),
      Activity(TActivityLog::File(Ctx.ConfigFolder)), Silences(SilenceFile(Ctx.ConfigFolder)),
      Losses(LossFile(Ctx.ConfigFolder)), LossMarks(TLossAcknowledgements::File(Ctx.ConfigFolder)),
      Refusals([](const QString &line) { LogLine(line); }) {}

// The guard comes first, so a refused attempt costs no hash. An empty role means either refused or
// wrong password; callers tell them apart by the 429 already in res. Only a success is reported
// back to the guard.
QString TWebServer::TImpl::TryLogin(const QString &name, const QByteArray &password,
                                    const QString &address, qint64 now, const TLoginTexts &texts,
                                    THttpResponse &res, QByteArray &stamp) {
    // A name outside the permitted form is replaced by a fixed text in the log.
    const QString shown = TWebUsers::ValidName(name) ? name : QStringLiteral("(nombre no válido)");
    if (!Guard.Admit(name, address, now)) {
        Refusals.Note(QString::fromUtf8(texts.Refused).arg(shown, address), now);
        SendError(res, 429, QStringLiteral("Demasiados intentos fallidos: espere un minuto."));
        return {};
    }
    const QString role = CheckPassword(name, password, stamp);
    if (role.isEmpty())
        Refusals.Note(QString::fromUtf8(texts.Failed).arg(shown, address), now);
    else
        Guard.Succeeded(name, address, now);
    return role;
}

QString TWebServer::TImpl::CheckPassword(const QString &name, const QByteArray &password,
                                         QByteArray &stamp) {
    // A third caller waits here until one of the two hashes ends. The scope guard gives the place
    // back even when the check throws, which would otherwise lower the limit for good.
    Hashing.acquire();
    const auto release = qScopeGuard([this] { Hashing.release(); });
    return Users.Check(name, password, &stamp);
}

TWebServer::TWebServer(TContext context) : d(std::make_unique<TImpl>(std::move(context))) {
    InitPageResources();
}

TWebServer::~TWebServer() {
    // Stopped here, while d is still whole, because the route handlers hold a pointer to it.
    Stop();
}

int TWebServer::Port() const {
    // 0 until Start has succeeded; with AnyPort, the port that was really bound.
    return d->BoundPort;
}
int TWebServer::Listeners() const {
    return d->Listeners.load();
}
TSpanHistory &TWebServer::Silences() {
    // Belongs to the TImpl, so the reference holds before Start and after Stop, as long as this
    // object lives.
    return d->Silences;
}

// Everything that can be checked about the files is checked before a server exists, so those
// failures leave nothing to undo.
bool TWebServer::Start(QString &error) {
    if (sodium_init() < 0) {
        error = QStringLiteral("No se pudo iniciar la biblioteca de cifrado.");
        return false;
    }
    QString cert = d->Ctx.Settings.CertFile, key = d->Ctx.Settings.KeyFile;
    // True when exactly one of the two is given. Falling back to the program's own file for the
    // other would pair a certificate with a foreign key.
    if (cert.isEmpty() != key.isEmpty()) {
        error = QStringLiteral("WEBCERT y WEBCLAVE van juntos: falta uno de los dos.");
        return false;
    }
    if (cert.isEmpty()) {
        cert = CertFile(d->Ctx.ConfigFolder);
        key = KeyFile(d->Ctx.ConfigFolder);
        // If either file is missing both are made again, since a new key never fits an old
        // certificate.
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
    // Only the read bit for others counts: mode 0644 is refused and 0640 passes, which lets a
    // group share the key. If stat fails, the checks and the opening below still have to succeed.
    if (::stat(QFile::encodeName(key).constData(), &keyInfo) == 0 && (keyInfo.st_mode & S_IROTH)) {
        error = QStringLiteral("La clave %1 la puede leer cualquier usuario del equipo: "
                               "quítele ese permiso (chmod o-r) para encender la web.")
                    .arg(key);
        return false;
    }
    // Serves twice: an empty result shows that the file holds no certificate, and the value goes
    // to the log below, where it can be compared with what a browser shows.
    const QString fingerprint = CertificateFingerprint(cert);
    if (fingerprint.isEmpty()) {
        error = QStringLiteral("El certificado %1 no se puede leer.").arg(cert);
        return false;
    }
    if (!CertificateMatchesKey(cert, key)) {
        error = QStringLiteral("El certificado %1 o su clave %2 no sirven.").arg(cert, key);
        return false;
    }
    THttpServer::TListen listen;
    QFile certFile(cert), keyFile(key);
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("El certificado %1 o su clave %2 no se pueden leer.").arg(cert, key);
        return false;
    }
    // At most 1 MiB of each file is read.
    listen.CertificatePem = certFile.read(1 << 20);
    listen.KeyPem = keyFile.read(1 << 20);
    listen.Address = d->Ctx.Settings.Address;
    // Port 0 lets the system choose a free one; Port() below tells which.
    listen.Port = d->Ctx.AnyPort ? 0 : d->Ctx.Settings.Port;
    d->Server = std::make_unique<THttpServer>();
    // Needs d->Server to exist already, and must come before it starts listening.
    d->Routes();
    if (!d->Server->Start(listen, error)) {
        // Leaves no half-started server behind, so a later Stop finds nothing to stop.
        d->Server.reset();
        return false;
    }
    d->BoundPort = d->Server->Port();
    LogLine(QStringLiteral("Web: escucha en https://%1:%2/ ; huella SHA-256 del certificado: %3")
                .arg(d->Ctx.Settings.Address.isEmpty() ? d->Ctx.HostName : d->Ctx.Settings.Address)
                .arg(d->BoundPort)
                .arg(fingerprint));
    // Not an error: the accounts are read from their file at each check, so one created later can
    // log in without a restart.
    if (!d->Users.Any())
        LogLine(QStringLiteral("Web: no hay usuarios; cree uno con guardavoz --usuario NOMBRE "
                               "escucha|admin"));
    return true;
}

void TWebServer::Stop() {
    // Raised before the server is stopped, so that long streams can see it and end. A second call,
    // such as the destructor's after an explicit Stop, finds no server and does nothing to it.
    d->Stopping = true;
    if (d->Server)
        d->Server->Stop();
    d->Server.reset();
}

bool TWebServer::TImpl::Authorize(const THttpRequest &req, THttpResponse &res,
                                  TWebSessions::TSession &who, bool admin) {
    // Each way in ends in ok or in an answer already written. who may be filled in even when the
    // result is false, so callers must look at the result first.
    LowerThreadPriority();
    const qint64 now = NowMs();
    bool ok = false;
    const QString token = CookieToken(req);
    // A removed account has an empty stamp, hence the extra test: two empty stamps must not count
    // as equal. A session closed here is answered with 401 without trying Basic credentials in the
    // same request.
    if (!token.isEmpty() && Sessions.Use(token, now, who)) {
        // An account removed, made again, or given another role or password since the login
        // ends the session at once.
        ok = Users.Stamp(who.User) == who.Stamp && !who.Stamp.isEmpty();
        if (!ok)
            Sessions.Close(token);
    } else if (req.HasHeader("authorization")) {
        const QByteArray header = req.Header("authorization");
        if (header.startsWith("Basic ")) {
            const QByteArray pair = QByteArray::fromBase64(header.mid(6));
            // Split at the first colon, so a password may contain more: "ana:a:b" is the user
            // "ana" with the password "a:b".
            const qsizetype colon = pair.indexOf(':');
            const QString name = QString::fromUtf8(pair.left(colon));
            const QByteArray password = pair.mid(colon + 1);
            const QString address = Address(req);
            unsigned char digest[32];
            // The digest of name and password together is the key of the memory, so the password
            // itself is not kept there.
            crypto_generichash(digest, sizeof digest,
                               reinterpret_cast<const unsigned char *>(pair.constData()),
                               size_t(pair.size()), nullptr, 0);
            const QByteArray key(reinterpret_cast<const char *>(digest), sizeof digest);
            {
                const std::lock_guard lock(BasicMutex);
                // The iterator gives the stored pair: first is the session, second the moment it
                // passed. That moment is not renewed on use, so the slow hash returns after 300000
                // ms. An entry later than now, after the clock was set back, is not used. Users
                // takes its own lock inside this one, and never the reverse.
                auto it = BasicPassed.find(key);
                // Remembered only while the account is what it was.
                if (it != BasicPassed.end() && now - it->second < 5 * 60000 && it->second <= now) {
                    who = it->first;
                    ok = Users.Stamp(who.User) == who.Stamp;
                }
            }
            if (!ok) {
                // BasicMutex is free during the slow hash, so other requests go on. Two with the
                // same new credentials may both pay for it; the second insert just replaces the
                // first.
                QByteArray stamp;
                const QString role =
                    TryLogin(name, password, address, now,
                             {"Web: acceso de %1 desde %2 rechazado: demasiados intentos fallidos",
                              "Web: contraseña o usuario incorrectos para %1 desde %2"},
                             res, stamp);
                // TryLogin has already written the answer; going on would turn the 429 into a 401.
                if (res.Status == 429)
                    return false;
                if (!role.isEmpty()) {
                    who = TWebSessions::TSession{name, role, now, stamp};
                    ok = true;
                    const std::lock_guard lock(BasicMutex);
                    // Bounds the memory by emptying it whole; the cost is one more hash for each
                    // set of credentials still in use.
                    if (BasicPassed.size() > 1000)
                        BasicPassed.clear();
                    BasicPassed.insert(key, {who, now});
                }
            }
            if (!ok) {
                // Sent only to callers that tried Basic. Without this header on the plain 401
                // below, a browser does not open its own password dialog over the page.
                res.SetHeader("WWW-Authenticate", "Basic realm=\"Guardavoz\", charset=\"UTF-8\"");
                SendError(res, 401, QStringLiteral("Usuario o contraseña incorrectos."));
                return false;
            }
        }
    }
    if (!ok) {
        SendError(res, 401, QStringLiteral("Inicie sesión."));
        return false;
    }
    // 403 and not 401: the caller is known, and logging in again would not help.
    if (admin && who.Role != QLatin1String("admin")) {
        SendError(res, 403, QStringLiteral("Solo un administrador puede ver esto."));
        return false;
    }
    return true;
}

const TStationState *TWebServer::TImpl::StationParam(const THttpRequest &req, THttpResponse &res,
                                                     const TStationBoard::TSnapshot &snapshot) {
    // The "\1" that Param gives for malformed text is not empty, so it goes on to the lookup
    // instead of the 400.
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
    // The handlers registered here capture this and run on the server's threads.
    THttpServer &s = *Server;
    // Every answer: no framing, no sniffing, nothing from elsewhere, nothing kept by caches; a
    // refusal says why in Spanish.
    s.Finish([](const THttpRequest &, THttpResponse &res) {
        res.SetHeader("Content-Security-Policy",
                      "default-src 'self'; img-src 'self' data:; media-src 'self'; "
                      "style-src 'self'; script-src 'self'; connect-src 'self'; "
                      "frame-ancestors 'none'; base-uri 'none'; form-action 'self'");
        res.SetHeader("X-Content-Type-Options", "nosniff");
        res.SetHeader("X-Frame-Options", "DENY");
        res.SetHeader("Referrer-Policy", "no-referrer");
        // One year in seconds: 365 × 86400.
        res.SetHeader("Strict-Transport-Security", "max-age=31536000");
        // A handler that sets its own Cache-Control keeps it.
        if (!res.HasHeader("Cache-Control"))
            res.SetHeader("Cache-Control", "no-store");
        // Only answers with neither body nor stream get a text, so a handler's own message stays.
        // A status not listed, such as 405, gets the general one.
        if (res.Status >= 400 && res.Body.isEmpty() && !res.Stream) {
            const QString text = res.Status == 404   ? QStringLiteral("No existe.")
                                 : res.Status == 413 ? QStringLiteral("Petición demasiado grande.")
                                 : res.Status == 414 ? QStringLiteral("Dirección demasiado larga.")
                                 : res.Status == 416 ? QStringLiteral("Ese rango no existe.")
                                 : res.Status == 500 ? QStringLiteral("Error interno.")
                                                     : QStringLiteral("Petición no válida.");
            SendError(res, res.Status, text);
        }
    });
    s.OnRefusal([this](const QString &address, const QString &why) {
        Refusals.Note(QStringLiteral("Web: conexión de %1 cortada: %2").arg(address, why), NowMs());
    });
    for (const TAsset &asset : kAssets)
        s.Route("GET", asset.Path, [asset](const THttpRequest &, THttpResponse &res) {
            // No Authorize here: the page has to load before anyone can log in.
            QFile f(QString::fromLatin1(asset.Resource));
            if (!f.open(QIODevice::ReadOnly)) {
                SendError(res, 404, QStringLiteral("No existe."));
                return;
            }
            res.SetContent(f.readAll(), asset.Type);
        });

    // The page's login: a session cookie that scripts cannot read and other sites cannot send.
    s.Route("POST", "/api/sesion", [this](const THttpRequest &req, THttpResponse &res) {
        // This route does not pass through Authorize, which does this for the others that call it.
        LowerThreadPriority();
        // A browser says which page sends the login: only this server's own may (another
        // site's page must not log a visitor in under an account of its choosing).
        if (req.HasHeader("origin") && req.Header("origin") != "https://" + req.Header("host")) {
            SendError(res, 403, QStringLiteral("Inicio de sesión desde otra página: rechazado."));
            return;
        }
        // A form's encoding writes a space as "+" (and a "+" as "%2B").
        const QUrlQuery form(QString::fromUtf8(req.Body).replace(u'+', QStringLiteral("%20")));
        // The plus signs had to be replaced before this decoding, which leaves "+" alone: "a+b%2B"
        // becomes "a%20b%2B" and then "a b+".
        const QString name = form.queryItemValue("usuario", QUrl::FullyDecoded);
        const QByteArray password = form.queryItemValue("clave", QUrl::FullyDecoded).toUtf8();
        const QString address = Address(req);
        const qint64 now = NowMs();
        QByteArray stamp;
        const QString role = TryLogin(
            name, password, address, now,
            {"Web: inicio de sesión de %1 desde %2 rechazado: demasiados intentos fallidos",
             "Web: inicio de sesión fallido de %1 desde %2"},
            res, stamp);
        if (res.Status == 429)
            return;
        if (role.isEmpty()) {
            SendError(res, 401, QStringLiteral("Usuario o contraseña incorrectos."));
            return;
        }
        // The stamp is the one of the account record just checked, and Authorize compares it at
        // each later use.
        const QString token = Sessions.Open(name, role, stamp, now);
        LogLine(QStringLiteral("Web: %1 inició sesión desde %2").arg(name, address));
        res.SetHeader("Set-Cookie", (QLatin1String(kCookie) + u'=' + token +
                                     QStringLiteral("; Path=/; HttpOnly; Secure; SameSite=Strict"))
                                        .toLatin1());
        SendJson(res, QJsonDocument(QJsonObject{{"usuario", name}, {"rol", role}}));
    });
    s.Route("GET", "/api/sesion", [this](const THttpRequest &req, THttpResponse &res) {
        TWebSessions::TSession who;
        if (Authorize(req, res, who))
            SendJson(res, QJsonDocument(QJsonObject{{"usuario", who.User}, {"rol", who.Role}}));
    });
    s.Route("DELETE", "/api/sesion", [this](const THttpRequest &req, THttpResponse &res) {
        // Needs no valid session: logging out twice, or without a cookie, gets the same answer.
        Sessions.Close(CookieToken(req));
        // The browser drops the cookie only if name and path match those of the login.
        res.SetHeader("Set-Cookie", (QLatin1String(kCookie) +
                                     QStringLiteral("=; Path=/; Max-Age=0; HttpOnly; Secure; "
                                                    "SameSite=Strict"))
                                        .toLatin1());
        SendJson(res, QJsonDocument(QJsonObject{{"ok", true}}));
    });
    ApiRoutes();
    AudioRoutes();
}
