#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <QList>
#include <QPair>

#include <mutex>

// Who listened to or took what, from where: one line per listening, download, live session and
// export, appended to a file of the settings folder and never rewritten by the program (the
// chain of custody a regulator's request needs), written when the audio has been handed over.
// Any thread.
class TActivityLog {
public:
    explicit TActivityLog(QString file) : FFile(std::move(file)) {}
    static QString File(const QString &configFolder);
    struct TEntry {
        QDateTime When;
        // Kind: "escucha", "descarga", "vivo" (the web's) or "exportación" (this machine's,
        // whose Address is "local" and User the desktop's, or "consola").
        QString User, Address, Kind, Station;
        QDateTime From;     // invalid for a live session
        qint64 Seconds = 0; // asked for
        QString Format;
        qint64 SentSeconds = -1; // of audio actually handed over; -1: not known
    };
    void Add(const TEntry &entry);

    // This machine's own exports: the file they are written to, set once at start (none: they
    // are not logged).
    static void SetLocalFile(const QString &file);
    static void AddLocal(const TEntry &entry);
    // The last lines, newest last; each field as written, tab-separated.
    QStringList Last(int count) const;

private:
    QString FFile;
    mutable std::mutex FMutex;
};

// Spans of a station's air the decks found wanting (a silence, audio lost to a slow disk), each
// "station\tfrom\tto" (ISO 8601), kept for the web's bar of the day. Appended on the
// user-interface thread when a span ends; read by the server.
class TSpanHistory {
public:
    explicit TSpanHistory(QString file) : FFile(std::move(file)) {}
    void Add(const QString &station, const QDateTime &from, const QDateTime &to);
    // The spans of that station that touch [fromMs, toMs).
    QList<QPair<qint64, qint64>> Between(const QString &station, qint64 fromMs, qint64 toMs) const;

private:
    QString FFile;
    mutable std::mutex FMutex;
};
