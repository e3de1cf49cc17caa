/*
 * Makes one blocking HTTPS request per call through libcurl and returns the outcome by value. The
 * caller fills in a THttpsRequest, Https turns it into options on a fresh curl handle, and two
 * callbacks fill the THttpsReply while curl_easy_perform runs. No connection or cookie carries
 * over from one call to the next. An HTTP error such as 404 is still an answer: it shows in
 * Status, and Error stays empty.
 */
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <curl/curl.h>

#include <functional>
#include <memory>

// A real HTTPS client for the web tests (libcurl), trusting only the server's own certificate.
struct THttpsReply {
    long Status = 0;
    QByteArray Body;
    QHash<QByteArray, QByteArray> Headers; // names in lower case
    QString Error;                         // curl's, when no answer came
};

struct THttpsRequest {
    QString Method = "GET";
    QString Url;
    QString CaFile;
    QByteArray Cookie; // "gv_sesion=…"
    QString User, Password;
    QByteArray Body;           // form-encoded
    QByteArray Range;          // "0-99"
    QString From;              // source address ("127.0.0.3")
    QList<QByteArray> Headers; // "Name: value", sent as they are
    long MaxSeconds = 30;
    // Called with each piece of a body as it arrives; returning false ends the transfer.
    std::function<bool(const char *, size_t)> OnData;
};

inline THttpsReply Https(const THttpsRequest &r) {
    THttpsReply reply;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    const QByteArray url = r.Url.toUtf8(), ca = r.CaFile.toUtf8(), method = r.Method.toUtf8();
    const QByteArray user = r.User.toUtf8(), password = r.Password.toUtf8(), from = r.From.toUtf8();
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.constData());
    curl_easy_setopt(curl.get(), CURLOPT_CAINFO, ca.constData());
    curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, method.constData());
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, r.MaxSeconds);
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    // Keeps curl from collapsing dot segments, so "/a/../b" reaches the server as written.
    curl_easy_setopt(curl.get(), CURLOPT_PATH_AS_IS, 1L);
    if (!r.Cookie.isEmpty())
        curl_easy_setopt(curl.get(), CURLOPT_COOKIE, r.Cookie.constData());
    if (!r.User.isEmpty()) {
        curl_easy_setopt(curl.get(), CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
        curl_easy_setopt(curl.get(), CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(curl.get(), CURLOPT_PASSWORD, password.constData());
    }
    // CURLOPT_CUSTOMREQUEST changes only the verb, so a POST with an empty body must come through
    // here too, to be sent as a POST of length 0. curl keeps the pointer without copying the body,
    // and the explicit size lets it hold zero bytes.
    if (!r.Body.isEmpty() || r.Method == "POST") {
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, r.Body.constData());
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, long(r.Body.size()));
    }
    if (!r.Range.isEmpty())
        curl_easy_setopt(curl.get(), CURLOPT_RANGE, r.Range.constData());
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr,
                                                                        curl_slist_free_all);
    // The append returns the list's head, which is often the pointer passed in; releasing it first
    // keeps reset from freeing a list still in use.
    for (const QByteArray &header : r.Headers)
        headers.reset(curl_slist_append(headers.release(), header.constData()));
    if (headers)
        curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    if (!r.From.isEmpty())
        curl_easy_setopt(curl.get(), CURLOPT_INTERFACE, from.constData());
    struct TSink {
        THttpsReply *Reply;
        const THttpsRequest *Request;
    } sink{&reply, &r};
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &sink);
    // The unary plus makes the lambda a plain function pointer, which the variadic
    // curl_easy_setopt needs.
    curl_easy_setopt(
        curl.get(), CURLOPT_WRITEFUNCTION,
        +[](char *data, size_t, size_t n, void *context) -> size_t {
            auto *s = static_cast<TSink *>(context);
            // With OnData set, Body stays empty. Returning 0 for a non-empty piece makes curl stop
            // with CURLE_WRITE_ERROR.
            if (s->Request->OnData)
                return s->Request->OnData(data, n) ? n : 0;
            s->Reply->Body.append(data, qsizetype(n));
            return n;
        });
    curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &reply);
    curl_easy_setopt(
        curl.get(), CURLOPT_HEADERFUNCTION,
        +[](char *data, size_t, size_t n, void *context) -> size_t {
            const QByteArray line = QByteArray(data, qsizetype(n)).trimmed();
            const qsizetype colon = line.indexOf(':');
            // Skips the status line and the closing blank line, which have no colon. A repeated
            // name keeps its last value only.
            if (colon > 0)
                static_cast<THttpsReply *>(context)->Headers.insert(line.left(colon).toLower(),
                                                                    line.mid(colon + 1).trimmed());
            return n;
        });
    const CURLcode code = curl_easy_perform(curl.get());
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &reply.Status);
    // A write error means OnData ended the transfer, so it is not reported as a failure.
    if (code != CURLE_OK && code != CURLE_WRITE_ERROR)
        reply.Error = QString::fromUtf8(curl_easy_strerror(code));
    return reply;
}
