/*
 * Opens the player window alone, set up from the settings files. The main file and the four deck
 * files are read into one plain value, which is then applied to the window before it runs modally.
 * Closing the window ends the command with status 0.
 */
#include "PlayerCommand.h"

#include "IniFile.h"
#include "MainSettings.h"
#include "PlayerFrm.h"

#include <QDir>

void TPlayerSetup::ApplyTo(TfrmPlayer &player) const {
    player.SetDirectory(Folder);
    player.SetStations(Stations);
    player.SetRecordedOutputs(RecordedOutputs);
    player.SetOutput(Output);
}

QList<QPair<QString, QString>> DeckStations(const QString &station1, const QString &station2,
                                            bool split, const QString &recordingFolder) {
    QList<QPair<QString, QString>> stations;
    // Each station's path is built under this folder, so without it the deck lists none, even with
    // names set.
    if (recordingFolder.isEmpty())
        return stations;
    QStringList names{station1};
    if (split)
        names << station2;
    for (const QString &name : names)
        if (!name.isEmpty())
            stations.append({name, QDir(recordingFolder).filePath(name)});
    return stations;
}

TPlayerSetup PlayerSetupFromSettings(const TAppPaths &paths) {
    const TMainSettings main = TMainSettings::Read(paths.MainSettingsFile());
    TPlayerSetup setup;
    setup.Folder = main.Ruta;
    setup.Output = main.Salida;
    const QString section = QLatin1String(TIniFile::LeadingSection);
    for (int deck = 0; deck < 4; ++deck) {
        const TIniFile ini(paths.DeckSettingsFile(deck));
        const QString folder = ini.ReadString(section, QStringLiteral("Ruta"), {}).trimmed();
        // The main file's folder wins; otherwise the lowest-numbered deck that has one supplies
        // it.
        if (setup.Folder.isEmpty())
            setup.Folder = folder;
        setup.Stations << DeckStations(
            ini.ReadString(section, QString::fromUtf8("Estación1"), {}).trimmed(),
            ini.ReadString(section, QString::fromUtf8("Estación2"), {}).trimmed(),
            ini.ReadBool(section, QStringLiteral("Separar"), false), folder);
        // The suffix ".monitor" has eight characters, so "x.monitor" is stored as "x". Deck 0 is
        // stored as 1. When two decks record the same output, insert replaces the value and the
        // later deck remains.
        const QString device = ini.ReadString(section, QStringLiteral("DispositivoNombre"), {});
        if (!ini.ReadBool(section, QStringLiteral("Desactivado"), false) &&
            device.endsWith(QLatin1String(".monitor")))
            setup.RecordedOutputs.insert(device.chopped(8), deck + 1);
    }
    return setup;
}

int RunPlayerCommand(const TAppPaths &paths) {
    TfrmPlayer player(nullptr);
    PlayerSetupFromSettings(paths).ApplyTo(player);
    player.exec();
    return 0;
}
