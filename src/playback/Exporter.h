#pragma once

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

// Hands over what a station put on the air between two moments: one WAV (PCM at the
// recordings' rate) or WMA, MP3, Opus or FLAC file with exactly those samples, joined across as
// many recordings as needed by the rule of TStationTimeline. What no recording covers is silence,
// and listed. Runs on whichever thread calls it; touches no widget.
struct TExportRequest {
    QString Station;
    QStringList StationFolders; // "<Ruta>/<station>/" of every deck that records it
    QDateTime Start;
    qint64 Seconds = 0;
    QString Output; // ".wav", ".wma", ".mp3", ".opus" or ".flac"; never replaced
    int Rate = 0;   // the output's sample rate; 0: the range's first recording's
    QString User;   // who exports, for the activity log ("consola", the desktop's); empty: none
};

struct TExportResult {
    bool Ok = false;
    QString Error;                     // in the operator's words, when not Ok
    QList<QPair<qint64, qint64>> Gaps; // ms since the epoch, [from, to)
    qint64 Frames = 0;                 // samples per channel written
    int Rate = 0;
    // No recording of the station touches the range: nothing was written (Error says so).
    bool NoRecordings = false;
    // Files named like recordings that are none of the station's, not used ("path: why").
    QStringList Skipped;
};

// A WAV header for frames samples per channel of 16-bit PCM: RIFF, or RF64 when the data passes
// what 32 bits can say. The RIFF size (the whole file's, less 8) is left 0, to be set at the end.
QByteArray WavHeader(int rate, int channels, qint64 frames);
// A WAV's LIST INFO chunk naming the audio (INAM) and describing it (ICMT), in UTF-8.
QByteArray WavInfoChunk(const QString &title, const QString &comment);
// An ID3v2.4 tag with a title and a comment, in UTF-8, for the front of an MP3 stream.
QByteArray Id3Tag(const QString &title, const QString &comment);

struct TStationTimeline;
// What an export says of itself: the station and the range, its gaps (ms since the epoch), and
// the recordings it came from with the hash each one's seal gives it.
QString ExportDescription(const QString &station, const QDateTime &start, qint64 seconds,
                          const QList<QPair<qint64, qint64>> &gaps,
                          const TStationTimeline &timeline, qint64 frames, int rate, int channels);

// The name the player offers: <station>_<yyyyMMdd>_<HHmmss>_<seconds>s.<ext>
QString ExportFileName(const QString &station, const QDateTime &start, qint64 seconds,
                       const QString &extension);
// What is wrong with the request before anything is read; empty when it can go ahead.
QString ExportRequestError(const TExportRequest &request, const QDateTime &now);
// A gap in the operator's words: "2026-05-12 14:55:00,000 a 14:56:00,000 (60,000 s)".
QString DescribeGap(const QPair<qint64, qint64> &gap);

// progress(0..1) is called now and then; returning false cancels (the output is removed).
TExportResult ExportRange(const TExportRequest &request, const QDateTime &now,
                          const std::function<bool(double)> &progress = {});
