#pragma once

#include "RecordingSpan.h"

#include <QDate>
#include <QHash>
#include <QSortFilterProxyModel>

// The player's list of recordings over the folder model: each file with the span it states
// ("XH111_20260517_144500  14:45–14:50"), without the files that hold no audio (the
// next period's file, opened in advance), and only those of one date when a date is chosen.
class TRecordingListModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;
    // An invalid date shows every date.
    void SetDate(const QDate &date);
    QDate Date() const { return FDate; }

    QVariant data(const QModelIndex &index, int role) const override;

    // Smaller than this, a recording is its header alone.
    static constexpr qint64 EmptyBytes = 4096;
    // Smaller than this, a recording may hold under a second of audio: it is looked into.
    static constexpr qint64 SmallBytes = 64 * 1024;

protected:
    bool filterAcceptsRow(int row, const QModelIndex &parent) const override;

private:
    TRecordingSpan Span(const QString &path) const;
    QDate FDate;
    // Spans read so far, by path and size (a file still being written changes size).
    mutable QHash<QString, QPair<qint64, TRecordingSpan>> FSpans;
};
