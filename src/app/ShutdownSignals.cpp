/*
 * Carries each signal number as one byte through a socket pair, from the handler to a notifier in
 * the event loop, which emits it.
 */
#include "ShutdownSignals.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int GPipe[2] = {-1, -1};

void OnSignal(int sig) {
    const char byte = char(sig);
    // Write is async-signal-safe, unlike most Qt calls. The end is non-blocking, so a full buffer
    // drops the byte instead of hanging the handler.
    [[maybe_unused]] const ssize_t n = ::write(GPipe[1], &byte, 1);
}

} // namespace

TShutdownSignals::TShutdownSignals(QObject *parent) : QObject(parent) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, GPipe) != 0)
        return;
    ::fcntl(GPipe[1], F_SETFL, O_NONBLOCK);
    FNotifier = new QSocketNotifier(GPipe[0], QSocketNotifier::Read, this);
    connect(FNotifier, &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        if (::read(GPipe[0], &byte, 1) == 1)
            emit Requested(int(byte));
    });
    // Installed last, once the pair exists for the handler to write to.
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &action, nullptr);
}

TShutdownSignals::~TShutdownSignals() {
    // Default actions return before the descriptors close, so the handler cannot write to a closed
    // one.
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::signal(sig, SIG_DFL);
    if (GPipe[0] >= 0) {
        ::close(GPipe[0]);
        ::close(GPipe[1]);
        GPipe[0] = GPipe[1] = -1;
    }
}
