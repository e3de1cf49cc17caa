/*
 * Turns a recording's file name into the station, date, start and copy to show, and turns a start
 * and a position back into clock text. Times of day are fractions of a day in both directions.
 */
#include "RecordingName.h"
#include "RecordingNames.h"

#include <QRegularExpression>

#include <cmath>

TRecordingName ParseRecordingName(const QString &fileName) {
    static const QRegularExpression pattern(
        QStringLiteral("^(.*)_([0-9]{4})([0-9]{2})([0-9]{2})_([0-9]{2})([0-9]{2})([0-9]{2})([b-z]?)"
                       "\\." GV_RECORDING_EXTENSIONS "$"),
        QRegularExpression::CaseInsensitiveOption);
    TRecordingName result;
    const QRegularExpressionMatch match = pattern.match(fileName);
    if (!match.hasMatch())
        return result;
    const int hour = match.captured(5).toInt();
    const int minute = match.captured(6).toInt();
    const int second = match.captured(7).toInt();
    // Checked before any field is set, so a refused name gives the empty result.
    if (hour > 23 || minute > 59 || second > 59)
        return result;
    result.Station = match.captured(1);
    result.Date = match.captured(2) + '/' + match.captured(3) + '/' + match.captured(4);
    result.HasStart = true;
    const QString copy = match.captured(8).toLower();
    result.Copy = copy.isEmpty() ? 1 : copy.at(0).unicode() - u'a' + 1;
    // 14:45:00 is 53100 / 86400, about 0.6146.
    result.StartTime = double(hour * 3600 + minute * 60 + second) / 86400.0;
    return result;
}

// The added millionth of a second keeps a whole second stored as a day fraction from falling just
// below itself and being floored to the second before.
QString OnAirTime(TDateTime start, double positionSeconds, int copy) {
    // Whole seconds of the moment itself: a start that the recording states to the millisecond
    // is not a whole second.
    const double moment =
        std::floor(start * 86400.0 + std::max(0.0, positionSeconds) + 1e-6) / 86400.0;
    const QString time = FormatDateTime(DefaultFormatSettings.LongTimeFormat, moment);
    return copy > 1 ? QStringLiteral("%1 (%2)").arg(time).arg(copy) : time;
}
