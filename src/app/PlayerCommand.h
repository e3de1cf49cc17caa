#pragma once

#include "AppPaths.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>

class TfrmPlayer;

// What the player is opened with: the folder it shows first, the stations the decks record
// (each with its folder), the outputs whose monitor a deck records (by the output's server
// name, with the deck's number), and the output chosen for listening.
struct TPlayerSetup {
    QString Folder;
    QList<QPair<QString, QString>> Stations;
    QMap<QString, int> RecordedOutputs;
    QString Output;
    void ApplyTo(TfrmPlayer &player) const;
};

// The stations of a deck (one, or two when it splits its channels), each in its folder.
QList<QPair<QString, QString>> DeckStations(const QString &station1, const QString &station2,
                                            bool split, const QString &recordingFolder);

// The setup as the settings files have it, for a player opened without the decks.
TPlayerSetup PlayerSetupFromSettings(const TAppPaths &paths);

// --reproductor: the player alone, on the user-interface thread of an application already made,
// beside a copy that records (a service): no deck, no lock, nothing written to the settings.
// Returns the exit status.
int RunPlayerCommand(const TAppPaths &paths);
