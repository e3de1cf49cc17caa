/*
 * Loads the audio layer's plug-ins from a folder at start and, at the end, takes down readers,
 * device and plug-ins in that order.
 */
#include "AudioPlugins.h"

#include "AudioLib.h"
#include "PlayerLink.h"

#include <QDir>
#include <QFile>

int LoadAudioPlugins(const QString &folder) {
    const QDir dir(folder);
    int loaded = 0;
    for (const QString &name :
         dir.entryList({QString::fromLatin1(PluginPattern)},
                       QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted)) {
        // The full path: the system's library search does not look beside the executable.
        if (PluginLoad(QFile::encodeName(dir.filePath(name)).constData(), 0))
            ++loaded;
    }
    return loaded;
}

QString AudioPluginFolder(const QString &executableFolder, bool debugMode) {
#ifdef GUARDAVOZ_DEV_PLUGIN_DIR
    if (debugMode)
        return QStringLiteral(GUARDAVOZ_DEV_PLUGIN_DIR);
#else
    Q_UNUSED(debugMode);
#endif
    return executableFolder;
}

void FreeAudioLibrary() {
    // Readers go first: one still decoding would be using what the next two calls free.
    StopReaders(5000);
    Free();
    PluginFree(0);
}
