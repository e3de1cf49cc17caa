#pragma once

#include "RecordingIndex.h"

#include <QList>
#include <QPair>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

class TAudioDecoder;
struct SwrContext;

// A station's audio from one moment on, sample by sample, as the export hands it over: the
// recordings placed by TStationTimeline, silence where none holds a sample. Reads may jump
// (a byte range of a download); reading straight on keeps one decoder open. A recording of
// another rate or channel count than the range's is resampled and mixed to the range's.
// Not thread-safe: one request's thread at a time.
class TTimelineReader {
public:
    // rate: the range's rate when not 0; otherwise its first recording's.
    TTimelineReader(const QStringList &stationFolders, const QString &station, qint64 fromMs,
                    qint64 toMs, int rate = 0);
    ~TTimelineReader();

    // A recording touches the range.
    bool Any() const { return FAny; }
    int Rate() const { return FRate; }
    int Channels() const { return FChannels; }
    qint64 Frames() const { return FFrames; }
    const TStationTimeline &Timeline() const { return FTimeline; }
    // What no recording covers, known before reading (ms since the epoch, [from, to)).
    QList<QPair<qint64, qint64>> PlannedGaps() const;
    // What was given as silence so far: the planned gaps met, and parts of recordings that
    // could not be read when they were reached.
    const QList<QPair<qint64, qint64>> &Gaps() const { return FGaps; }

    // Fills out with frames samples per channel from sample at of the range (interleaved,
    // Channels() wide); past the range's end nothing is given. Returns the frames given.
    qint64 Read(qint64 at, std::int16_t *out, qint64 frames);

private:
    qint64 MsAt(qint64 frame) const;
    void Silence(qint64 at, std::int16_t *out, qint64 frames);
    qint64 FromPiece(int index, qint64 at, std::int16_t *out, qint64 frames);
    // Where a piece ends on the range's timeline.
    qint64 EndOf(const TRecordingPiece &piece) const {
        return piece.Offset + piece.FramesAt(FRate);
    }
    // The open piece's next samples at the range's rate (its own channels) into FPending; false
    // at its end.
    bool Decode();

    TStationTimeline FTimeline;
    qint64 FFromMs = 0;
    qint64 FFrames = 0;
    int FRate = 44100;
    int FChannels = 1;
    bool FAny = false;
    QList<bool> FUnreadable;
    QList<QPair<qint64, qint64>> FGaps;
    qint64 FGapEnd = -1; // where the last gap met ends, in samples: a gap read on grows it
    int FOpenPiece = -1;
    std::unique_ptr<TAudioDecoder> FDecoder;
    struct TResamplerFree {
        void operator()(SwrContext *context) const;
    };
    std::unique_ptr<SwrContext, TResamplerFree> FResampler; // for a piece of another rate
    bool FFlushed = false;
    qint64 FNextAt = -1; // where reading the open piece on continues, on the range's timeline
    std::vector<std::int16_t> FSource, FPending; // the piece's channels
    size_t FPendingAt = 0;                       // frames of FPending already given
};
