#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>

// Lost audio marked as seen: a line "station\twhen\twho" appended for each, by the web's
// threads and by `guardavoz --visto` (another process). A deck reads it on the user-interface
// thread and clears its loss warning when its station has been marked again since it last
// looked. The file only grows, so each look reads just the lines added since the one before.
class TLossAcknowledgements {
public:
    explicit TLossAcknowledgements(QString file) : FFile(std::move(file)) {}
    static QString File(const QString &configFolder);

    // Any thread or process: one write, so that marks made at once never mix their lines.
    // False when the file cannot be written.
    bool Mark(const QString &station, const QString &who, const QDateTime &when) const;
    // How many marks the station (without case) has had; reads only what was appended since
    // the last call. One thread per object.
    qint64 Count(const QString &station);

private:
    QString FFile;
    qint64 FReadTo = 0;
    QHash<QString, qint64> FCounts; // by the station's name in lower case
};
