#pragma once

#include <QDateTime>
#include <QString>

// When a deck records and how its files are named: plain functions of the time passed in.
namespace Schedule {

// Inside the window of hours: start ≤ hour ≤ end (a start after the end gives no hour).
bool InWindow(int hour, int startHour, int endHour);

// The next rotation mark after now for files of fileMinutes: the next multiple of the length
// past the hour, after the current minute, at second 0. fileMinutes must be 1 or more.
QDateTime RotationMoment(const QDateTime &now, int fileMinutes);

// The end of the window of hours that holds now: endHour:59:59 + 1 s, on now's day.
QDateTime WindowEnd(const QDateTime &now, int endHour);

// Where the current file ends: the rotation mark, or the window's end when that comes first
// (no short file is opened there). A window of 00:00 to 23:59 never ends.
struct TBoundary {
    QDateTime At;
    bool EndsWindow = false;
};
TBoundary NextBoundary(const QDateTime &now, int fileMinutes, int startHour, int endHour);

// recording folder / station / "yyyy mm" /
QString MonthFolder(const QString &recordingFolder, const QString &station, const QDate &date);
// station + "_" + "yyyymmdd_hhnnss" + ".wma"
QString FileName(const QString &station, const QDateTime &opened);

} // namespace Schedule

// A peak (0..32768) in decibels: 20·log10(p/32768) in single precision; 0 and readings that
// are not valid (above 0 dB) give -90.
float NivelADecibeles(int peak);
