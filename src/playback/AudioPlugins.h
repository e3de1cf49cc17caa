#pragma once

#include <QString>

// At start: hands every file in the folder that matches the audio layer's plug-in pattern to
// the layer, in the folder's order; files that are no plug-ins are refused by the layer and
// skipped. Returns how many loaded.
int LoadAudioPlugins(const QString &folder);
// The folder plug-ins come from: beside the executable, or in debug mode the build's own.
QString AudioPluginFolder(const QString &executableFolder, bool debugMode);
// At the end: stops the player's background readers, frees the user-interface thread's output
// device and every plug-in.
void FreeAudioLibrary();
