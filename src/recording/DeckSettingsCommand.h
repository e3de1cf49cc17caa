#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// A deck's settings set without a window (a headless logging computer, a script): each
// "clave=valor" is checked as the deck's panel checks what is typed into it, and the file is
// written only when every one passes. Runs on whichever thread calls it.
namespace DeckSettingsCommand {

// The keys that can be set, in the order the README documents them.
QStringList Keys();
// The key that a typed one means, whatever its case and accents ("estacion1" is "Estación1");
// empty for none.
QString KeyMeant(const QString &typed);

// Checks the pairs against the deck's file as it stands; on success writes them (with the older
// position keys kept in step) and returns no errors. Each error names its key.
QStringList Apply(const QString &settingsFile, const QList<QPair<QString, QString>> &pairs);

// What is missing or wrong for the deck to record, as the operator reads it ("Falta la ruta de
// grabación."); empty when nothing is. The values as the panel holds them.
struct TDeckValues {
    QString Station1, Station2, Folder, Device, Rate, Bitrate;
    bool Split = false;
};
QString MissingField(const TDeckValues &values);

} // namespace DeckSettingsCommand
