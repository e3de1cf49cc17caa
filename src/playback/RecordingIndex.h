#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The recordings of a station as one timeline: which file holds which moment, joined to the
// sample. Every player and exporter places recordings by this one rule:
// - a file that states its span (first sample's time to the millisecond, own samples) holds that
//   many decoded samples from that time;
// - a file made before spans holds what it decodes, from the time its name tells;
// - a file that begins where the one before it ends (within a tenth of a second) follows it
//   sample for sample, and an older file is cut where the next one begins (its padding).
struct TRecordingPiece {
    QString Path;
    qint64 StartMs = 0; // wall time of its first own sample
    qint64 Frames = 0;  // own samples per channel
    qint64 Offset = 0;  // its first own sample on the timeline (see TStationTimeline)
    int Rate = 0;
    int Channels = 0;
    int Bitrate = 0;
    bool Spanned = false; // states its own span
    // Ms of the end of its own part.
    qint64 EndMs() const { return Rate ? StartMs + Frames * 1000 / Rate : StartMs; }
    // Its length on a timeline of that rate (a piece of another rate is resampled to it).
    qint64 FramesAt(int rate) const {
        return rate == Rate || !Rate ? Frames : (Frames * rate + Rate / 2) / Rate;
    }
};

// The pieces of one station that touch [fromMs, toMs), in order. Offsets count samples from
// fromMs at the rate of the first piece (Rate, Channels); a piece that follows another of its
// rate is placed right after it. Pieces of another rate or channel count (the operator changed
// them) are on the timeline too, at their own times.
struct TStationTimeline {
    QList<TRecordingPiece> Pieces;
    int Rate = 0;
    int Channels = 0;
    int Bitrate = 0;
    // Files named like the station's recordings that were set aside, each "path: why".
    QStringList Skipped;
};

// The span a recording states, when its audio bears it out; when it does not (another start
// than its name's, more or fewer samples than it decodes to), the span its audio gives: from
// the name's time, as long as it decodes. Not Known for a file that states none.
struct TRecordingSpan;
TRecordingSpan CheckedRecordingSpan(const QString &path);

// The wall time that a recording's name tells ("…_20261025_020000b.wma": the second pass through
// 02:00 of the autumn change of clocks), in ms since the epoch; -1 for a name that is none.
qint64 NameTimeMs(const QString &fileName);

// Rates a capture can have: anything else in a header is no recording of ours.
inline constexpr int LowestRecordingRate = 8000;
inline constexpr int HighestRecordingRate = 96000;

// stationFolders: the folders "<Ruta>/<station>/" that may hold the station's recordings.
// rate: the timeline's rate when not 0 (a rate asked for); otherwise the first piece's.
TStationTimeline StationTimeline(const QStringList &stationFolders, const QString &station,
                                 qint64 fromMs, qint64 toMs, int rate = 0);

// The station folder that a folder of the player belongs to: a month folder's parent, or the
// folder itself when it holds month folders; empty when it is neither.
QString StationFolderOf(const QString &folder);

// Where a moment of a station went on air: the recording and the position in it (seconds from
// its first own sample). False when no recording holds it.
bool FindMoment(const QString &stationFolder, qint64 ms, QString &path, double &seconds);

// The recording that goes on where path's own samples end, sample for sample: path's own part
// ends at endFrame of its decoded samples, and next's begins at startFrame of its own. False when
// no recording of the station follows it without a break.
bool FollowingRecording(const QString &path, QString &next, qint64 &endFrame, qint64 &startFrame);
