#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>

// One SMTP exchange (RFC 5321, no authentication or encryption): connect, send one message to
// its recipients, disconnect. Blocking: run it off the user-interface thread.
struct TSmtpLimits {
    std::chrono::seconds Connect{15};
    std::chrono::seconds Total{60};
};

// Returns what went wrong, in Spanish with the client's detail, or an empty text when the server
// took the message. The whole exchange ends within limits.Total whatever the server does, and
// within a tenth of a second or so once *cancel is set. server, from and recipients must have
// passed the checks of AlertMail.
QString SendSmtp(const QString &server, int port, const QString &from,
                 const QStringList &recipients, const QByteArray &message,
                 const TSmtpLimits &limits = {}, const std::atomic<bool> *cancel = nullptr);
