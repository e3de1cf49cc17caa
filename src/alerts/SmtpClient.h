#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>

// One SMTP exchange (RFC 5321): connect, in the clear, with STARTTLS or over TLS from the first
// byte, log in when an account is given, send one message to its recipients, disconnect.
// Blocking: run it off the user-interface thread.
struct TSmtpLimits {
    std::chrono::seconds Connect{15};
    std::chrono::seconds Total{60};
};

// Returns what went wrong, in Spanish with the client's detail, or an empty text when the server
// took the message. The whole exchange ends within limits.Total whatever the server does, and
// within a tenth of a second or so once *cancel is set. server, from and recipients must have
// passed the checks of AlertMail.
// How the server is reached. Its certificate and name are always verified, against the
// system's authorities and those of CaFile; with STARTTLS a server that does not offer it gets
// nothing in the clear.
struct TSmtpAccount {
    enum class TSecurity { None, StartTls, Ssl };
    TSecurity Security = TSecurity::None;
    QString User;        // empty: no login
    QByteArray Password; // never logged nor shown
    QString CaFile;      // PEM; empty: the system's authorities only

    // "NINGUNA", "STARTTLS", "SSL"; anything else (an absent key) is None.
    static TSecurity SecurityFromText(const QString &text);
    static QString SecurityText(TSecurity security);
    // The usual port of each: 25, 587, 465.
    static int UsualPort(TSecurity security);
};

// Why a certificate was refused, in the operator's words, from the TLS library's text; caKey:
// the setting that names more authorities for that peer ("SMTPCA", "AVISOCA").
QString CertificateReason(const QString &detail, const QString &caKey);

QString SendSmtp(const QString &server, int port, const QString &from,
                 const QStringList &recipients, const QByteArray &message,
                 const TSmtpLimits &limits = {}, const std::atomic<bool> *cancel = nullptr,
                 const TSmtpAccount &account = {});
