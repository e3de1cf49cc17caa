#pragma once

// Qt's own texts (the buttons of message boxes and dialogs, the folder chooser, the calendar)
// in Spanish, as the rest of the interface, whatever the session's language: loads the
// translations Debian ships in qt6-translations-l10n. Called once, on the user-interface
// thread, after the application object exists. False when they are not installed.
bool InstallQtSpanish();
