#include "RecordingListModel.h"

#include "RecordingIndex.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemModel>

void TRecordingListModel::SetDate(const QDate &date) {
    FDate = date;
    invalidateFilter();
}

TRecordingSpan TRecordingListModel::Span(const QString &path) const {
    const qint64 size = QFileInfo(path).size();
    const auto cached = FSpans.constFind(path);
    if (cached != FSpans.constEnd() && cached->first == size)
        return cached->second;
    const TRecordingSpan span = ReadRecordingSpan(QFile::encodeName(path).toStdString());
    FSpans.insert(path, {size, span});
    return span;
}

QVariant TRecordingListModel::data(const QModelIndex &index, int role) const {
    const auto *files = qobject_cast<const QFileSystemModel *>(sourceModel());
    if (role != Qt::DisplayRole || !files)
        return QSortFilterProxyModel::data(index, role);
    const QModelIndex source = mapToSource(index);
    const QString name = files->fileName(source);
    if (files->isDir(source))
        return name;
    const TRecordingSpan span = Span(files->filePath(source));
    if (!span.Known || !span.Rate)
        return name;
    const QDateTime from = QDateTime::fromMSecsSinceEpoch(span.FirstMs);
    const QDateTime to = QDateTime::fromMSecsSinceEpoch(span.FirstMs + span.LengthMs());
    // Without its extension, so that the span fits beside the name.
    return QStringLiteral("%1  %2–%3")
        .arg(QFileInfo(name).completeBaseName(), from.toString(QStringLiteral("HH:mm")),
             to.toString(QStringLiteral("HH:mm")));
}

bool TRecordingListModel::filterAcceptsRow(int row, const QModelIndex &parent) const {
    const auto *files = qobject_cast<const QFileSystemModel *>(sourceModel());
    if (!files)
        return true;
    const QModelIndex source = files->index(row, 0, parent);
    if (files->isDir(source))
        return true;
    const qint64 size = files->size(source);
    if (size < EmptyBytes)
        return false;
    if (size < SmallBytes && NameTimeMs(files->fileName(source)) >= 0) {
        // A recording of under a second (the next period's file, opened in advance) is none
        // to play: by its span, or for a file that states none yet by its size and bit rate.
        const TRecordingSpan span = Span(files->filePath(source));
        if (span.Known ? span.Samples < span.Rate
                       : span.Bitrate > 0 && size * 8 < qint64(span.Bitrate))
            return false;
    }
    if (!FDate.isValid())
        return true;
    const qint64 named = NameTimeMs(files->fileName(source));
    return named >= 0 && QDateTime::fromMSecsSinceEpoch(named).date() == FDate;
}
