/*
 * Formats the program's state as sd_notify messages, one assignment per line, and ignores the
 * send's result.
 */
#include "ServiceNotify.h"

#include <systemd/sd-daemon.h>

#include <algorithm>
#include <cstdint>

namespace ServiceNotify {

namespace {

QByteArray StatusLine(const QString &status) {
    QString line = status;
    // A line break would end STATUS and begin another assignment.
    line.replace(u'\n', u' ');
    return "STATUS=" + line.left(400).toUtf8();
}

} // namespace

void Ready(const QString &status) {
    sd_notify(0, ("READY=1\n" + StatusLine(status)).constData());
}

void Status(const QString &status) {
    sd_notify(0, StatusLine(status).constData());
}

void Alive() {
    sd_notify(0, "WATCHDOG=1");
}

void Stopping() {
    sd_notify(0, "STOPPING=1\nSTATUS=Cerrando los archivos");
}

qint64 BeatMs() {
    uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0)
        return 0;
    // Microseconds become half as many milliseconds: 30,000,000 gives 15,000. The floor of 1 keeps
    // tiny intervals distinct from 0, no watchdog.
    return std::max<qint64>(1, qint64(usec / 2000));
}

} // namespace ServiceNotify
