#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

// The alert and test mails: their texts, the checks on every address and server name that comes
// from the settings, and the message itself as it goes over SMTP.
namespace AlertMail {

inline const QString Subject = QStringLiteral("Mensaje de Orvane Guardavoz.");
// The subject with the machine's name after it, so that a station with several loggers knows
// which one wrote.
QString HostSubject();

struct TAddress {
    QString Name;    // display name, may be empty
    QString Address; // local@domain
};

// "a@b.c, Juan Pérez <j@x.y>, \"Radio, S.A.\" <r@z.w>" → the addresses; false with a message
// naming the bad entry when one is not an address or holds a control character.
bool ParseAddressList(const QString &text, QList<TAddress> &addresses, QString &error);
bool IsAddress(const QString &address);
// A host name, IPv4 address or bracketed IPv6 address, nothing else.
bool IsServerName(const QString &server);

// The five lines of the alert and the three of the test mail.
QStringList AlertBody(std::int64_t freeMB, const QDateTime &now);
QStringList TestBody(const QDateTime &now);

// The whole message: headers (From, Sender, To, Subject, Date, Message-ID, MIME) and the body
// in UTF-8, quoted-printable, CRLF line ends.
// The dead-air mails' bodies: the station, when the silence began (its first silent moment on
// the air), the threshold; and when sound came back, the silence's length.
QStringList SilenceBody(const QString &station, const QDateTime &since, int thresholdDb);
QStringList SoundBackBody(const QString &station, const QDateTime &since, qint64 lengthMs);
// A deck that has not been able to record for a minute, with its problem; and its recovery.
QStringList TroubleBody(const QString &station, const QString &problem, const QDateTime &now);
QStringList RecoveredBody(const QString &station, const QDateTime &now);
// Audio that a slow disk made a deck lose (silence stands in its place).
QStringList LostAudioBody(const QString &station, qint64 lostMs, const QDateTime &now);
// The system's clock is more than a day past the newest recording of a deck.
QStringList ClockAheadBody(const QDateTime &newest, const QDateTime &now);

QByteArray BuildMessage(const QString &from, const QList<TAddress> &to, const QString &subject,
                        const QStringList &body, const QDateTime &now);

} // namespace AlertMail
