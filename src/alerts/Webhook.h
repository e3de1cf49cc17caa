#pragma once

#include "SmtpClient.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <atomic>

// Alerts POSTed as JSON to an address (a chat's incoming webhook, a monitoring system). Every
// field in Spanish, and "text" with the mail's subject and first line, the shape chat services
// show as it is.
namespace Webhook {

// What is wrong with the address, in the operator's words; empty when it can be used: https://
// anywhere, or http:// on this machine (127.0.0.1) only.
QString UrlError(const QString &url);

// {"equipo", "evento", "estacion", "texto", "hora" (ISO 8601 with offset), "text"}.
QByteArray AlertJson(const QString &host, const QString &event, const QString &station,
                     const QString &subject, const QStringList &body, const QDateTime &when);

// One POST, within limits and cancelled at once as a mail is: the certificate and its name
// always verified (against the system's authorities and caFile's). Blocking: off the
// user-interface thread. Returns what went wrong, in Spanish, or empty when the receiver
// answered with a 2xx status.
QString Post(const QString &url, const QByteArray &json, const QString &caFile,
             const TSmtpLimits &limits = {}, const std::atomic<bool> *cancel = nullptr);

} // namespace Webhook
