#pragma once

#include "AppPaths.h"

#include <QStringList>

#include <cstdio>

// What the command line asks for. Options are long ("--…"); one-dash options are Qt's own
// (-platform, -style…) and "DEBUG" switches debug mode on, as they always did.
enum class TCommand {
    Run,
    Help,
    Version,
    Export,
    Configure,
    SmtpPassword,
    WebUser,
    Verify,
    MarkSeen,
    Player,
    Unknown
};

TCommand ParseCommand(int argc, char *argv[]);

// --help, --version, or an unknown option (said, exit 2). Returns the exit status.
int RunInfoCommand(TCommand command, const QStringList &arguments, std::FILE *out, std::FILE *err);

// --configurar <cabina> clave=valor …: a deck's settings without a window. Without pairs,
// prints the deck's keys as they stand. Exit 0 written, 2 refused (each error said).
// --clave-smtp: the mail server's password, one line read from standard input (not echoed at
// a terminal), kept in its owner-only file. Exit 0 kept, 1 not.
int RunSmtpPasswordCommand(const TAppPaths &paths, std::FILE *in, std::FILE *out, std::FILE *err);

int RunConfigureCommand(const QStringList &arguments, const TAppPaths &paths, std::FILE *out,
                        std::FILE *err);

// --usuario <nombre> escucha|admin: makes or replaces a web account, its password one line of
// standard input; --usuario <nombre> borrar removes it. Exit 0 done, 1 not, 2 refused.
int RunWebUserCommand(const QStringList &arguments, const TAppPaths &paths, std::FILE *in,
                      std::FILE *out, std::FILE *err);

// --verificar <carpeta o archivo> [--clave <pub>]: the seals checked (see VerifyPath); problems
// and a summary on out, progress on err. Exit 0 all holds, 4 something does not, 2 refused.
int RunVerifyCommand(const QStringList &arguments, const TAppPaths &paths, std::FILE *out,
                     std::FILE *err);

// --visto <estación>: the station's lost audio marked as seen, as the page's "Visto" does; a
// running program clears the warning at its next look. Exit 0 marked, 1 not written, 2 refused.
int RunMarkSeenCommand(const QStringList &arguments, const TAppPaths &paths, std::FILE *out,
                       std::FILE *err);
