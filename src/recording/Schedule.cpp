#include "Schedule.h"

#include <cmath>

namespace Schedule {

namespace {

// The start of now's local hour, as an instant: within a repeated hour, the start of the pass
// that now is in.
QDateTime HourStart(const QDateTime &now) {
    const QTime t = now.time();
    return now.addMSecs(-(qint64(t.minute()) * 60000 + qint64(t.second()) * 1000 + t.msec()));
}

} // namespace

bool InWindow(int hour, int startHour, int endHour) {
    if (startHour <= endHour)
        return startHour <= hour && hour <= endHour;
    // Across midnight: 22 to 9 is 22:00:00 to 09:59:59.
    return hour >= startHour || hour <= endHour;
}

QDateTime RotationMoment(const QDateTime &now, int fileMinutes) {
    const int m = now.time().minute();
    return HourStart(now).addSecs(qint64((m / fileMinutes + 1) * fileMinutes) * 60);
}

QDateTime WindowEnd(const QDateTime &now, int startHour, int endHour) {
    // Whole local hours, stepped on the absolute timeline: the repeated hour counts twice and a
    // skipped one not at all.
    QDateTime t = HourStart(now);
    for (int i = 0; i < 26; ++i) {
        t = t.addSecs(3600);
        if (!InWindow(t.time().hour(), startHour, endHour))
            return t;
    }
    return {};
}

TBoundary NextBoundary(const QDateTime &now, int fileMinutes, int startHour, int endHour) {
    const QDateTime rotation = RotationMoment(now, fileMinutes);
    const QDateTime end = WindowEnd(now, startHour, endHour);
    if (end.isValid() && end <= rotation)
        return {end, true};
    return {rotation, false};
}

int ClockPass(const QDateTime &at) {
    // The reading repeats when the offset from UTC has dropped since: d seconds earlier the
    // offset was d seconds larger.
    const int offset = at.offsetFromUtc();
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

QString FileName(const QString &station, const QDateTime &opened, int copy) {
    QString name = station + u'_' + opened.toString(QStringLiteral("yyyyMMdd_HHmmss"));
    if (copy > 1)
        name += QChar(u'a' + std::min(copy, MaxCopy) - 1);
    return name + QStringLiteral(".wma");
}

} // namespace Schedule

float NivelADecibeles(int peak) {
    if (peak == 0)
        return -90.0f;
    const float x = 20.0f * std::log10(float(peak) / 32768.0f);
    return x > 0.0f ? -90.0f : x;
}
