#pragma once

#include "FormatSettings.h"

#include <QString>

// What the player window shows of a recording from its file name, as the recorder writes it:
// "STATION_YYYYMMDD_HHMMSS.wma", or with a copy letter after the seconds ("…_020000b.wma": the
// second pass through the hour repeated when the clocks go back, or a name already taken). The
// station may itself hold "_": the date and the time are the last two fields.
struct TRecordingName {
    QString Station;
    QString Date; // "YYYY/MM/DD"
    bool HasStart = false;
    TDateTime StartTime = 0; // time of day the recording began
    int Copy = 1;            // 2 for "b", 3 for "c", ...
};

// All fields empty when the name does not follow the pattern (or its time is no time of day).
TRecordingName ParseRecordingName(const QString &fileName);

// The wall-clock time at which the sound at the position went on air, in the long time format;
// past midnight it goes on from 00:00:00.
// A copy past the first is marked after the time: "02:01:15 (2)".
QString OnAirTime(TDateTime start, double positionSeconds, int copy = 1);
