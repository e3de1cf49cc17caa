#include "RecordingIndex.h"

#include "AudioDecoder.h"
#include "ProgramLog.h"
#include "RecordingNames.h"
#include "RecordingSpan.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

// Files that begin this close to where the previous one ends follow it sample for sample.
constexpr qint64 kTouchMs = 100;
// How far back a file that holds a moment can begin: twice the longest file the decks make
// (a hand-edited length is brought back within it when it is read).
constexpr qint64 kLongestMs = 2 * qint64(LongestFileMinutes) * 60 * 1000;

// A stated span is believed only when the audio bears it out: its first sample within two
// seconds of the time the name tells, and as many samples as the file decodes to, within a
// frame and its padding. Otherwise the audio is trusted (the name's time, the decoded length),
// and the file is logged once a run.
constexpr qint64 kSpanStartToleranceMs = 2000;
constexpr qint64 kSpanLengthTolerance = 2 * 2048 + 64;

TRecordingSpan AudioCheckedSpan(const QString &path, const std::string &name,
                                TAudioDecoder &decoder, qint64 namedMs) {
    TRecordingSpan span = ReadRecordingSpan(name);
    if (!span.Known)
        return span;
    const qint64 decoded = decoder.ScanFrames();
    const bool startAgrees =
        namedMs < 0 || std::llabs(span.FirstMs - namedMs) <= kSpanStartToleranceMs;
    const bool lengthAgrees = std::llabs(span.Samples - decoded) <= kSpanLengthTolerance;
    if (startAgrees && lengthAgrees)
        return span;
    static std::mutex mutex;
    static QSet<QString> told;
    {
        const std::lock_guard lock(mutex);
        if (!told.contains(path)) {
            told.insert(path);
            LogLine(QStringLiteral("La marca de tiempo de %1 no coincide con su audio (%2); se usa "
                                   "el audio")
                        .arg(path, !startAgrees ? QStringLiteral("otro comienzo que su nombre")
                                                : QStringLiteral("%1 muestras declaradas, %2 "
                                                                 "decodificadas")
                                                      .arg(span.Samples)
                                                      .arg(decoded)));
        }
    }
    span.Known = false;
    return span;
}

// The recording's format and stated span, or nothing for a file that cannot be read; why, when
// it is a file that is no recording of the program's (another container, an absurd rate).
bool Probe(const QString &path, TRecordingPiece &piece, QString &foreign) {
    const std::string name = QFile::encodeName(path).toStdString();
    auto decoder = TAudioDecoder::Open(name, false);
    if (!decoder)
        return false;
    const std::string container = decoder->Container();
    if (container != "asf" && container != "mp3" && container != "ogg" && container != "flac") {
        foreign = QStringLiteral("no es una grabación del programa (formato %1)")
                      .arg(QString::fromStdString(decoder->Container()));
        return false;
    }
    if (decoder->Rate() < LowestRecordingRate || decoder->Rate() > HighestRecordingRate) {
        foreign =
            QStringLiteral("muestreo de %1 Hz, que ninguna captura tiene").arg(decoder->Rate());
        return false;
    }
    piece.Rate = decoder->Rate();
    piece.Channels = decoder->Channels();
    const TRecordingSpan span = AudioCheckedSpan(path, name, *decoder, piece.StartMs);
    piece.Spanned = span.Known;
    if (span.Known) {
        piece.StartMs = span.FirstMs;
        piece.Frames = span.Samples;
    } else {
        piece.Frames = decoder->ScanFrames();
        // A recording under way states when its first sample was taken: to the millisecond,
        // where its name has only the second.
        if (span.Unfinished && std::llabs(span.FirstMs - piece.StartMs) <= kSpanStartToleranceMs)
            piece.StartMs = span.FirstMs;
    }
    piece.Bitrate = span.Bitrate;
    return piece.Frames > 0;
}

} // namespace

TRecordingSpan CheckedRecordingSpan(const QString &path) {
    const std::string name = QFile::encodeName(path).toStdString();
    const TRecordingSpan stated = ReadRecordingSpan(name);
    if (!stated.Known)
        return stated;
    auto decoder = TAudioDecoder::Open(name, false);
    if (!decoder)
        return stated;
    const qint64 named = NameTimeMs(QFileInfo(path).fileName());
    TRecordingSpan span = AudioCheckedSpan(path, name, *decoder, named);
    if (span.Known || named < 0)
        return span;
    // What the audio says: from the name's time, as long as it decodes.
    span.Known = true;
    span.FirstMs = named;
    span.Samples = decoder->ScanFrames();
    span.Rate = decoder->Rate();
    return span;
}

qint64 NameTimeMs(const QString &fileName) {
    static const QRegularExpression pattern(
        QStringLiteral("_([0-9]{8})_([0-9]{6})([b-z]?)\\." GV_RECORDING_EXTENSIONS "$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = pattern.match(fileName);
    if (!m.hasMatch())
        return -1;
    const QDateTime local = QDateTime::fromString(m.captured(1) + m.captured(2), "yyyyMMddHHmmss");
    if (!local.isValid())
        return -1;
    // A copy letter in the hour that the clocks repeat names its second pass: the same reading
    // an hour later.
    if (!m.captured(3).isEmpty()) {
        const QDateTime later = local.addSecs(3600);
        if (later.toString("yyyyMMddHHmmss") == local.toString("yyyyMMddHHmmss"))
            return later.toMSecsSinceEpoch();
    }
    return local.toMSecsSinceEpoch();
}

TStationTimeline StationTimeline(const QStringList &stationFolders, const QString &station,
                                 qint64 fromMs, qint64 toMs, int rate) {
    TStationTimeline timeline;
    // Month folders that can hold a file touching the range.
    QStringList candidates;
    const QDate first = QDateTime::fromMSecsSinceEpoch(fromMs - kLongestMs).date();
    const QDate last = QDateTime::fromMSecsSinceEpoch(toMs).date();
    for (const QString &folder : stationFolders) {
        for (QDate month(first.year(), first.month(), 1); month <= last;
             month = month.addMonths(1)) {
            const QDir dir(QDir(folder).filePath(month.toString("yyyy MM")));
            const QStringList names = StationRecordings(dir.path(), station);
            for (const QString &name : names) {
                const qint64 named = NameTimeMs(name);
                if (named >= 0 && named < toMs && named > fromMs - kLongestMs)
                    candidates << dir.filePath(name);
            }
        }
    }
    QList<TRecordingPiece> pieces;
    for (const QString &path : candidates) {
        TRecordingPiece piece;
        piece.Path = path;
        piece.StartMs = NameTimeMs(QFileInfo(path).fileName());
        QString foreign;
        if (Probe(path, piece, foreign))
            pieces << piece;
        else if (!foreign.isEmpty())
            timeline.Skipped << path + QStringLiteral(": ") + foreign;
    }
    std::sort(pieces.begin(), pieces.end(),
              [](const auto &a, const auto &b) { return a.StartMs < b.StartMs; });
    // The station's format is what most of its recordings have. A recording of another rate or
    // channel count (the operator changed them) is the station's too where none of that format
    // holds the time; one that lies over them is a stray file, set aside and never taken for the
    // station's audio.
    QHash<QPair<int, int>, int> formats;
    for (const TRecordingPiece &p : pieces)
        ++formats[qMakePair(p.Rate, p.Channels)];
    QPair<int, int> usual{0, 0};
    for (const TRecordingPiece &p : pieces)
        if (formats.value(qMakePair(p.Rate, p.Channels)) > formats.value(usual))
            usual = qMakePair(p.Rate, p.Channels);
    const auto ofUsual = [&](const TRecordingPiece &p) {
        return qMakePair(p.Rate, p.Channels) == usual;
    };
    QList<TRecordingPiece> strays;
    for (const TRecordingPiece &p : pieces)
        if (!ofUsual(p))
            for (const TRecordingPiece &o : pieces)
                if (ofUsual(o) &&
                    std::min(p.EndMs(), o.EndMs()) - std::max(p.StartMs, o.StartMs) > kTouchMs) {
                    strays << p;
                    break;
                }
    pieces.removeIf([&](const TRecordingPiece &p) {
        for (const TRecordingPiece &stray : strays)
            if (stray.Path == p.Path) {
                timeline.Skipped << p.Path + QStringLiteral(": %1 Hz y %2 canales, no los de la "
                                                            "estación (%3 Hz y %4)")
                                                 .arg(p.Rate)
                                                 .arg(p.Channels)
                                                 .arg(usual.first)
                                                 .arg(usual.second);
                return true;
            }
        return false;
    });
    // Older files end with the codec's padding: cut where the next file begins.
    for (qsizetype i = 0; i + 1 < pieces.size(); ++i) {
        TRecordingPiece &p = pieces[i];
        if (!p.Spanned && pieces[i + 1].StartMs < p.EndMs())
            p.Frames = std::max<qint64>(0, (pieces[i + 1].StartMs - p.StartMs) * p.Rate / 1000);
    }
    for (const TRecordingPiece &p : pieces)
        if (p.Frames > 0 && p.EndMs() > fromMs && p.StartMs < toMs) {
            if (timeline.Pieces.isEmpty()) {
                timeline.Rate = rate > 0 ? rate : p.Rate;
                timeline.Channels = p.Channels;
                timeline.Bitrate = p.Bitrate;
            }
            timeline.Pieces << p;
        }
    // Place them: by time, or right after the piece they continue.
    for (qsizetype i = 0; i < timeline.Pieces.size(); ++i) {
        TRecordingPiece &p = timeline.Pieces[i];
        const TRecordingPiece *before = i > 0 ? &timeline.Pieces[i - 1] : nullptr;
        if (before && std::llabs(p.StartMs - before->EndMs()) <= kTouchMs && p.Rate == before->Rate)
            p.Offset = before->Offset + before->FramesAt(timeline.Rate);
        else
            p.Offset = qint64(std::llround(double(p.StartMs - fromMs) * timeline.Rate / 1000.0));
    }
    return timeline;
}

QString StationFolderOf(const QString &folder) {
    static const QRegularExpression month(QStringLiteral("^[0-9]{4} [0-9]{2}$"));
    const QFileInfo info(QDir::cleanPath(folder));
    if (month.match(info.fileName()).hasMatch())
        return info.path();
    const QStringList months = QDir(info.filePath()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &name : months)
        if (month.match(name).hasMatch())
            return info.filePath();
    return {};
}

bool FindMoment(const QString &stationFolder, qint64 ms, QString &path, double &seconds) {
    const QString station = QFileInfo(stationFolder).fileName();
    const TStationTimeline timeline = StationTimeline({stationFolder}, station, ms, ms + 1);
    for (qsizetype i = timeline.Pieces.size() - 1; i >= 0; --i) {
        const TRecordingPiece &p = timeline.Pieces.at(i);
        // Offsets count from the moment itself: a piece that holds it begins at or before 0.
        if (p.Offset <= 0 && p.Offset + p.Frames > 0) {
            path = p.Path;
            seconds = double(-p.Offset) / p.Rate;
            return true;
        }
    }
    return false;
}

bool FollowingRecording(const QString &path, QString &next, qint64 &endFrame, qint64 &startFrame) {
    const QFileInfo info(path);
    const QString stationFolder = StationFolderOf(info.path());
    const qint64 named = NameTimeMs(info.fileName());
    if (stationFolder.isEmpty() || named < 0)
        return false;
    TRecordingPiece self;
    self.StartMs = named;
    QString foreign;
    if (!Probe(path, self, foreign))
        return false;
    const QString station = QFileInfo(stationFolder).fileName();
    const TStationTimeline timeline =
        StationTimeline({stationFolder}, station, self.StartMs, self.EndMs() + kTouchMs + 1);
    for (qsizetype i = 0; i + 1 < timeline.Pieces.size(); ++i) {
        const TRecordingPiece &p = timeline.Pieces.at(i);
        const TRecordingPiece &n = timeline.Pieces.at(i + 1);
        if (QFileInfo(p.Path) != info)
            continue;
        if (n.Offset != p.Offset + p.Frames || n.Rate != p.Rate || n.Channels != p.Channels)
            return false;
        next = n.Path;
        endFrame = p.Frames;
        startFrame = 0;
        return true;
    }
    return false;
}
