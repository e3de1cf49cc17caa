#include "ProgramLog.h"

#include "FormatSettings.h"

#include <QDateTime>
#include <QFile>

#include <mutex>

namespace {

QString GLogFile;
// The log stays under a megabyte with one older copy beside it.
constexpr qint64 kLogLimit = 1000 * 1000;

void Append(const QByteArray &text) {
    // The web server's threads log too: one line is never cut by another, nor the rotation.
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    if (GLogFile.isEmpty())
        return;
    QFile file(GLogFile);
    if (file.size() + text.size() > kLogLimit && file.exists()) {
        const QString older = GLogFile + QStringLiteral(".1");
        QFile::remove(older);
        QFile::rename(GLogFile, older);
    }
    if (file.open(QIODevice::Append | QIODevice::Text))
        file.write(text);
}

} // namespace

void SetProgramLogFile(const QString &path) {
    GLogFile = path;
}

void LogLine(const QString &text) {
    const QString line =
        DateTimeToStr(DateTimeFromQt(QDateTime::currentDateTime())) + QStringLiteral("  ") + text;
    qWarning("%s", qPrintable(line));
    Append(line.toUtf8() + '\n');
}

void LogLines(const QStringList &lines) {
    for (const QString &line : lines)
        qWarning("%s", qPrintable(line));
    Append(lines.join('\n').toUtf8() + '\n');
}
