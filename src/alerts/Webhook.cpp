/*
 * Checks a webhook address, builds an alert's JSON and posts it through libcurl in a blocking
 * call. Post repeats the check of UrlError itself, so a refused address is never contacted, and
 * then runs the transfer through PerformWithin. Success takes two tests in order: the transfer
 * must complete, and then the HTTP status must be 2xx.
 */
#include "Webhook.h"

#include "CurlPerform.h"
#include "MainSettings.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <memory>
#include <mutex>

namespace Webhook {

namespace {

struct TEasyFree {
    void operator()(CURL *c) const { curl_easy_cleanup(c); }
};
struct TSlistFree {
    void operator()(curl_slist *l) const { curl_slist_free_all(l); }
};

// Reports the whole reply as consumed. A smaller count would make libcurl abort with a write
// error, and without a callback the reply would go to standard output.
size_t Discard(char *, size_t size, size_t count, void *) {
    return size * count;
}

} // namespace

QString UrlError(const QString &url) {
    // StrictMode refuses a malformed address instead of repairing it. A user or password inside
    // the address is refused too, and the message quotes at most 80 characters.
    const QUrl parsed(url.trimmed(), QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty() || !parsed.userInfo().isEmpty())
        return QStringLiteral("La dirección del webhook no es válida: \"%1\".").arg(url.left(80));
    if (parsed.scheme() == QLatin1String("https"))
        return {};
    // QUrl gives scheme and host in lower case, so "HTTPS" passes above. The host is compared as
    // text: "localhost" is not accepted with http.
    if (parsed.scheme() == QLatin1String("http") && parsed.host() == QLatin1String("127.0.0.1"))
        return {};
    return QStringLiteral("La dirección del webhook debe empezar con https:// (http:// solo en "
                          "127.0.0.1).");
}

QByteArray AlertJson(const QString &host, const QString &event, const QString &station,
                     const QString &subject, const QStringList &body, const QDateTime &when) {
    QJsonObject object;
    object.insert(QStringLiteral("equipo"), host);
    object.insert(QStringLiteral("evento"), event);
    object.insert(QStringLiteral("estacion"), station);
    object.insert(QStringLiteral("texto"), body.join(u'\n'));
    // Qt writes the offset only when the time carries an explicit one; a local time would come out
    // without it. Noon, two hours east of UTC, ends in "12:00:00+02:00".
    object.insert(QStringLiteral("hora"),
                  when.toOffsetFromUtc(when.offsetFromUtc()).toString(Qt::ISODate));
    // Subject "A" with body lines "B" and "C" gives "A\nB" here, while "texto" holds "B\nC".
    object.insert(QStringLiteral("text"),
                  body.isEmpty() ? subject : subject + u'\n' + body.first());
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QString Post(const QString &url, const QByteArray &json, const QString &caFile,
             const TSmtpLimits &limits, const std::atomic<bool> *cancel) {
    if (const QString problem = UrlError(url); !problem.isEmpty())
        return problem;
    static std::once_flag init;
    std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, TEasyFree> curl(curl_easy_init());
    std::unique_ptr<curl_slist, TSlistFree> headers(
        curl_slist_append(nullptr, "Content-Type: application/json; charset=utf-8"));
    if (!curl || !headers)
        return QStringLiteral("No se pudo preparar el envío al webhook.");
    const QByteArray address = QUrl(url.trimmed()).toEncoded();
    const QByteArray ca = QFile::encodeName(caFile);
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl.get(), CURLOPT_URL, address.constData());
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "https,http");
    // A redirect is not followed, so the alert goes only to the address UrlError accepted; a 302
    // ends up as an error at the status test.
    curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl.get(), CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca.isEmpty()) {
        curl_easy_setopt(curl.get(), CURLOPT_CAINFO, ca.constData());
        curl_easy_setopt(curl.get(), CURLOPT_CAPATH, "/etc/ssl/certs");
    }
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    // Setting the fields also makes the request a POST. libcurl doesn't copy them, so json must
    // live through the transfer, and the size is given so that it needn't look for a terminating
    // zero.
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, json.constData());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, long(json.size()));
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, Discard);
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, long(limits.Connect.count()));
    curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, errorText);
    TPerformEnd how = TPerformEnd::Done;
    const CURLcode result = PerformWithin(curl.get(), limits.Total, cancel, how);
    if (how == TPerformEnd::Cancelled)
        return QStringLiteral("Envío al webhook cancelado.");
    if (how == TPerformEnd::Late || result == CURLE_OPERATION_TIMEDOUT)
        return QStringLiteral("El receptor de avisos no respondió a tiempo: sin respuesta "
                              "completa en %1 s.")
            .arg(limits.Total.count());
    QString detail = QString::fromUtf8(errorText).trimmed();
    if (detail.isEmpty())
        detail = QString::fromUtf8(curl_easy_strerror(result));
    // CURLE_OK is the one code that leaves this switch; the others return their sentence.
    switch (result) {
    case CURLE_OK:
        break;
    case CURLE_PEER_FAILED_VERIFICATION:
        return QStringLiteral("El certificado del receptor de avisos no es válido: %1.")
            .arg(CertificateReason(detail, QLatin1String(MainKeys::AvisoCA)));
    case CURLE_COULDNT_CONNECT:
        return QStringLiteral("No se pudo conectar con el receptor de avisos: ") + detail;
    case CURLE_COULDNT_RESOLVE_HOST:
        return QStringLiteral("No se encontró el receptor de avisos: ") + detail;
    default:
        return QStringLiteral("No se pudo enviar el aviso al webhook: ") + detail;
    }
    // libcurl counts an HTTP error reply as a completed transfer, so the status has to be read
    // apart: 204 passes, 404 and 500 are reported.
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299)
        return QStringLiteral("El receptor de avisos respondió %1.").arg(status);
    return {};
}

} // namespace Webhook
