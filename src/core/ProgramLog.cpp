#include "ProgramLog.h"

#include "FormatSettings.h"

#include <QDateTime>
#include <QFile>

namespace {
QString GLogFile;
}

void SetProgramLogFile(const QString &path) {
    GLogFile = path;
}

void LogLine(const QString &text) {
    const QString line =
        DateTimeToStr(DateTimeFromQt(QDateTime::currentDateTime())) + QStringLiteral("  ") + text;
    qWarning("%s", qPrintable(line));
    if (GLogFile.isEmpty())
        return;
    QFile file(GLogFile);
    if (file.open(QIODevice::Append | QIODevice::Text))
        file.write(line.toUtf8() + '\n');
}

void LogLines(const QStringList &lines) {
    for (const QString &line : lines)
        qWarning("%s", qPrintable(line));
    if (GLogFile.isEmpty())
        return;
    QFile file(GLogFile);
    if (file.open(QIODevice::Append | QIODevice::Text))
        file.write(lines.join('\n').toUtf8() + '\n');
}
