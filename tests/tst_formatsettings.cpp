/*
 * Checks format records built from locales, the text that date-time formatting produces from them,
 * and the conversion between QDateTime and a fractional day count. One setup call comes before all
 * the tests, which then read two shared records: the Mexican one and the program-wide default.
 * Table-driven tests pair a data slot with a test slot of the same name, and each row feeds one
 * run of that test.
 */
#include "FormatSettings.h"

#include <QTest>

class TestFormatSettings : public QObject {
    Q_OBJECT

    static TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
        return DateTimeFromQt(QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms)));
    }

private slots:
    // Qt Test runs this slot once before the first test, even when a single test is selected, so
    // the shared records are set up before they are read.
    void initTestCase() { InitFormatSettings(); }

    void mexicanConventions() {
        const TFormatSettings &mx = FormatSettingsMX;
        // 24-hour clock with a leading zero, derived from the locale's clock settings.
        QCOMPARE(mx.LongTimeFormat, QString("hh:mm:ss"));
        QCOMPARE(mx.ShortTimeFormat, QString("hh:mm"));
        // Only the two ends are compared, so the kind of space between the letters may vary with
        // the locale data.
        QVERIFY(mx.TimeAMString.startsWith("a.") && mx.TimeAMString.endsWith("m."));
        QVERIFY(mx.TimePMString.startsWith("p.") && mx.TimePMString.endsWith("m."));
        QCOMPARE(mx.LongMonthNames[0], QString("enero"));
        QCOMPARE(mx.LongMonthNames[11], QString("diciembre"));
        QCOMPARE(mx.ShortMonthNames[0], QString("ene"));
        // Day names start at Sunday with index 0, unlike Qt's dayOfWeek(), which runs from Monday
        // = 1 to Sunday = 7.
        QCOMPARE(mx.LongDayNames[0], QString("domingo"));
        QCOMPARE(mx.LongDayNames[6], QString("sábado"));
        QCOMPARE(mx.ShortDayNames[1], QString("lun"));
        // The quotes keep the "d" of "de" from being read as a day code.
        QCOMPARE(mx.LongDateFormat, QString("dddd, d \"de\" mmmm \"de\" yyyy"));
        QCOMPARE(mx.ShortDateFormat, QString("dd/mm/yy"));
        QCOMPARE(mx.DecimalSeparator, QChar('.'));
        QCOMPARE(mx.ThousandSeparator, QChar(','));
        QCOMPARE(mx.CurrencyString, QString("$"));
        QCOMPARE(mx.CurrencyDecimals, quint8(2));
        QCOMPARE(mx.CurrencyFormat, quint8(0)); // $1
    }

    void programWideDefaults() {
        const TFormatSettings &d = DefaultFormatSettings;
        QCOMPARE(d.ThousandSeparator, QChar(','));
        QCOMPARE(d.DecimalSeparator, QChar('.'));
        QCOMPARE(d.DateSeparator, QChar('/'));
        QCOMPARE(d.TimeSeparator, QChar(':'));
        QCOMPARE(d.ListSeparator, QChar(','));
        QCOMPARE(d.CurrencyString, QString("$"));
        // Four year digits here, against two in the Mexican record, so this value does not come
        // straight from the locale.
        QCOMPARE(d.ShortDateFormat, QString("dd/mm/yyyy"));
        // The rest comes from the locale.
        QCOMPARE(d.LongTimeFormat, FormatSettingsMX.LongTimeFormat);
        QCOMPARE(d.LongMonthNames, FormatSettingsMX.LongMonthNames);
        QCOMPARE(d.LongDateFormat, FormatSettingsMX.LongDateFormat);
    }

    // Clock settings of other locales: 12-hour clocks, with the designator after or before.
    void timeFormatsFromClockSettings_data() {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("shortTime");
        QTest::addColumn<QString>("longTime");
        QTest::newRow("en_US") << QLocale(QLocale::English, QLocale::UnitedStates) << "h:mm ampm"
                               << "h:mm:ss ampm";
        QTest::newRow("ko_KR") << QLocale(QLocale::Korean, QLocale::SouthKorea) << "ampm h:mm"
                               << "ampm h:mm:ss";
        QTest::newRow("de_DE") << QLocale(QLocale::German, QLocale::Germany) << "hh:mm"
                               << "hh:mm:ss";
    }

    void timeFormatsFromClockSettings() {
        QFETCH(QLocale, locale);
        QFETCH(QString, shortTime);
        QFETCH(QString, longTime);
        const TFormatSettings fs = TFormatSettings::FromLocale(locale);
        QCOMPARE(fs.ShortTimeFormat, shortTime);
        QCOMPARE(fs.LongTimeFormat, longTime);
    }

    void formatDateTime_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("expected");
        // The value column holds doubles and some rows stream At() straight into it, so TDateTime
        // has to be the same type as double.
        const double t = At(2012, 4, 17, 14, 44, 51, 456);
        QTest::newRow("default date and time") << "c" << t << "17/04/2012 14:44:51";
        QTest::newRow("midnight shows no time") << "c" << At(2012, 4, 17) << "17/04/2012";
        QTest::newRow("long time") << "tt" << t << "14:44:51";
        QTest::newRow("short time") << "t" << t << "14:44";
        // "mm" means minutes right after an hour code, giving 44; in the next row it has no hour
        // before it and gives month 04.
        QTest::newRow("minutes after hours") << "hh:mm" << t << "14:44";
        QTest::newRow("months elsewhere") << "yyyy/mm/dd" << t << "2012/04/17";
        // Dividing seconds by 86400 gives a fraction of a day: 3723.4567 s is 1 h, 2 min and
        // 3.4567 s, and the milliseconds round up to 457.
        QTest::newRow("player time") << "hh:nn:ss.zzz" << 3723.4567 / 86400 << "01:02:03.457";
        QTest::newRow("player intro") << "nn:ss.zzz" << 65.25 / 86400 << "01:05.250";
        QTest::newRow("names") << "dddd d mmmm yy" << t << "martes 17 abril 12";
        QTest::newRow("short names") << "ddd mmm" << t << "mar abr";
        QTest::newRow("long date") << "dddddd" << t << "martes, 17 de abril de 2012";
        QTest::newRow("no padding")
            << "d/m/yyyy h:n:s" << At(2012, 1, 2, 3, 4, 5) << "2/1/2012 3:4:5";
        // Both quote styles pass their content through unchanged; only the bare "hh" becomes 14.
        QTest::newRow("quoted text") << "'h' \"mm\" hh" << t << "h mm 14";
        // The marker comes after the hour code yet turns 14 into 2, so the formatter must know of
        // it before it writes the hour.
        QTest::newRow("am/pm") << "h am/pm" << t << "2 pm";
        // On the 12-hour clock, hours 0 and 12 both print as 12, never 0.
        QTest::newRow("a/p at noon") << "hh a/p" << At(2012, 1, 1, 12) << "12 p";
        QTest::newRow("midnight in 12 hours") << "h:nn AM/PM" << At(2012, 1, 1, 0, 5) << "12:05 AM";
        // A day fraction cannot hold this time exactly, so the result must neither drop to 998 nor
        // spill into the next day.
        QTest::newRow("ms rounding carries")
            << "hh:nn:ss.zzz" << At(2012, 1, 1, 23, 59, 59, 999) << "23:59:59.999";
    }

    void formatDateTime() {
        QFETCH(QString, format);
        QFETCH(double, value);
        QFETCH(QString, expected);
        QCOMPARE(FormatDateTime(format, value), expected);
    }

    void mexicanRecordKeepsLocaleSeparators() {
        const TDateTime t = At(2012, 4, 17, 9, 5, 1);
        // The same moment is printed through both records, so only the year's width differs.
        QCOMPARE(FormatDateTime("c", t, FormatSettingsMX), QString("17/04/12 09:05:01"));
        QCOMPARE(FormatDateTime("c", t), QString("17/04/2012 09:05:01"));
    }

    void dateTimeRoundTrip() {
        const QDateTime qt(QDate(2026, 12, 15), QTime(4, 33, 34, 125));
        // QDateTime equality is exact to the millisecond, so the way back must recover 125 ms from
        // an inexact fraction.
        QCOMPARE(DateTimeToQt(DateTimeFromQt(qt)), qt);
        // Fixes the origin of the count: day 0 is 30 December 1899, and noon adds half a day.
        QCOMPARE(DateTimeFromQt(QDateTime(QDate(1899, 12, 30), QTime(12, 0))), 0.5);
    }
};

QTEST_GUILESS_MAIN(TestFormatSettings)
#include "tst_formatsettings.moc"
