#include "RecordingName.h"

#include <QRegularExpression>

#include <cmath>

TRecordingName ParseRecordingName(const QString &fileName) {
    static const QRegularExpression pattern(
        QStringLiteral(
            "^(.*)_([0-9]{4})([0-9]{2})([0-9]{2})_([0-9]{2})([0-9]{2})([0-9]{2})\\.wma$"),
        QRegularExpression::CaseInsensitiveOption);
    TRecordingName result;
    const QRegularExpressionMatch match = pattern.match(fileName);
    if (!match.hasMatch())
        return result;
    const int hour = match.captured(5).toInt();
    const int minute = match.captured(6).toInt();
    const int second = match.captured(7).toInt();
    if (hour > 23 || minute > 59 || second > 59)
        return result;
    result.Station = match.captured(1);
    result.Date = match.captured(2) + '/' + match.captured(3) + '/' + match.captured(4);
    result.HasStart = true;
    result.StartTime = double(hour * 3600 + minute * 60 + second) / 86400.0;
    return result;
}

QString OnAirTime(TDateTime start, double positionSeconds) {
    const double whole = std::floor(std::max(0.0, positionSeconds));
    return FormatDateTime(DefaultFormatSettings.LongTimeFormat, start + whole / 86400.0);
}
