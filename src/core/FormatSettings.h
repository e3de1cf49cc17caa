#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <array>

// Dates and times as whole and fractional days since 1899-12-30, the unit every time of day and
// date of the program is kept in.
using TDateTime = double;

TDateTime DateTimeFromQt(const QDateTime &value);
QDateTime DateTimeToQt(TDateTime value);

// The conventions every formatted date, time and number follows. Patterns use the classic
// tokens: d/dd/ddd/dddd day, m/mm/mmm/mmmm month (minutes right after an hour), yy/yyyy year,
// h/hh hour, n/nn minutes, s/ss seconds, z/zzz milliseconds, t/tt short/long time,
// ampm/am/pm/a/p designators, c date and time, "/" and ":" the separators, quotes for literals.
struct TFormatSettings {
    quint8 CurrencyFormat = 0;
    quint8 NegCurrFormat = 0;
    QChar ThousandSeparator;
    QChar DecimalSeparator;
    quint8 CurrencyDecimals = 2;
    QChar DateSeparator;
    QChar TimeSeparator;
    QChar ListSeparator;
    QString CurrencyString;
    QString ShortDateFormat;
    QString LongDateFormat;
    QString TimeAMString;
    QString TimePMString;
    QString ShortTimeFormat;
    QString LongTimeFormat;
    std::array<QString, 12> ShortMonthNames;
    std::array<QString, 12> LongMonthNames;
    std::array<QString, 7> ShortDayNames; // [0] is Sunday
    std::array<QString, 7> LongDayNames;

    // The conventions of a locale, time formats derived from its clock settings.
    static TFormatSettings FromLocale(const QLocale &locale);
};

// The Spanish (Mexico) conventions as the locale has them.
extern TFormatSettings FormatSettingsMX;
// The program-wide defaults: Spanish (Mexico) with fixed separators ("," thousands, "."
// decimals, "/" dates, ":" times, "," lists, "$") and the short date "dd/mm/yyyy".
extern TFormatSettings DefaultFormatSettings;

// Fixes both records; the first thing the program does, before any window exists.
void InitFormatSettings();

// Converts a locale's date or time pattern to the tokens above.
QString PatternFromLocale(const QString &qtPattern);

QString FormatDateTime(const QString &format, TDateTime value,
                       const TFormatSettings &settings = DefaultFormatSettings);
// Date, a blank and the long time; the time is left out at midnight exactly.
QString DateTimeToStr(TDateTime value, const TFormatSettings &settings = DefaultFormatSettings);
