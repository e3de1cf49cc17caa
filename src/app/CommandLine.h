#pragma once

#include "AppPaths.h"

#include <QStringList>

#include <cstdio>

// What the command line asks for. Options are long ("--…"); one-dash options are Qt's own
// (-platform, -style…) and "DEBUG" switches debug mode on, as they always did.
enum class TCommand { Run, Help, Version, Export, Configure, Unknown };

TCommand ParseCommand(int argc, char *argv[]);

// --help, --version, or an unknown option (said, exit 2). Returns the exit status.
int RunInfoCommand(TCommand command, const QStringList &arguments, std::FILE *out, std::FILE *err);

// --configurar <cabina> clave=valor …: a deck's settings without a window. Without pairs,
// prints the deck's keys as they stand. Exit 0 written, 2 refused (each error said).
int RunConfigureCommand(const QStringList &arguments, const TAppPaths &paths, std::FILE *out,
                        std::FILE *err);
