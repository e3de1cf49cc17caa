/*
 * Keeps two plain-text logs, one of listening and one of flagged spans, as tab-separated lines
 * added at the end of a file. Both classes share the same three helpers: Field cleans a text,
 * Append writes one line, and Tail reads back a bounded piece from the end, so that a log that has
 * grown for years costs no more to read. Each object's FMutex covers just the file access; lines
 * are built before it is taken and parsed after it is released. A failed append goes to the
 * program's log and the caller is not told.
 */
#include "ActivityLog.h"

#include "ProgramLog.h"

#include <QFile>

namespace {

// Tabs and line breaks would break a line apart: none reaches the file.
QString Field(QString text) {
    for (QChar &c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = u' ';
    return text;
}

// True only when the whole line was accepted and flushed from Qt's buffer to the system.
bool Append(const QString &file, const QByteArray &line) {
    QFile out(file);
    if (!out.open(QIODevice::Append | QIODevice::WriteOnly))
        return false;
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return out.write(line) == line.size() && out.flush();
}

QByteArray Tail(const QString &file, qint64 bytes) {
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return {};
    const qint64 size = in.size();
    // With a 1000-byte file and bytes = 300, reading starts at 700 and the rest of the line found
    // there is dropped. A file that fits is read from its first line.
    if (size > bytes) {
        in.seek(size - bytes);
        in.readLine(); // a line cut at the front is not shown
    }
    return in.readAll();
}

} // namespace

QString TActivityLog::File(const QString &configFolder) {
    return configFolder + QStringLiteral("/web-actividad.log");
}

namespace {
std::mutex GLocalMutex;
QString GLocalFile;
} // namespace

void TActivityLog::SetLocalFile(const QString &file) {
    const std::lock_guard lock(GLocalMutex);
    GLocalFile = file;
}

void TActivityLog::AddLocal(const TEntry &entry) {
    QString file;
    {
        // The path is copied under the lock and the lock released before the disk is touched, so a
        // slow write does not hold up SetLocalFile.
        const std::lock_guard lock(GLocalMutex);
        file = GLocalFile;
    }
    if (!file.isEmpty())
        TActivityLog(file).Add(entry);
}

void TActivityLog::Add(const TEntry &e) {
    // The order of the columns is the file's format. Times carry their own offset from UTC, so a
    // line still reads right after a change of clock or zone. A "-" keeps the place of a value
    // that is not known, so later columns do not shift.
    const QStringList fields{
        e.When.toOffsetFromUtc(e.When.offsetFromUtc()).toString(Qt::ISODate),
        Field(e.User),
        Field(e.Address),
        e.Kind,
        Field(e.Station),
        e.From.isValid() ? e.From.toOffsetFromUtc(e.From.offsetFromUtc()).toString(Qt::ISODate)
                         : QStringLiteral("-"),
        e.From.isValid() ? QString::number(e.Seconds) : QStringLiteral("-"),
        e.Format,
        e.SentSeconds < 0 ? QStringLiteral("-") : QString::number(e.SentSeconds)};
    const std::lock_guard lock(FMutex);
    if (!Append(FFile, fields.join(u'\t').toUtf8() + '\n'))
        LogLine(QStringLiteral("No se pudo escribir el registro de actividad web %1").arg(FFile));
}

QStringList TActivityLog::Last(int count) const {
    QByteArray bytes;
    {
        const std::lock_guard lock(FMutex);
        // Allows 300 bytes a line: for 10 lines, the last 3000 bytes. Longer lines give fewer than
        // count.
        bytes = Tail(FFile, qint64(count) * 300);
    }
    QStringList lines = QString::fromUtf8(bytes).split(u'\n', Qt::SkipEmptyParts);
    if (lines.size() > count)
        lines = lines.mid(lines.size() - count);
    return lines;
}

void TSpanHistory::Add(const QString &station, const QDateTime &from, const QDateTime &to) {
    // UTC with milliseconds, the same format that Between parses.
    const QByteArray line = (Field(station) + u'\t' + from.toUTC().toString(Qt::ISODateWithMs) +
                             u'\t' + to.toUTC().toString(Qt::ISODateWithMs) + u'\n')
                                .toUtf8();
    const std::lock_guard lock(FMutex);
    if (!Append(FFile, line))
        LogLine(QStringLiteral("No se pudo escribir %1").arg(FFile));
}

QList<QPair<qint64, qint64>> TSpanHistory::Between(const QString &station, qint64 fromMs,
                                                   qint64 toMs) const {
    QByteArray bytes;
    {
        const std::lock_guard lock(FMutex);
        bytes = Tail(FFile, 4 << 20);
    }
    QList<QPair<qint64, qint64>> found;
    for (const QByteArray &line : bytes.split('\n')) {
        const QList<QByteArray> f = line.split('\t');
        // The empty piece after the last line break has one field and is skipped here, as is any
        // line without exactly three.
        if (f.size() != 3 || QString::fromUtf8(f[0]).compare(station, Qt::CaseInsensitive) != 0)
            continue;
        const QDateTime a = QDateTime::fromString(QString::fromLatin1(f[1]), Qt::ISODateWithMs);
        const QDateTime b = QDateTime::fromString(QString::fromLatin1(f[2]), Qt::ISODateWithMs);
        // Half-open overlap: for [1000, 2000) a span 500–1000 is left out and 1999–3000 is taken,
        // whole, not clipped to the range.
        if (a.isValid() && b.isValid() && a.toMSecsSinceEpoch() < toMs &&
            b.toMSecsSinceEpoch() > fromMs)
            found << qMakePair(a.toMSecsSinceEpoch(), b.toMSecsSinceEpoch());
    }
    return found;
}
