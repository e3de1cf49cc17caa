#include "ErrorLog.h"

#include <QFile>
#include <QSaveFile>

namespace {

// Keeps the newest whole reports that fit in limit bytes; a single report larger than that
// keeps its beginning, where the error text is.
QByteArray KeepNewest(QByteArray data, qint64 limit) {
    if (data.size() <= limit)
        return data;
    const QByteArray separator = ErrorLog::Separator;
    qsizetype cut = data.size() - limit;
    // Advance to the start of the next whole report at or after the cut.
    const qsizetype next = data.indexOf(separator, cut);
    if (next >= 0 && (next == 0 || data.at(next - 1) == '\n')) {
        cut = next;
        return data.mid(cut);
    }
    const qsizetype lastStart = data.lastIndexOf(separator);
    QByteArray last = lastStart >= 0 ? data.mid(lastStart) : data.right(limit);
    last.truncate(limit);
    return last;
}

bool WriteWhole(const QString &fileName, const QByteArray &data) {
    QSaveFile file(fileName);
    file.setDirectWriteFallback(true);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.commit();
}

QByteArray ReadExisting(const QString &fileName) {
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

bool ErrorLog::Append(const QString &fileName, const QString &report, qint64 limit) {
    QByteArray text = report.toUtf8();
    if (!text.endsWith('\n'))
        text += '\n';
    return WriteWhole(fileName, KeepNewest(ReadExisting(fileName) + text, limit));
}

bool ErrorLog::Trim(const QString &fileName, qint64 limit) {
    QFile file(fileName);
    if (!file.exists() || file.size() <= limit)
        return true;
    return WriteWhole(fileName, KeepNewest(ReadExisting(fileName), limit));
}
