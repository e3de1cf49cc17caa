#pragma once

#include <QStringList>

// Debug mode, decided once at start: a tracer (a debugger) is attached to the process, or one
// of the command-line arguments reads "DEBUG" in any letter case.
bool DebugMode();
void InitDebugMode(const QStringList &arguments);

// Pure parts, for the start-up step and its tests.
bool TracerAttached(const QString &procStatusText);
bool DebugArgument(const QStringList &arguments);
