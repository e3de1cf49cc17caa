/*
 * Works out when a deck records and what its files are called, purely from the values passed in. A
 * week is parsed from text or built from one daily window, and the week form of InWindow judges
 * each single hour. WindowEnd and WindowStart step through whole hours asking it, and NextBoundary
 * sets the window's end against the rotation mark to decide where a file stops. ClockPass,
 * MonthFolder and FileName then serve the naming, so that an hour the clock repeats can be told
 * from its first pass.
 */
#include "Schedule.h"

#include <cmath>

namespace Schedule {

namespace {

// The start of now's local hour, as an instant: within a repeated hour, the start of the pass
// that now is in.
QDateTime HourStart(const QDateTime &now) {
    const QTime t = now.time();
    // Subtracting elapsed time keeps the instant in the same pass of a repeated hour; building a
    // new local time from the hour alone would be ambiguous there.
    return now.addMSecs(-(qint64(t.minute()) * 60000 + qint64(t.second()) * 1000 + t.msec()));
}

} // namespace

bool InWindow(int hour, int startHour, int endHour) {
    // Equal hours take this branch and give a window of one hour: 8 to 8 holds 08:00:00 to
    // 08:59:59.
    if (startHour <= endHour)
        return startHour <= hour && hour <= endHour;
    // Across midnight: 22 to 9 is 22:00:00 to 09:59:59.
    return hour >= startHour || hour <= endHour;
}

QDateTime RotationMoment(const QDateTime &now, int fileMinutes) {
    const int m = now.time().minute();
    // Integer division counts the whole periods already past: at minute 47 with 30-minute files,
    // (47 / 30 + 1) * 30 = 60, the start of the next hour. Exactly on a mark, minute 30 also gives
    // 60, so the result is never now itself.
    return HourStart(now).addSecs(qint64((m / fileMinutes + 1) * fileMinutes) * 60);
}

TWeekSchedule TWeekSchedule::Daily(int startHour, int endHour) {
    TWeekSchedule week;
    week.Days.fill({true, startHour, endHour});
    return week;
}

std::optional<TWeekSchedule> ParseWeek(const QString &text, QString *error) {
    const auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return std::nullopt;
    };
    const QStringList days = text.split(u',');
    // split keeps empty parts, so a trailing or doubled comma changes the count and is refused
    // here.
    if (days.size() != 7)
        return fail(QStringLiteral("debe tener siete horarios separados por comas, de lunes a "
                                   "domingo (por ejemplo 6-22,6-22,6-22,6-22,6-22,8-14,-)."));
    static const QString names[7] = {QStringLiteral("lunes"),     QStringLiteral("martes"),
                                     QStringLiteral("miércoles"), QStringLiteral("jueves"),
                                     QStringLiteral("viernes"),   QStringLiteral("sábado"),
                                     QStringLiteral("domingo")};
    TWeekSchedule week;
    for (int d = 0; d < 7; ++d) {
        const QString day = days.at(d).trimmed();
        // Tested before the split, because a lone "-" would split into two empty hours and fail as
        // a bad window.
        if (day == QLatin1String("-")) {
            week.Days[size_t(d)].Records = false;
            continue;
        }
        const QStringList hours = day.split(u'-');
        bool startOk = false, endOk = false;
        // Anything but two parts leaves both flags false, so "6", "6-" and "-1-5" (three parts)
        // all end in the error below.
        const int start = hours.size() == 2 ? hours.at(0).trimmed().toInt(&startOk) : -1;
        const int end = hours.size() == 2 ? hours.at(1).trimmed().toInt(&endOk) : -1;
        if (!startOk || !endOk || start < 0 || start > 23 || end < 0 || end > 23)
            return fail(QStringLiteral("el %1 (\"%2\") debe ser HH-HH con horas de 0 a 23, o - "
                                       "para no grabar.")
                            .arg(names[d], day));
        week.Days[size_t(d)] = {true, start, end};
    }
    return week;
}

QString FormatWeek(const TWeekSchedule &week) {
    QStringList days;
    // A day without recording is written as "-" alone, so its Start and End are lost and read back
    // as the defaults 0 and 23.
    for (const TDayWindow &day : week.Days)
        days << (day.Records ? QStringLiteral("%1-%2").arg(day.Start).arg(day.End)
                             : QStringLiteral("-"));
    return days.join(u',');
}

bool InWindow(const QDateTime &at, const TWeekSchedule &week) {
    const int hour = at.time().hour();
    const int day = at.date().dayOfWeek() - 1; // Monday 0
    const TDayWindow &today = week.Days[size_t(day)];
    // Adding 6 modulo 7 steps back one day without going negative: Monday 0 gives 6, Sunday.
    const TDayWindow &yesterday = week.Days[size_t((day + 6) % 7)];
    // Today's own window, up to midnight when it crosses it.
    if (today.Records && hour >= today.Start && (today.Start > today.End || hour <= today.End))
        return true;
    // Yesterday's, when it crossed midnight into this morning.
    return yesterday.Records && yesterday.Start > yesterday.End && hour <= yesterday.End;
}

QDateTime WindowEnd(const QDateTime &now, int startHour, int endHour) {
    return WindowEnd(now, TWeekSchedule::Daily(startHour, endHour));
}

QDateTime WindowEnd(const QDateTime &now, const TWeekSchedule &week) {
    // Whole local hours, stepped on the absolute timeline: the repeated hour counts twice and a
    // skipped one not at all. A week of windows that join ends within eight days, or never.
    QDateTime t = HourStart(now);
    // The limit of 194 hours ends the search when every hour is inside, as with 0 to 23 each day;
    // the invalid result then means no end.
    for (int i = 0; i < 8 * 24 + 2; ++i) {
        t = t.addSecs(3600);
        if (!InWindow(t, week))
            return t;
    }
    return {};
}

QDateTime WindowStart(const QDateTime &now, const TWeekSchedule &week) {
    QDateTime t = HourStart(now);
    // The search begins at the next whole hour, so the hour that holds now is not examined.
    for (int i = 0; i < 8 * 24 + 2; ++i) {
        t = t.addSecs(3600);
        if (InWindow(t, week))
            return t;
    }
    return {};
}

TBoundary NextBoundary(const QDateTime &now, int fileMinutes, int startHour, int endHour) {
    return NextBoundary(now, fileMinutes, TWeekSchedule::Daily(startHour, endHour));
}

TBoundary NextBoundary(const QDateTime &now, int fileMinutes, const TWeekSchedule &week) {
    const QDateTime rotation = RotationMoment(now, fileMinutes);
    const QDateTime end = WindowEnd(now, week);
    // A tie goes to the window's end, so no new file is opened at the hour recording stops: with a
    // window up to 22 and 30-minute files, 22:40 gives 23:00 for both, and EndsWindow is true.
    if (end.isValid() && end <= rotation)
        return {end, true};
    return {rotation, false};
}

int ClockPass(const QDateTime &at) {
    // The reading repeats when the offset from UTC has dropped since: d seconds earlier the
    // offset was d seconds larger.
    const int offset = at.offsetFromUtc();
    // With clocks going back from UTC+2 to UTC+1, the second 02:30 has offset 3600 and one hour
    // earlier it was 7200 = 3600 + 3600, so the answer is 2. At 03:30 no step matches and it is 1.
    for (int d : {1800, 3600, 7200})
        if (at.addSecs(-d).offsetFromUtc() == offset + d)
            return 2;
    return 1;
}

QString MonthFolder(const QString &recordingFolder, const QString &station, const QDate &date) {
    QString root = recordingFolder;
    if (!root.endsWith(u'/'))
        root += u'/';
    return root + station + u'/' + date.toString(QStringLiteral("yyyy MM")) + u'/';
}

QString FileName(const QString &station, const QDateTime &opened, int copy,
                 const QString &extension) {
    QString name = station + u'_' + opened.toString(QStringLiteral("yyyyMMdd_HHmmss"));
    // Copy 2 adds "b"; from 26 on the letter stays "z", so higher copies no longer give new names.
    if (copy > 1)
        name += QChar(u'a' + std::min(copy, MaxCopy) - 1);
    return name + u'.' + extension;
}

} // namespace Schedule

float NivelADecibeles(int peak) {
    // The logarithm of 0 is minus infinity, so silence gets a fixed floor instead.
    if (peak == 0)
        return -90.0f;
    const float x = 20.0f * std::log10(float(peak) / 32768.0f);
    // Full scale, 32768, gives exactly 0 dB and is kept; half of it, 16384, gives about -6.
    return x > 0.0f ? -90.0f : x;
}
