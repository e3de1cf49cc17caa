/*
 * Loads each mail of the maildir whole into a string, from which the other helpers pick headers
 * and body by plain text search. Nothing is cached, so a test sees new mail by calling Mails()
 * again.
 */
#pragma once

// The mails that the test SMTP server took (a maildir), for the tests that send them.

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

inline const QString kMaildir = QStringLiteral(SMTP_FIXTURE_DIR "/mbox/new");

inline QStringList Mails() {
    QStringList mails;
    QDir dir(kMaildir);
    // QDir::Time alone puts the newest first; Reversed makes the latest mail the last of the list.
    for (const QString &name : dir.entryList(QDir::Files, QDir::Time | QDir::Reversed)) {
        QFile f(dir.filePath(name));
        if (f.open(QIODevice::ReadOnly))
            mails << QString::fromUtf8(f.readAll());
    }
    return mails;
}

inline void ClearMails() {
    QDir dir(kMaildir);
    for (const QString &name : dir.entryList(QDir::Files))
        dir.remove(name);
}

inline QString Header(const QString &mail, const QString &name) {
    for (const QString &line : mail.split('\n')) {
        // The blank line ends the headers, so a body line that looks like one is not matched.
        if (line.trimmed().isEmpty())
            break;
        if (line.startsWith(name + ": "))
            return line.mid(name.size() + 2).trimmed();
    }
    return {};
}

// A header's text, an RFC 2047 word ("=?UTF-8?B?...?=") decoded.
inline QString DecodedHeader(const QString &mail, const QString &name) {
    const QString value = Header(mail, name);
    if (!value.startsWith("=?UTF-8?B?") || !value.endsWith("?="))
        return value;
    // The prefix takes 10 characters and the "?=" 2: of the 20 in "=?UTF-8?B?SG9sYQ==?=", mid(10,
    // 8) leaves "SG9sYQ==", which gives "Hola".
    return QString::fromUtf8(QByteArray::fromBase64(value.mid(10, value.size() - 12).toLatin1()));
}

// The body's lines, quoted-printable decoded.
inline QStringList Body(const QString &mail) {
    const qsizetype start = mail.indexOf("\n\n");
    QByteArray raw = mail.mid(start + 2).toUtf8();
    // Line ends are unified first, so that a soft break written "=\r\n" is joined too.
    raw.replace("\r\n", "\n").replace("=\n", "");
    QByteArray out;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (raw[i] == '=' && i + 2 < raw.size()) {
            // Bytes are gathered before the UTF-8 decoding because one letter may span two
            // escapes: "=C3=B3" is a single "ó".
            out += char(raw.mid(i + 1, 2).toInt(nullptr, 16));
            i += 2;
        } else {
            out += raw[i];
        }
    }
    QStringList lines = QString::fromUtf8(out).split('\n');
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}
