#include "CrashHandler.h"

#include "ErrorLog.h"

#include <QFile>

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>

namespace {

// Everything the handler needs is prepared before any signal can arrive: inside the handler
// only async-signal-safe calls are allowed (no allocation, no Qt, no stdio).
char GReportPath[4096];
char GProgram[512];
constexpr int kMaxFrames = 64;
char GAltStack[64 * 1024];

void WriteText(int fd, const char *text) {
    size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = ::write(fd, text, left);
        if (n <= 0)
            return;
        text += n;
        left -= size_t(n);
    }
}

// Decimal digits of a non-negative number, into buf.
const char *Digits(long long value, char *buf, size_t size, int width = 0) {
    char *p = buf + size - 1;
    *p = '\0';
    int written = 0;
    do {
        *--p = char('0' + value % 10);
        value /= 10;
        ++written;
    } while ((value > 0 || written < width) && p > buf);
    return p;
}

// UTC, without localtime_r (not async-signal-safe): yyyy-mm-dd hh:mm:ss UTC.
void WriteTimestamp(int fd) {
    const long long t = ::time(nullptr);
    long long days = t / 86400;
    const long long secs = t % 86400;
    // Civil date from days since 1970-01-01 (Howard Hinnant's algorithm).
    days += 719468;
    const long long era = days / 146097;
    const long long doe = days - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long d = doy - (153 * mp + 2) / 5 + 1;
    const long long m = mp < 10 ? mp + 3 : mp - 9;
    const long long y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    char buf[32];
    WriteText(fd, Digits(y, buf, sizeof buf, 4));
    WriteText(fd, "-");
    WriteText(fd, Digits(m, buf, sizeof buf, 2));
    WriteText(fd, "-");
    WriteText(fd, Digits(d, buf, sizeof buf, 2));
    WriteText(fd, " ");
    WriteText(fd, Digits(secs / 3600, buf, sizeof buf, 2));
    WriteText(fd, ":");
    WriteText(fd, Digits(secs / 60 % 60, buf, sizeof buf, 2));
    WriteText(fd, ":");
    WriteText(fd, Digits(secs % 60, buf, sizeof buf, 2));
    WriteText(fd, " UTC\n");
}

const char *SignalName(int sig) {
    switch (sig) {
    case SIGSEGV:
        return "SIGSEGV (violación de segmento)";
    case SIGBUS:
        return "SIGBUS (error de bus)";
    case SIGILL:
        return "SIGILL (instrucción ilegal)";
    case SIGFPE:
        return "SIGFPE (error aritmético)";
    case SIGABRT:
        return "SIGABRT (programa abortado)";
    default:
        return "señal";
    }
}

void OnFatalSignal(int sig) {
    const int fd = ::open(GReportPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        char buf[32];
        WriteText(fd, ErrorLog::Separator);
        WriteText(fd, "Informe de error fatal\nFecha: ");
        WriteTimestamp(fd);
        WriteText(fd, "Programa: ");
        WriteText(fd, GProgram);
        WriteText(fd, "\nProceso: ");
        WriteText(fd, Digits(::getpid(), buf, sizeof buf));
        WriteText(fd, "\nError: ");
        WriteText(fd, SignalName(sig));
        WriteText(fd, " ");
        WriteText(fd, Digits(sig, buf, sizeof buf));
        WriteText(fd, "\nPila de llamadas:\n");
        void *frames[kMaxFrames];
        const int count = ::backtrace(frames, kMaxFrames);
        ::backtrace_symbols_fd(frames, count, fd);
        WriteText(fd, "\n");
        ::close(fd);
    }
    // SA_RESETHAND put the default action back: raising again ends the process as the signal
    // would have (with a core file where the system keeps them).
    ::raise(sig);
}

void CopyInto(char *target, size_t size, const QByteArray &text) {
    const size_t n = std::min(size - 1, size_t(text.size()));
    std::memcpy(target, text.constData(), n);
    target[n] = '\0';
}

} // namespace

void InstallFatalSignalHandler(const QString &reportFile, const QString &programDescription) {
    CopyInto(GReportPath, sizeof GReportPath, QFile::encodeName(reportFile));
    CopyInto(GProgram, sizeof GProgram, programDescription.toUtf8());

    // The first backtrace() loads the unwinder; doing it now keeps that out of the handler.
    void *warmUp[2];
    ::backtrace(warmUp, 2);

    // A stack overflow leaves no stack for the handler: give it one of its own.
    stack_t stack{};
    stack.ss_sp = GAltStack;
    stack.ss_size = sizeof GAltStack;
    ::sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_handler = OnFatalSignal;
    action.sa_flags = SA_RESETHAND | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT})
        ::sigaction(sig, &action, nullptr);
}
