/*
 * Checks mail addresses and server names, words the Spanish alert texts and assembles a complete
 * mail message as bytes. ParseAddressList turns typed text into addresses, the body functions each
 * give a list of lines, and BuildMessage joins both with the headers. Header text and body lines
 * are encoded separately, so accents survive in either. Nothing is sent from here and no state is
 * kept between calls; apart from the host name and the random message identifier, results depend
 * on the arguments.
 */
#include "AlertMail.h"

#include "FormatSettings.h"

#include <QLocale>
#include <QRegularExpression>
#include <QSysInfo>
#include <QUuid>

namespace AlertMail {

namespace {

// Unicode's line and paragraph separators are not in the control category, so they are tested by
// value.
bool HasControl(const QString &text) {
    for (QChar c : text)
        if (c.category() == QChar::Other_Control || c == QChar(0x2028) || c == QChar(0x2029))
            return true;
    return false;
}

// RFC 2047 encoded word when the text is not plain ASCII.
QByteArray HeaderText(const QString &text) {
    // Control characters fail this test as well as accents, so a line break in the text ends up
    // inside the base64 and can't start a new header. "ñ" becomes =?UTF-8?B?w7E=?=.
    bool ascii = true;
    for (QChar c : text)
        ascii = ascii && c.unicode() >= 0x20 && c.unicode() < 0x7f;
    if (ascii)
        return text.toLatin1();
    return "=?UTF-8?B?" + text.toUtf8().toBase64() + "?=";
}

QByteArray Mailbox(const TAddress &a) {
    if (a.Name.isEmpty())
        return a.Address.toLatin1();
    QString name = a.Name;
    // Backslashes are doubled first; the other way round, those put before the quotes would be
    // doubled too.
    name.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
    // Encodes the name as given, not the escaped copy: backslash escapes belong only to the quoted
    // form.
    const QByteArray encoded = HeaderText(a.Name);
    const QByteArray shown = encoded.startsWith("=?") ? encoded : '"' + name.toLatin1() + '"';
    return shown + " <" + a.Address.toLatin1() + '>';
}

// Works on UTF-8 bytes, so "á" becomes =C3=A1. Line breaks inside the text are encoded as well,
// which makes the soft ones added here the only real breaks in the output.
QByteArray QuotedPrintable(const QString &line) {
    QByteArray out;
    int column = 0;
    const QByteArray bytes = line.toUtf8();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        QByteArray piece;
        const bool last = i == bytes.size() - 1;
        // A space at the end of the line is written as =20, because mail systems may strip
        // trailing blanks.
        if ((c >= 33 && c <= 126 && c != '=') || (c == ' ' && !last))
            piece = QByteArray(1, char(c));
        else
            piece = '=' + QByteArray::number(c, 16).toUpper().rightJustified(2, '0');
        // 75 characters plus the closing "=" make the 76 that quoted-printable allows. Pieces are
        // added whole, so an escape such as =C3 is never cut in two.
        if (column + piece.size() > 75) { // soft line break
            out += "=\r\n";
            column = 0;
        }
        out += piece;
        column += int(piece.size());
    }
    return out;
}

} // namespace

// The control check is needed beside the pattern, since "$" also matches just before a final line
// break. Accepted addresses are pure ASCII, so toLatin1 loses nothing from them later.
bool IsAddress(const QString &address) {
    static const QRegularExpression pattern(QStringLiteral(
        "^[A-Za-z0-9.!#$%&'*+/=?^_`{|}~-]+@[A-Za-z0-9](?:[A-Za-z0-9.-]*[A-Za-z0-9])?$"));
    return !HasControl(address) && pattern.match(address).hasMatch();
}

// Takes dot-separated labels that neither begin nor end with a hyphen, with an optional final dot,
// or an IP address in square brackets.
bool IsServerName(const QString &server) {
    static const QRegularExpression host(
        QStringLiteral("^(?:[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?)(?:\\.[A-Za-z0-9](?:[A-Za-z0-"
                       "9-]*[A-Za-z0-9])?)*\\.?$|^\\[[0-9A-Fa-f:.]+\\]$"));
    return !server.isEmpty() && server.size() <= 253 && host.match(server).hasMatch();
}

// Stops at the first bad entry and returns false with error set; addresses then still holds the
// entries before it, so callers should go by the return value. On success error is left untouched.
bool ParseAddressList(const QString &text, QList<TAddress> &addresses, QString &error) {
    addresses.clear();
    // Split at commas outside quotes and angle brackets.
    QStringList parts;
    QString current;
    bool quoted = false;
    int angle = 0;
    for (QChar c : text) {
        // Quotes switch off both the comma and the brackets: "Cabina, Norte" <A>, B gives two
        // parts, not three. A stray ">" is ignored, so the depth never goes below zero.
        if (c == u'"')
            quoted = !quoted;
        else if (c == u'<' && !quoted)
            ++angle;
        else if (c == u'>' && !quoted && angle > 0)
            --angle;
        if (c == u',' && !quoted && angle == 0) {
            parts << current;
            current.clear();
        } else {
            current += c;
        }
    }
    // The last part has no comma after it. Empty parts are skipped below, so a trailing comma does
    // no harm, while text made only of commas ends in the error for no address.
    parts << current;
    for (const QString &raw : parts) {
        const QString part = raw.trimmed();
        if (part.isEmpty())
            continue;
        TAddress a;
        // The last "<" is used, so one inside a quoted name stays part of the name.
        const qsizetype open = part.lastIndexOf(u'<');
        if (open >= 0 && part.endsWith(u'>')) {
            a.Address = part.mid(open + 1, part.size() - open - 2).trimmed();
            a.Name = part.left(open).trimmed();
            if (a.Name.size() >= 2 && a.Name.startsWith(u'"') && a.Name.endsWith(u'"'))
                a.Name = a.Name.mid(1, a.Name.size() - 2);
        } else {
            a.Address = part;
        }
        if (HasControl(a.Name) || !IsAddress(a.Address)) {
            // The message quotes at most 80 characters of the entry, with control characters shown
            // as "?" so that it stays on one line.
            error = QStringLiteral("\"%1\" no es una dirección de correo válida.")
                        .arg(part.left(80).replace(QRegularExpression("[\\x00-\\x1f\\x7f]"), "?"));
            return false;
        }
        addresses << a;
    }
    if (addresses.isEmpty()) {
        error = QStringLiteral("No hay ninguna dirección de correo destino.");
        return false;
    }
    return true;
}

// The empty strings become blank lines in the mail, as BuildMessage ends every entry with a line
// break.
QStringList AlertBody(std::int64_t freeMB, const QDateTime &now) {
    return {QStringLiteral("Este es un mensaje automático generado por Orvane Guardavoz."),
            QString(),
            QStringLiteral("El disco duro está por llenarse, solo quedan %1 megabytes libres.")
                .arg(freeMB),
            QString(),
            QStringLiteral("Fecha y hora del mensaje: ") + DateTimeToStr(DateTimeFromQt(now))};
}

QStringList TestBody(const QDateTime &now) {
    return {QStringLiteral("Este es un mensaje de prueba generado por Orvane Guardavoz."),
            QString(),
            QStringLiteral("Fecha y hora del mensaje: ") + DateTimeToStr(DateTimeFromQt(now))};
}

QStringList SilenceBody(const QString &station, const QDateTime &since, int thresholdDb) {
    return {QStringLiteral("Silencio en %1.").arg(station),
            QStringLiteral("El silencio empezó el %1 a las %2.")
                .arg(since.toString(QStringLiteral("dd/MM/yyyy")),
                     since.toString(QStringLiteral("HH:mm:ss"))),
            QStringLiteral("Umbral: %1 dBFS.").arg(thresholdDb),
            QStringLiteral("Equipo: %1.").arg(QSysInfo::machineHostName())};
}

// The end is worked out from the start plus the length and shown without a date. 125,400 ms is cut
// to 125 s and reads as 2 min 5 s.
QStringList SoundBackBody(const QString &station, const QDateTime &since, qint64 lengthMs) {
    const qint64 seconds = lengthMs / 1000;
    return {
        QStringLiteral("Volvió el audio en %1.").arg(station),
        QStringLiteral("El silencio empezó el %1 a las %2, terminó a las %3 y duró %4 min %5 s.")
            .arg(since.toString(QStringLiteral("dd/MM/yyyy")),
                 since.toString(QStringLiteral("HH:mm:ss")),
                 since.addMSecs(lengthMs).toString(QStringLiteral("HH:mm:ss")))
            .arg(seconds / 60)
            .arg(seconds % 60),
        QStringLiteral("Equipo: %1.").arg(QSysInfo::machineHostName())};
}

QStringList TroubleBody(const QString &station, const QString &problem, const QDateTime &now) {
    return {QStringLiteral("%1 no se está grabando desde hace un minuto.").arg(station),
            QStringLiteral("Problema: %1").arg(problem),
            QStringLiteral("Fecha y hora del mensaje: %1")
                .arg(now.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"))),
            QStringLiteral("Equipo: %1.").arg(QSysInfo::machineHostName())};
}

QStringList RecoveredBody(const QString &station, const QDateTime &now) {
    return {QStringLiteral("%1 se graba de nuevo desde las %2.")
                .arg(station, now.toString(QStringLiteral("HH:mm:ss"))),
            QStringLiteral("Equipo: %1.").arg(QSysInfo::machineHostName())};
}

// The loss is given in seconds to one decimal, so 2500 ms reads as 2.5.
QStringList LostAudioBody(const QString &station, qint64 lostMs, const QDateTime &now) {
    return {QStringLiteral("Se perdieron %1 s de audio de %2 porque el disco no alcanzó a "
                           "escribir (aviso de las %3).")
                .arg(double(lostMs) / 1000.0, 0, 'f', 1)
                .arg(station, now.toString(QStringLiteral("HH:mm:ss"))),
            QStringLiteral("La grabación tiene silencio en su lugar; lo que sigue está a su "
                           "hora."),
            QStringLiteral("Revise el disco de grabación."),
            QStringLiteral("Equipo: %1.").arg(QSysInfo::machineHostName())};
}

QStringList ClockAheadBody(const QDateTime &newest, const QDateTime &now) {
    const QString format = QStringLiteral("dd/MM/yyyy HH:mm:ss");
    return {
        QStringLiteral("La hora del sistema es %1, pero la grabación más reciente es del %2.")
            .arg(now.toString(format), newest.toString(format)),
        QStringLiteral("Si el reloj del equipo está adelantado, corríjalo: mientras tanto no se "
                       "borran las grabaciones de los días más recientes."),
        QStringLiteral("Equipo: %1.").arg(QSysInfo::machineHostName())};
}

// Names the machine so that mails from several can be told apart; without a host name the plain
// subject is used.
QString HostSubject() {
    const QString host = QSysInfo::machineHostName();
    return host.isEmpty() ? Subject : Subject + QStringLiteral(" (") + host + u')';
}

// from goes into the headers without encoding, so it must be a bare address of the kind IsAddress
// accepts. The subject may be any text.
QByteArray BuildMessage(const QString &from, const QList<TAddress> &to, const QString &subject,
                        const QStringList &body, const QDateTime &now) {
    QByteArray m;
    const QByteArray sender = from.toLatin1();
    m += "From: " + sender + "\r\n";
    m += "Sender: " + sender + "\r\n";
    QList<QByteArray> recipients;
    for (const TAddress &a : to)
        recipients << Mailbox(a);
    // The space after each line break marks the next recipient as a continuation of the same
    // header.
    m += "To: " + recipients.join(",\r\n ") + "\r\n";
    m += "Subject: " + HeaderText(subject) + "\r\n";
    // The C locale gives English day and month names, which mail dates require whatever the
    // system's language.
    m += "Date: " +
         QLocale::c().toString(now, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss ")).toLatin1();
    // The sign is written apart and the rest taken from the absolute value: -12,600 s is -210 min
    // and gives -0330.
    const int offset = now.offsetFromUtc() / 60;
    m += QStringLiteral("%1%2%3")
             .arg(offset < 0 ? QStringLiteral("-") : QStringLiteral("+"))
             .arg(std::abs(offset) / 60, 2, 10, QChar(u'0'))
             .arg(std::abs(offset) % 60, 2, 10, QChar(u'0'))
             .toLatin1() +
         "\r\n";
    const QString domain = from.mid(from.indexOf(u'@') + 1);
    m += "Message-ID: <" + QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1() + '@' +
         domain.toLatin1() + ">\r\n";
    m += "MIME-Version: 1.0\r\n";
    m += "Content-Type: text/plain; charset=UTF-8\r\n";
    m += "Content-Transfer-Encoding: quoted-printable\r\n";
    // The empty line ends the headers; without it the body would be read as more of them.
    m += "\r\n";
    for (const QString &line : body)
        m += QuotedPrintable(line) + "\r\n";
    return m;
}

} // namespace AlertMail
