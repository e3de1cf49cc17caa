#pragma once

#include <QDateTime>
#include <QString>

// When a deck records and how its files are named: plain functions of the time passed in. Every
// instant is on the absolute timeline; the local clock (the zone the time passed in carries)
// only finds the whole periods and names the files, so a change of clocks neither repeats nor
// skips a mark.
namespace Schedule {

// Inside the window of hours: start ≤ hour ≤ end; a start after the end crosses midnight (22 to 9
// holds 22:00:00 to 09:59:59).
bool InWindow(int hour, int startHour, int endHour);

// The next rotation mark after now for files of fileMinutes: the next multiple of the length
// counted from the start of now's local hour, after the current minute, at second 0.
// fileMinutes must be 1 or more. Always later than now, even across a change of clocks.
QDateTime RotationMoment(const QDateTime &now, int fileMinutes);

// The end of the window of hours that holds now: the first whole local hour after now that lies
// outside the window. Invalid when the window holds every hour.
QDateTime WindowEnd(const QDateTime &now, int startHour, int endHour);

// Where the current file ends: the rotation mark, or the window's end when that comes first
// (no short file is opened there). A window of 00:00 to 23:59 never ends.
struct TBoundary {
    QDateTime At;
    bool EndsWindow = false;
};
TBoundary NextBoundary(const QDateTime &now, int fileMinutes, int startHour, int endHour);

// 2 when the local clock reads at's time for the second time (the hour repeated when the clocks
// go back), else 1.
int ClockPass(const QDateTime &at);

// recording folder / station / "yyyy mm" /
QString MonthFolder(const QString &recordingFolder, const QString &station, const QDate &date);
// station + "_" + "yyyymmdd_hhnnss" + ".wma". copy 2, 3, ... adds "b", "c", ... after the
// seconds: the second pass through a repeated hour, or a name that was already taken. The
// letters sort after the plain name.
QString FileName(const QString &station, const QDateTime &opened, int copy = 1);
// The highest copy a name can carry.
inline constexpr int MaxCopy = 26;

} // namespace Schedule

// A peak (0..32768) in decibels: 20·log10(p/32768) in single precision; 0 and readings that
// are not valid (above 0 dB) give -90.
float NivelADecibeles(int peak);
