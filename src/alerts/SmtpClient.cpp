#include "SmtpClient.h"

#include <curl/curl.h>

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

struct TUpload {
    const QByteArray *Data;
    qsizetype At = 0;
};

size_t ReadBody(char *buffer, size_t size, size_t count, void *user) {
    auto *upload = static_cast<TUpload *>(user);
    const size_t room = size * count;
    const size_t left = size_t(upload->Data->size() - upload->At);
    const size_t n = std::min(room, left);
    std::memcpy(buffer, upload->Data->constData() + upload->At, n);
    upload->At += qsizetype(n);
    return n;
}

} // namespace

QString SendSmtp(const QString &server, int port, const QString &from,
                 const QStringList &recipients, const QByteArray &message,
                 const TSmtpLimits &limits) {
    static std::once_flag init;
    std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    std::unique_ptr<CURL, TEasyFree> curl(curl_easy_init());
    if (!curl)
        return QStringLiteral("No se pudo preparar el envío de correo.");
    std::unique_ptr<curl_slist, TSlistFree> rcpt;
    for (const QString &r : recipients) {
        curl_slist *grown = curl_slist_append(rcpt.get(), ('<' + r.toLatin1() + '>').constData());
        if (!grown)
            return QStringLiteral("Sin memoria.");
        rcpt.release();
        rcpt.reset(grown);
    }
    // The port is a 16-bit number, as the settings have always been read.
    const QByteArray url =
        "smtp://" + server.toLatin1() + ':' + QByteArray::number(quint16(port)) + '/';
    const QByteArray mailFrom = '<' + from.toLatin1() + '>';
    TUpload upload{&message};
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.constData());
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "smtp");
    curl_easy_setopt(curl.get(), CURLOPT_MAIL_FROM, mailFrom.constData());
    curl_easy_setopt(curl.get(), CURLOPT_MAIL_RCPT, rcpt.get());
    curl_easy_setopt(curl.get(), CURLOPT_READFUNCTION, ReadBody);
    curl_easy_setopt(curl.get(), CURLOPT_READDATA, &upload);
    curl_easy_setopt(curl.get(), CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, long(limits.Connect.count()));
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, long(limits.Total.count()));
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, errorText);
    const CURLcode result = curl_easy_perform(curl.get());
    if (result == CURLE_OK)
        return {};
    const QString detail = QString::fromUtf8(errorText).trimmed();
    return detail.isEmpty() ? QString::fromUtf8(curl_easy_strerror(result)) : detail;
}
