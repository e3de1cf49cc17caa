#include "TimelineReader.h"

#include "AudioDecoder.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <cstring>

TTimelineReader::TTimelineReader(const QStringList &stationFolders, const QString &station,
                                 qint64 fromMs, qint64 toMs)
    : FTimeline(StationTimeline(stationFolders, station, fromMs, toMs)), FFromMs(fromMs) {
    FRate = FTimeline.Rate ? FTimeline.Rate : 44100;
    FChannels = FTimeline.Channels ? FTimeline.Channels : 1;
    FFrames = (toMs - fromMs) * FRate / 1000;
    for (const TRecordingPiece &p : FTimeline.Pieces)
        FAny = FAny || (p.Rate == FTimeline.Rate && p.Channels == FTimeline.Channels &&
                        p.Frames > 0 && p.StartMs < toMs && p.EndMs() > fromMs);
    FUnreadable.fill(false, FTimeline.Pieces.size());
}

TTimelineReader::~TTimelineReader() = default;

qint64 TTimelineReader::MsAt(qint64 frame) const {
    // Rounded, as pieces are placed: a piece's first sample names its own start again.
    return FFromMs + qint64(std::llround(double(frame) * 1000.0 / FRate));
}

QList<QPair<qint64, qint64>> TTimelineReader::PlannedGaps() const {
    QList<QPair<qint64, qint64>> gaps;
    qint64 at = 0;
    auto gap = [&](qint64 until) {
        if (until > at)
            gaps << qMakePair(MsAt(at), MsAt(until));
        at = std::max(at, until);
    };
    for (const TRecordingPiece &p : FTimeline.Pieces) {
        if (p.Rate != FRate || p.Channels != FChannels)
            continue;
        const qint64 begin = std::max(p.Offset, at);
        const qint64 end = std::min(p.Offset + p.Frames, FFrames);
        if (end <= begin)
            continue;
        gap(begin);
        at = end;
    }
    gap(FFrames);
    return gaps;
}

void TTimelineReader::Silence(qint64 at, std::int16_t *out, qint64 frames) {
    std::memset(out, 0, size_t(frames * FChannels) * sizeof(std::int16_t));
    const qint64 fromMs = MsAt(at);
    const qint64 toMs = MsAt(at + frames);
    if (at == FGapEnd && !FGaps.isEmpty())
        FGaps.last().second = toMs;
    else
        FGaps << qMakePair(fromMs, toMs);
    FGapEnd = at + frames;
}

qint64 TTimelineReader::FromPiece(int index, qint64 at, std::int16_t *out, qint64 frames) {
    const TRecordingPiece &piece = FTimeline.Pieces.at(index);
    if (FOpenPiece != index || !FDecoder || FDecoder->Position() != at - piece.Offset) {
        FDecoder.reset();
        FOpenPiece = index;
        FDecoder = TAudioDecoder::Open(QFile::encodeName(piece.Path).toStdString(), false);
        if (!FDecoder || !FDecoder->Seek(at - piece.Offset)) {
            FDecoder.reset();
            FUnreadable[index] = true; // unreadable now: a gap
            return 0;
        }
    }
    qint64 done = 0;
    while (done < frames) {
        const size_t got = FDecoder->Read(out + done * FChannels, size_t(frames - done));
        if (got == 0) {
            FUnreadable[index] = true; // cut short: the rest is a gap
            break;
        }
        done += qint64(got);
    }
    return done;
}

qint64 TTimelineReader::Read(qint64 at, std::int16_t *out, qint64 frames) {
    frames = std::clamp<qint64>(FFrames - at, 0, frames);
    qint64 done = 0;
    while (done < frames) {
        const qint64 pos = at + done;
        // The piece that holds pos, else where the next one begins.
        qint64 next = FFrames;
        int holder = -1;
        for (int i = 0; i < FTimeline.Pieces.size(); ++i) {
            const TRecordingPiece &p = FTimeline.Pieces.at(i);
            if (p.Rate != FRate || p.Channels != FChannels || FUnreadable.at(i))
                continue;
            // A piece that overlaps the one before gives way to it, as the export has it.
            const qint64 begin = p.Offset, end = p.Offset + p.Frames;
            if (pos >= begin && pos < end) {
                holder = i;
                next = end;
                break;
            }
            if (begin > pos)
                next = std::min(next, begin);
        }
        const qint64 n = std::min(next, at + frames) - pos;
        std::int16_t *to = out + done * FChannels;
        if (holder < 0) {
            Silence(pos, to, n);
            done += n;
            continue;
        }
        const qint64 got = FromPiece(holder, pos, to, n);
        done += got;
    }
    return frames;
}
