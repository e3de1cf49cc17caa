#pragma once

#include <QDateTime>
#include <QString>

#include <array>
#include <optional>

// When a deck records and how its files are named: plain functions of the time passed in. Every
// instant is on the absolute timeline; the local clock (the zone the time passed in carries)
// only finds the whole periods and names the files, so a change of clocks neither repeats nor
// skips a mark.
namespace Schedule {

// Inside the window of hours: start ≤ hour ≤ end; a start after the end crosses midnight (22 to 9
// holds 22:00:00 to 09:59:59).
bool InWindow(int hour, int startHour, int endHour);

// A day's window of hours, as the deck's hours (overnight when the start is after the end), or
// none: a day without recording.
struct TDayWindow {
    bool Records = true;
    int Start = 0;
    int End = 23;
    bool operator==(const TDayWindow &) const = default;
};
// A window for each day of the week, Monday first. A window belongs to the day it starts: one
// that crosses midnight goes on into the next morning whatever that day's own window is.
struct TWeekSchedule {
    std::array<TDayWindow, 7> Days;
    static TWeekSchedule Daily(int startHour, int endHour);
    bool operator==(const TWeekSchedule &) const = default;
};
// "6-22,6-22,6-22,6-22,6-22,8-14,-": seven windows, Monday to Sunday, each "HH-HH" or "-".
// Nothing, with *error set (Spanish, for the operator), when the text is not such a week.
std::optional<TWeekSchedule> ParseWeek(const QString &text, QString *error = nullptr);
QString FormatWeek(const TWeekSchedule &week);
// Whether the local time at lies inside the week's windows.
bool InWindow(const QDateTime &at, const TWeekSchedule &week);

// The next rotation mark after now for files of fileMinutes: the next multiple of the length
// counted from the start of now's local hour, after the current minute, at second 0.
// fileMinutes must be 1 or more. Always later than now, even across a change of clocks.
QDateTime RotationMoment(const QDateTime &now, int fileMinutes);

// The end of the window of hours that holds now: the first whole local hour after now that lies
// outside the window. Invalid when the window holds every hour.
QDateTime WindowEnd(const QDateTime &now, int startHour, int endHour);
QDateTime WindowEnd(const QDateTime &now, const TWeekSchedule &week);
// The next start of a window after now, outside one: the first whole local hour inside it.
// Invalid when the week records at no hour.
QDateTime WindowStart(const QDateTime &now, const TWeekSchedule &week);

// Where the current file ends: the rotation mark, or the window's end when that comes first
// (no short file is opened there). A window of 00:00 to 23:59 never ends.
struct TBoundary {
    QDateTime At;
    bool EndsWindow = false;
};
TBoundary NextBoundary(const QDateTime &now, int fileMinutes, int startHour, int endHour);
TBoundary NextBoundary(const QDateTime &now, int fileMinutes, const TWeekSchedule &week);

// 2 when the local clock reads at's time for the second time (the hour repeated when the clocks
// go back), else 1.
int ClockPass(const QDateTime &at);

// recording folder / station / "yyyy mm" /
QString MonthFolder(const QString &recordingFolder, const QString &station, const QDate &date);
// station + "_" + "yyyymmdd_hhnnss" + "." + extension. copy 2, 3, ... adds "b", "c", ... after
// the seconds: the second pass through a repeated hour, or a name that was already taken. The
// letters sort after the plain name.
QString FileName(const QString &station, const QDateTime &opened, int copy = 1,
                 const QString &extension = QStringLiteral("wma"));
// The highest copy a name can carry.
inline constexpr int MaxCopy = 26;

} // namespace Schedule

// A peak (0..32768) in decibels: 20·log10(p/32768) in single precision; 0 and readings that
// are not valid (above 0 dB) give -90.
float NivelADecibeles(int peak);
