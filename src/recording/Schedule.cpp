#include "Schedule.h"

#include <cmath>

namespace Schedule {

bool InWindow(int hour, int startHour, int endHour) {
    return startHour <= hour && hour <= endHour;
}

QDateTime RotationMoment(const QDateTime &now, int fileMinutes) {
    const int m = now.time().minute();
    const int k = (m / fileMinutes + 1) * fileMinutes - m;
    const QDateTime t = now.addSecs(qint64(k) * 60);
    return QDateTime(t.date(), QTime(t.time().hour(), t.time().minute(), 0));
}

QDateTime WindowEnd(const QDateTime &now, int endHour) {
    return QDateTime(now.date(), QTime(endHour, 59, 59)).addSecs(1);
}

TBoundary NextBoundary(const QDateTime &now, int fileMinutes, int startHour, int endHour) {
    const QDateTime rotation = RotationMoment(now, fileMinutes);
    if (startHour == 0 && endHour == 23)
        return {rotation, false};
    const QDateTime end = WindowEnd(now, endHour);
    if (end <= rotation && end > now)
        return {end, true};
    return {rotation, false};
}

QString MonthFolder(const QString &recordingFolder, const QString &station, const QDate &date) {
    QString root = recordingFolder;
    if (!root.endsWith(u'/'))
        root += u'/';
    return root + station + u'/' + date.toString(QStringLiteral("yyyy MM")) + u'/';
}

QString FileName(const QString &station, const QDateTime &opened) {
    return station + u'_' + opened.toString(QStringLiteral("yyyyMMdd_HHmmss")) +
           QStringLiteral(".wma");
}

} // namespace Schedule

float NivelADecibeles(int peak) {
    if (peak == 0)
        return -90.0f;
    const float x = 20.0f * std::log10(float(peak) / 32768.0f);
    return x > 0.0f ? -90.0f : x;
}
