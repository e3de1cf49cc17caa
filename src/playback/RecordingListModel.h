#pragma once

#include "RecordingSpan.h"

#include <QAbstractListModel>
#include <QDate>
#include <QHash>
#include <QList>
#include <QSet>
#include <QThreadPool>

#include <atomic>

class QFileSystemWatcher;
class QTimer;

// The player's list of recordings: each file with the span it states
// ("XH111_20260517_144500  14:44:59–14:49:59"), without the files that hold no audio yet (the
// next period's file, opened in advance), and only those of one date when a date is chosen.
// A month folder lists its files; a station folder lists those of all its months. The list
// follows the folder as the recorder writes into it: a new file appears once it holds audio,
// and the one being recorded shows its span growing. Lives on the user-interface thread.
class TRecordingListModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit TRecordingListModel(QObject *parent = nullptr);
    ~TRecordingListModel() override;

    void SetFolder(const QString &folder);
    QString Folder() const { return FFolder; }
    // An invalid date shows every date.
    void SetDate(const QDate &date);
    QDate Date() const { return FDate; }
    // Reads the folder again now (it is also read again by itself as it changes).
    void Refresh();
    // The day of the newest recording listed or not for the date; invalid when there is none.
    QDate NewestDate() const { return FNewest; }

    QModelIndex IndexOf(const QString &path) const;
    QString PathAt(const QModelIndex &index) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    // Smaller than this, a recording is its header alone.
    static constexpr qint64 EmptyBytes = 4096;
    // Smaller than this, a recording may hold under a second of audio: it is looked into.
    static constexpr qint64 SmallBytes = 64 * 1024;

private:
    struct TEntry {
        QString Path;
        qint64 Size = 0;
    };
    QList<TEntry> List(QHash<QString, qint64> &pending);
    bool Holds(const QString &path, qint64 size) const;
    TRecordingSpan Span(const QString &path, qint64 size) const;
    void Watch(const QStringList &folders);
    // The files that were too small to list, and the last one listed, may have grown.
    void Poll();

    QString FFolder;
    QDate FDate;
    QDate FNewest;
    QList<TEntry> FRows;
    QHash<QString, qint64> FPending; // left out for holding no audio yet, with their sizes
    QFileSystemWatcher *FWatcher = nullptr;
    QTimer *FSoon = nullptr; // a burst of changes is read once
    QTimer *FPoll = nullptr;
    // Spans read so far, by path and size (a file still being written changes size).
    mutable QHash<QString, QPair<qint64, TRecordingSpan>> FSpans;

    // Each recording's seal (sealed and checked, not sealed yet, altered), checked against its
    // day's manifest on a thread of its own; again when the file or the manifest changes.
    struct TSeal {
        qint64 Size = -1; // the file's stamp (size and time) when checked
        qint64 ManifestStamp = -1;
        int State = -1; // a TSealState
    };
    static qint64 FileStamp(const QString &path);
    static qint64 ManifestStamp(const QString &path);
    void WantSeal(const QString &path) const;
    void CheckSeals();
    QVariant SealIcon(int state) const;
    mutable QHash<QString, TSeal> FSeals;
    mutable QSet<QString> FSealWanted;
    bool FSealRunning = false;
    std::atomic<bool> FSealCancel{false};
    QThreadPool *FSealPool = nullptr;
};
