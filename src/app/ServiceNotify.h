#pragma once

#include <QString>

// Speaks to systemd when the program runs as a service of type "notify": ready once the decks
// have started, alive at each beat of the watchdog, stopping when it closes. Outside a service
// (no NOTIFY_SOCKET) each call does nothing. Called on the user-interface thread, so that a
// hung event loop stops the beats and the service manager restarts the program.
namespace ServiceNotify {

// status: what the program does, one line, shown by "systemctl status".
void Ready(const QString &status);
void Status(const QString &status);
void Alive();
void Stopping();
// How often Alive must be called: half the watchdog's interval; 0 without a watchdog.
qint64 BeatMs();

} // namespace ServiceNotify
