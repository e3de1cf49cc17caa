/*
 * Delivers one message through libcurl and turns failures into Spanish sentences. SendSmtp builds
 * the recipient list, the URL and the TLS options, then lets PerformWithin run the transfer while
 * ReadBody feeds it the message. Failures go to Explain, which asks CertificateReason for the
 * cause when the certificate was refused. The TSmtpAccount helpers translate the security choice
 * to and from its settings text and give its port.
 */
#include "SmtpClient.h"

#include "CurlPerform.h"
#include "MainSettings.h"

#include <QFile>

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

struct TEasyFree {
    void operator()(CURL *c) const { curl_easy_cleanup(c); }
};
struct TSlistFree {
    void operator()(curl_slist *l) const { curl_slist_free_all(l); }
};

// A read position over the message. Data is borrowed, so the byte array must outlive the transfer.
struct TUpload {
    const QByteArray *Data;
    qsizetype At = 0;
};

size_t ReadBody(char *buffer, size_t size, size_t count, void *user) {
    auto *upload = static_cast<TUpload *>(user);
    const size_t room = size * count;
    const size_t left = size_t(upload->Data->size() - upload->At);
    // Copies no more than libcurl has room for. With 16384 bytes of room and a 20000 byte message
    // the calls return 16384, then 3616, then 0, which tells libcurl that the body has ended.
    const size_t n = std::min(room, left);
    std::memcpy(buffer, upload->Data->constData() + upload->At, n);
    upload->At += qsizetype(n);
    return n;
}

} // namespace

QString CertificateReason(const QString &detail, const QString &caKey) {
    // The match is on lower-cased fragments of the TLS library's wording and the first hit wins.
    // "unable to get local issuer certificate" reaches the authority sentence, with caKey filled
    // in; wording not listed here falls through to the general sentence at the end.
    const QString d = detail.toLower();
    if (d.contains(QLatin1String("subject name")) || d.contains(QLatin1String("does not match")) ||
        d.contains(QLatin1String("hostname mismatch")))
        return QStringLiteral("es para otro nombre, no para este servidor");
    if (d.contains(QLatin1String("expired")))
        return QStringLiteral("venció");
    if (d.contains(QLatin1String("not yet valid")))
        return QStringLiteral("todavía no es válido");
    if (d.contains(QLatin1String("self-signed")) || d.contains(QLatin1String("self signed")) ||
        d.contains(QLatin1String("local issuer")) || d.contains(QLatin1String("unknown ca")))
        return QStringLiteral("no lo firmó una autoridad de confianza (%1 puede nombrar la "
                              "del servidor)")
            .arg(caKey);
    return QStringLiteral("no se pudo verificar");
}

namespace {

// The operator reads Spanish: what went wrong, then the client's own words.
QString Explain(CURLcode result, const QString &detail) {
    QString what;
    switch (result) {
    case CURLE_PEER_FAILED_VERIFICATION:
        what = QStringLiteral("El certificado del servidor de correo no es válido: ") +
               CertificateReason(detail, QLatin1String(MainKeys::SmtpCA));
        break;
    case CURLE_USE_SSL_FAILED:
        what = QStringLiteral("El servidor de correo no ofrece STARTTLS: no se le envió nada");
        break;
    case CURLE_SSL_CONNECT_ERROR:
        what = QStringLiteral("No se pudo establecer la conexión cifrada con el servidor de "
                              "correo");
        break;
    case CURLE_LOGIN_DENIED:
        what = QStringLiteral("El servidor de correo rechazó el usuario o la contraseña");
        break;
    case CURLE_COULDNT_RESOLVE_HOST:
        what = QStringLiteral("No se encontró el servidor de correo");
        break;
    case CURLE_COULDNT_CONNECT:
        what = QStringLiteral("No se pudo conectar con el servidor de correo");
        break;
    case CURLE_OPERATION_TIMEDOUT:
        what = QStringLiteral("El servidor de correo no respondió a tiempo");
        break;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
        what = QStringLiteral("Se cortó la comunicación con el servidor de correo");
        break;
    case CURLE_REMOTE_ACCESS_DENIED:
        what = QStringLiteral("El servidor de correo no aceptó el envío");
        break;
    default:
        what = QStringLiteral("No se pudo enviar el correo");
    }
    return detail.isEmpty() ? what + u'.' : what + QStringLiteral(": ") + detail;
}

} // namespace

TSmtpAccount::TSecurity TSmtpAccount::SecurityFromText(const QString &text) {
    // Spaces and case don't matter: " ssl " gives Ssl.
    const QString t = text.trimmed().toUpper();
    if (t == QLatin1String("STARTTLS"))
        return TSecurity::StartTls;
    if (t == QLatin1String("SSL"))
        return TSecurity::Ssl;
    return TSecurity::None;
}

QString TSmtpAccount::SecurityText(TSecurity security) {
    switch (security) {
    case TSecurity::StartTls:
        return QStringLiteral("STARTTLS");
    case TSecurity::Ssl:
        return QStringLiteral("SSL");
    default:
        return QStringLiteral("NINGUNA");
    }
}

int TSmtpAccount::UsualPort(TSecurity security) {
    return security == TSecurity::StartTls ? 587 : security == TSecurity::Ssl ? 465 : 25;
}

QString SendSmtp(const QString &server, int port, const QString &from,
                 const QStringList &recipients, const QByteArray &message,
                 const TSmtpLimits &limits, const std::atomic<bool> *cancel,
                 const TSmtpAccount &account) {
    // libcurl's global set-up has to come before the first handle is made; call_once also makes a
    // second thread wait until the first has finished it.
    static std::once_flag init;
    std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    std::unique_ptr<CURL, TEasyFree> curl(curl_easy_init());
    if (!curl)
        return QStringLiteral("No se pudo preparar el envío de correo.");
    std::unique_ptr<curl_slist, TSlistFree> rcpt;
    for (const QString &r : recipients) {
        // curl_slist_append copies the string, so the temporary may go. On failure it returns null
        // and leaves the old list as it was, still owned and freed by rcpt.
        curl_slist *grown = curl_slist_append(rcpt.get(), ('<' + r.toLatin1() + '>').constData());
        if (!grown)
            return QStringLiteral("Sin memoria.");
        // The grown list contains the nodes rcpt already owns. Ownership is given up before the
        // reset, which would otherwise free the list that was just extended.
        rcpt.release();
        rcpt.reset(grown);
    }
    // The port is a 16-bit number, as the settings have always been read.
    const bool implicitTls = account.Security == TSmtpAccount::TSecurity::Ssl;
    // Ssl with port 465 gives an smtps URL ending in ":465/". The other two modes both start as
    // plain smtp, and StartTls upgrades that connection later.
    const QByteArray url = (implicitTls ? "smtps://" : "smtp://") + server.toLatin1() + ':' +
                           QByteArray::number(quint16(port)) + '/';
    const QByteArray user = account.User.toUtf8();
    const QByteArray caFile = QFile::encodeName(account.CaFile);
    const QByteArray mailFrom = '<' + from.toLatin1() + '>';
    // libcurl keeps the addresses of upload, errorText and the recipient list instead of copying
    // them, so they must stay alive while the transfer runs.
    TUpload upload{&message};
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.constData());
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, implicitTls ? "smtps" : "smtp");
    // Verified always: the certificate's chain and its name.
    curl_easy_setopt(curl.get(), CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_SSL_VERIFYHOST, 2L);
    // CURLUSESSL_ALL makes encryption a condition: without STARTTLS the transfer ends in
    // CURLE_USE_SSL_FAILED before login or mail. A weaker level would carry on in the clear.
    if (account.Security == TSmtpAccount::TSecurity::StartTls)
        curl_easy_setopt(curl.get(), CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
    if (!caFile.isEmpty()) {
        // The station's own authority beside the system's, not in place of them.
        curl_easy_setopt(curl.get(), CURLOPT_CAINFO, caFile.constData());
        // CAINFO takes the place of libcurl's default bundle file, so the system's directory has
        // to be named as well.
        curl_easy_setopt(curl.get(), CURLOPT_CAPATH, "/etc/ssl/certs");
    }
    // Without a user no login is attempted, even if a password is set.
    if (!user.isEmpty()) {
        curl_easy_setopt(curl.get(), CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(curl.get(), CURLOPT_PASSWORD, account.Password.constData());
    }
    curl_easy_setopt(curl.get(), CURLOPT_MAIL_FROM, mailFrom.constData());
    curl_easy_setopt(curl.get(), CURLOPT_MAIL_RCPT, rcpt.get());
    curl_easy_setopt(curl.get(), CURLOPT_READFUNCTION, ReadBody);
    curl_easy_setopt(curl.get(), CURLOPT_READDATA, &upload);
    // For SMTP this option is what selects sending a mail; without it libcurl would issue a
    // command such as VRFY or HELP.
    curl_easy_setopt(curl.get(), CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, long(limits.Connect.count()));
    curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, errorText);

    // The client's goodbye to the server goes on a connection that may already be cut.
    TPerformEnd how = TPerformEnd::Done;
    // The last argument lets PerformWithin destroy the handle itself, so curl may be null
    // afterwards and nothing below may use it.
    const CURLcode result =
        PerformWithin(curl.get(), limits.Total, cancel, how, [&curl] { curl.reset(); });
    // The way the transfer ended is looked at before its code, so a cancelled or late one gets its
    // own text whatever libcurl reported.
    if (how == TPerformEnd::Cancelled)
        return QStringLiteral("Envío de correo cancelado.");
    if (how == TPerformEnd::Late || result == CURLE_OPERATION_TIMEDOUT)
        return Explain(CURLE_OPERATION_TIMEDOUT,
                       QStringLiteral("sin respuesta completa en %1 s").arg(limits.Total.count()));
    if (result == CURLE_OK)
        return {};
    // libcurl doesn't fill errorText for every failure; its general text for the code stands in
    // when it is blank.
    QString detail = QString::fromUtf8(errorText).trimmed();
    if (detail.isEmpty())
        detail = QString::fromUtf8(curl_easy_strerror(result));
    return Explain(result, detail);
}
