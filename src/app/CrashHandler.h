#pragma once

#include <QString>

// On a fatal signal (segmentation fault, bus error, illegal instruction, arithmetic fault,
// abort) appends a last report with a backtrace to the error reports file, then lets the
// signal end the process as it would have. Installed once at start, on the main thread.
void InstallFatalSignalHandler(const QString &reportFile, const QString &programDescription);
