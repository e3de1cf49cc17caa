#pragma once

#include <QString>
#include <QStringList>

// The program's diagnostic log (the executable's name + ".log"): one dated line per event that
// an engineer may want to read later, and what the operator did. Kept under a megabyte: the
// older part moves to ".log.1". Any thread (the file is set once, at start).
void SetProgramLogFile(const QString &path);
void LogLine(const QString &text);
// Appends the lines as they are, without a date; the file is made when missing.
void LogLines(const QStringList &lines);
