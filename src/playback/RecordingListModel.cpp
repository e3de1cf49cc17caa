/*
 * Builds the list by scanning the folder, keeps it in step with the disk through a directory
 * watcher and a timer, and works out each row's text and mark only when the view asks for them.
 * List does every scan: SetFolder and SetDate put its result in place whole, while Refresh merges
 * it into the rows. Spans and seals are cached by path and told again when a size or stamp
 * differs. Seal checks run on a pool thread that hands its results back to the model's own thread,
 * so the caches need no lock.
 */
#include "RecordingListModel.h"
#include "RecordingNames.h"

#include "Seal.h"
#include "Verify.h"

#include "RecordingIndex.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QPainter>
#include <QPixmap>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>

namespace {

// Matches month folders such as "2026 05"; the expression is compiled once, at the first call.
const QRegularExpression &MonthName() {
    static const QRegularExpression month(QStringLiteral("^[0-9]{4} [0-9]{2}$"));
    return month;
}

} // namespace

// Each directory change restarts the single-shot timer, so Refresh runs 150 ms after the last
// change of a burst. The two-second poll is there because a file that merely grows need not raise
// directoryChanged. The pool has one thread, so recordings are checked one after another.
TRecordingListModel::TRecordingListModel(QObject *parent) : QAbstractListModel(parent) {
    FWatcher = new QFileSystemWatcher(this);
    FSoon = new QTimer(this);
    FSoon->setSingleShot(true);
    FSoon->setInterval(150);
    connect(FSoon, &QTimer::timeout, this, &TRecordingListModel::Refresh);
    connect(FWatcher, &QFileSystemWatcher::directoryChanged, FSoon, qOverload<>(&QTimer::start));
    FPoll = new QTimer(this);
    FPoll->setInterval(2000);
    connect(FPoll, &QTimer::timeout, this, &TRecordingListModel::Poll);
    FSealPool = new QThreadPool(this);
    FSealPool->setMaxThreadCount(1);
}

TRecordingListModel::~TRecordingListModel() {
    // The checking thread posts to this model: it ends before the model does.
    FSealCancel = true;
    // The flag is looked at between recordings, so this waits at most for the one being checked.
    FSealPool->waitForDone();
}

// Time and size folded into one number, to be compared only for equality: it tells that a file
// changed, not how.
qint64 TRecordingListModel::FileStamp(const QString &path) {
    const QFileInfo file(path);
    return file.lastModified().toMSecsSinceEpoch() ^ file.size();
}

// Without a manifest the stamp is 0, so a manifest that appears later changes it and the recording
// is checked again.
qint64 TRecordingListModel::ManifestStamp(const QString &path) {
    const QFileInfo manifest(Seal::ManifestFor(path));
    return manifest.exists() ? manifest.lastModified().toMSecsSinceEpoch() ^ manifest.size() : 0;
}

// Called from data(), which must return at once, so the check is queued and not run here. The set
// takes a path once however often it is painted, and the first queued CheckSeals takes all the
// paths gathered by then; the later ones find the set empty and return.
void TRecordingListModel::WantSeal(const QString &path) const {
    FSealWanted.insert(path);
    QMetaObject::invokeMethod(const_cast<TRecordingListModel *>(this),
                              &TRecordingListModel::CheckSeals, Qt::QueuedConnection);
}

// Runs one batch at a time. Paths wanted while a batch runs stay in FSealWanted until its results
// are in.
void TRecordingListModel::CheckSeals() {
    if (FSealRunning || FSealWanted.isEmpty())
        return;
    FSealRunning = true;
    const QStringList paths(FSealWanted.begin(), FSealWanted.end());
    FSealWanted.clear();
    // The thread works on its own copy of the paths and fills its own hash; of the model's state
    // it reads only the atomic flag.
    FSealPool->start([this, paths] {
        QHash<QString, TSeal> found;
        for (const QString &path : paths) {
            if (FSealCancel)
                break;
            TSeal seal;
            // Both stamps are taken before the check. If the file or manifest changes meanwhile,
            // the stored stamp no longer matches and data() asks again; stamps taken afterwards
            // would hide that change.
            seal.Size = FileStamp(path);
            seal.ManifestStamp = ManifestStamp(path);
            seal.State = int(CheckRecording(path));
            found.insert(path, seal);
        }
        // Posted to the model's thread, where FSeals, FSealRunning and the rows are used.
        QMetaObject::invokeMethod(this, [this, found] {
            FSealRunning = false;
            for (auto it = found.begin(); it != found.end(); ++it) {
                FSeals.insert(it.key(), it.value());
                // The row may have gone while its file was checked; the result is kept all the
                // same.
                const QModelIndex at = IndexOf(it.key());
                if (at.isValid())
                    emit dataChanged(at, at, {Qt::DecorationRole, Qt::ToolTipRole});
            }
            // Takes up the paths that came in during this batch, whose own calls returned early.
            CheckSeals();
        });
    });
}

// The state is the index into the colours, in the same order as the texts in data(). A state
// outside 0 to 2, such as the -1 of a recording not checked yet, gives no mark.
QVariant TRecordingListModel::SealIcon(int state) const {
    // A small round mark: green sealed and checked, grey not sealed yet, red altered.
    static const QColor colours[] = {QColor(150, 150, 150), QColor(0, 160, 60), QColor(210, 0, 0)};
    if (state < 0 || state > 2)
        return {};
    QPixmap mark(10, 10);
    mark.fill(Qt::transparent);
    QPainter painter(&mark);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(colours[state]);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(1, 1, 8, 8);
    return mark;
}

// The path is cleaned first, so the same folder written another way does not reset the list.
// Polling runs only while there is a folder.
void TRecordingListModel::SetFolder(const QString &folder) {
    const QString clean = folder.isEmpty() ? QString() : QDir::cleanPath(folder);
    if (clean == FFolder)
        return;
    beginResetModel();
    FFolder = clean;
    FRows.clear();
    FPending.clear();
    FRows = List(FPending);
    endResetModel();
    if (FFolder.isEmpty())
        FPoll->stop();
    else
        FPoll->start();
}

// A reset, not a merge: the view drops its selection and place, unlike with Refresh.
void TRecordingListModel::SetDate(const QDate &date) {
    if (date == FDate)
        return;
    beginResetModel();
    FDate = date;
    FPending.clear();
    FRows = List(FPending);
    endResetModel();
}

// Gives the rows sorted by path and puts the files with too little audio in pending with their
// sizes. It also sets FNewest and the watched folders, so each scan leaves these in step with its
// rows.
QList<TRecordingListModel::TEntry> TRecordingListModel::List(QHash<QString, qint64> &pending) {
    QList<TEntry> rows;
    FNewest = {};
    if (FFolder.isEmpty()) {
        Watch({});
        return rows;
    }
    // A station folder: the files of its month folders (of the chosen date's month only, when
    // there is one), never the folders themselves.
    QStringList folders;
    // A folder that is itself named like a month is listed as a month folder, even if
    // StationFolderOf names it as its own station.
    const bool station = StationFolderOf(FFolder) == FFolder &&
                         !MonthName().match(QFileInfo(FFolder).fileName()).hasMatch();
    if (station) {
        const QStringList months =
            QDir(FFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString &month : months)
            if (MonthName().match(month).hasMatch())
                folders << QDir(FFolder).filePath(month);
    } else {
        folders << FFolder;
    }
    // The station folder is watched too, so that a new month folder is noticed.
    Watch(station ? QStringList{FFolder} + folders : folders);
    const QString chosenMonth =
        FDate.isValid() ? FDate.toString(QStringLiteral("yyyy MM")) : QString();
    qint64 newest = -1;
    for (const QString &folder : folders) {
        // Folders of other months are still gone through, for their names alone: they count for
        // FNewest, but their files are neither opened nor put in pending.
        const bool sameMonth =
            !station || chosenMonth.isEmpty() || QFileInfo(folder).fileName() == chosenMonth;
        const QFileInfoList files = QDir(folder).entryInfoList(
            RecordingGlobs, QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo &file : files) {
            const qint64 named = NameTimeMs(file.fileName());
            // Taken before any filter, so the newest day does not depend on the chosen date or on
            // whether the file holds audio yet.
            newest = std::max(newest, named);
            if (!sameMonth)
                continue;
            if (!Holds(file.filePath(), file.size())) {
                pending.insert(file.filePath(), file.size());
                continue;
            }
            // A file whose name tells no time belongs to no date, and so shows only when none is
            // chosen.
            if (FDate.isValid() &&
                (named < 0 || QDateTime::fromMSecsSinceEpoch(named).date() != FDate))
                continue;
            rows.append({file.filePath(), file.size()});
        }
    }
    if (newest >= 0)
        FNewest = QDateTime::fromMSecsSinceEpoch(newest).date();
    // Refresh merges by this order and Poll takes the last row for the one being recorded, so it
    // must stay ascending by path. "yyyy MM" folders sort by time.
    std::sort(rows.begin(), rows.end(),
              [](const TEntry &a, const TEntry &b) { return a.Path < b.Path; });
    return rows;
}

// Changes only the difference, so folders already watched are not dropped and added again.
void TRecordingListModel::Watch(const QStringList &folders) {
    const QStringList watched = FWatcher->directories();
    for (const QString &folder : watched)
        if (!folders.contains(folder))
            FWatcher->removePath(folder);
    for (const QString &folder : folders)
        if (!watched.contains(folder))
            FWatcher->addPath(folder);
}

// Below EmptyBytes nothing is opened. From SmallBytes up, or when the name tells no time, the size
// alone is enough.
bool TRecordingListModel::Holds(const QString &path, qint64 size) const {
    if (size < EmptyBytes)
        return false;
    if (size < SmallBytes && NameTimeMs(QFileInfo(path).fileName()) >= 0) {
        // A recording of under a second (the next period's file, opened in advance) is none
        // to play: by its span, or for a file that states none yet by its size and bit rate.
        const TRecordingSpan span = Span(path, size);
        if (span.Known && span.Samples > 0)
            return span.Samples >= span.Rate;
        // One second of audio plus EmptyBytes for the header: at a bit rate of 64000 that is 64000
        // + 32768 bits, or 12096 bytes. With no bit rate known the file stays out.
        return span.Bitrate > 0 && size * 8 >= qint64(span.Bitrate) + EmptyBytes * 8;
    }
    return true;
}

// Merges two lists in the same order. With rows A, C and fresh B, C: A is removed, B is inserted
// before C, and C is only compared by size. After a removal i stays, since the next row has moved
// into its place.
void TRecordingListModel::Refresh() {
    QHash<QString, qint64> pending;
    const QList<TEntry> fresh = List(pending);
    FPending = pending;
    // Row by row, so that the selection and the view's place stay where they were.
    qsizetype i = 0, j = 0;
    while (i < FRows.size() || j < fresh.size()) {
        if (j >= fresh.size() || (i < FRows.size() && FRows.at(i).Path < fresh.at(j).Path)) {
            beginRemoveRows({}, int(i), int(i));
            FRows.removeAt(i);
            endRemoveRows();
        } else if (i >= FRows.size() || fresh.at(j).Path < FRows.at(i).Path) {
            beginInsertRows({}, int(i), int(i));
            FRows.insert(i, fresh.at(j));
            endInsertRows();
            ++i;
            ++j;
        } else {
            if (FRows.at(i).Size != fresh.at(j).Size) {
                FRows[i].Size = fresh.at(j).Size;
                emit dataChanged(index(int(i)), index(int(i)));
            }
            ++i;
            ++j;
        }
    }
}

// One pending file of another size is enough for a full Refresh, which decides whether it is now
// listed. A deleted file reads as size 0, so it too is noticed.
void TRecordingListModel::Poll() {
    for (auto it = FPending.constBegin(); it != FPending.constEnd(); ++it)
        if (QFileInfo(it.key()).size() != it.value()) {
            Refresh();
            return;
        }
    // The recording under way grows: its span is told again.
    if (!FRows.isEmpty()) {
        const qint64 size = QFileInfo(FRows.last().Path).size();
        if (size != FRows.last().Size) {
            // The new size makes Span miss its cache when the view asks for the row again.
            FRows.last().Size = size;
            emit dataChanged(index(int(FRows.size() - 1)), index(int(FRows.size() - 1)));
        }
    }
}

// Searches from the end, where the latest recordings are. The path is cleaned because the rows
// come from a cleaned folder.
QModelIndex TRecordingListModel::IndexOf(const QString &path) const {
    const QString clean = QDir::cleanPath(path);
    for (qsizetype i = FRows.size() - 1; i >= 0; --i)
        if (FRows.at(i).Path == clean)
            return index(int(i));
    return {};
}

QString TRecordingListModel::PathAt(const QModelIndex &at) const {
    if (!at.isValid() || at.row() >= FRows.size())
        return {};
    return FRows.at(at.row()).Path;
}

int TRecordingListModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(FRows.size());
}

// Keeps one entry for each path, replaced when the size differs, so a growing file does not fill
// the cache with old spans.
TRecordingSpan TRecordingListModel::Span(const QString &path, qint64 size) const {
    const auto cached = FSpans.constFind(path);
    if (cached != FSpans.constEnd() && cached->first == size)
        return cached->second;
    // A completed span is shown only as far as the audio bears it out.
    const TRecordingSpan span = CheckedRecordingSpan(path);
    FSpans.insert(path, {size, span});
    return span;
}

QVariant TRecordingListModel::data(const QModelIndex &at, int role) const {
    if (!at.isValid() || at.row() >= FRows.size())
        return {};
    const TEntry &entry = FRows.at(at.row());
    const QString name = QFileInfo(entry.Path).fileName();
    if (role == Qt::ToolTipRole || role == Qt::DecorationRole) {
        const auto seal = FSeals.constFind(entry.Path);
        const bool current = seal != FSeals.constEnd() && seal->Size == FileStamp(entry.Path) &&
                             seal->ManifestStamp == ManifestStamp(entry.Path);
        // Until the new check is in, the earlier state goes on being shown, so the mark does not
        // flicker.
        if (!current)
            WantSeal(entry.Path);
        const int state = seal != FSeals.constEnd() ? seal->State : -1;
        if (role == Qt::DecorationRole)
            return SealIcon(state);
        static const QString said[] = {QStringLiteral("sin sellar todavía"),
                                       QStringLiteral("sellada; coincide con su sello"),
                                       QStringLiteral("¡ALTERADA! no coincide con su sello")};
        return state < 0 ? entry.Path : entry.Path + QStringLiteral("\n") + said[state];
    }
    if (role != Qt::DisplayRole)
        return {};
    const TRecordingSpan span = Span(entry.Path, entry.Size);
    // With no usable span the row shows the plain file name, extension included.
    if (!(span.Known || span.Unfinished) || !span.Rate)
        return name;
    const QDateTime from = QDateTime::fromMSecsSinceEpoch(span.FirstMs);
    // Without its extension, so that the span fits beside the name; a recording under way
    // states no length yet.
    const QString end = span.Known ? QDateTime::fromMSecsSinceEpoch(span.FirstMs + span.LengthMs())
                                         .toString(QStringLiteral("HH:mm:ss"))
                                   : QStringLiteral("…");
    return QStringLiteral("%1  %2–%3")
        .arg(QFileInfo(name).completeBaseName(), from.toString(QStringLiteral("HH:mm:ss")), end);
}
