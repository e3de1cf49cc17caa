// Installs the fatal-signal handler the way the program does, then crashes, so that the tests
// can read the last report it leaves. Usage: crash_fixture REPORTFILE
#include "CrashHandler.h"

#include <QString>

#include <csignal>

int main(int argc, char *argv[]) {
    if (argc < 2)
        return 2;
    InstallFatalSignalHandler(QString::fromLocal8Bit(argv[1]), QStringLiteral("crash_fixture"));
    std::raise(SIGSEGV);
    return 0;
}
