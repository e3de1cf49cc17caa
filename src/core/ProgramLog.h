#pragma once

#include <QString>

// The program's diagnostic log (the executable's name + ".log"): one dated line per event that
// an engineer may want to read later. Called on the user-interface thread.
void SetProgramLogFile(const QString &path);
void LogLine(const QString &text);
