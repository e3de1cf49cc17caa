#include "OrvLevel.h"
#include "Schedule.h"

#include <QSet>
#include <QTest>
#include <QTimeZone>

#include <cmath>
#include <limits>

using namespace Schedule;

class TestSchedule : public QObject {
    Q_OBJECT

    static QDateTime At(const char *text) {
        return QDateTime::fromString(QString::fromLatin1(text), "yyyy-MM-dd HH:mm:ss");
    }

private slots:
    void windowOfHours_data() {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        QTest::addColumn<QString>("inside"); // one letter per hour 0..23
        QTest::newRow("06:00 to 18:59") << 6 << 18 << "......XXXXXXXXXXXXX.....";
        QTest::newRow("same hour") << 9 << 9 << ".........X..............";
        QTest::newRow("overnight 22 to 9") << 22 << 9 << "XXXXXXXXXX............XX";
        QTest::newRow("overnight 20 to 4") << 20 << 4 << "XXXXX...............XXXX";
        QTest::newRow("start = end + 1") << 10 << 9 << "XXXXXXXXXXXXXXXXXXXXXXXX";
        QTest::newRow("23 to 0") << 23 << 0 << "X......................X";
        QTest::newRow("whole day") << 0 << 23 << "XXXXXXXXXXXXXXXXXXXXXXXX";
    }
    void windowOfHours() {
        QFETCH(int, start);
        QFETCH(int, end);
        QFETCH(QString, inside);
        for (int h = 0; h < 24; ++h)
            QCOMPARE(InWindow(h, start, end), inside.at(h) == 'X');
    }

    void rotationMoments_data() {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<int>("minutes");
        QTest::addColumn<QDateTime>("mark");
        QTest::newRow("14:07:31, 15 min")
            << At("2024-05-17 14:07:31") << 15 << At("2024-05-17 14:15:00");
        QTest::newRow("14:15:10, 15 min")
            << At("2024-05-17 14:15:10") << 15 << At("2024-05-17 14:30:00");
        QTest::newRow("23:50, 60 min")
            << At("2024-05-17 23:50:00") << 60 << At("2024-05-18 00:00:00");
        QTest::newRow("new year, 5 min")
            << At("2024-12-31 23:59:55") << 5 << At("2025-01-01 00:00:00");
        QTest::newRow("on a mark") << At("2024-05-17 14:30:00") << 30 << At("2024-05-17 15:00:00");
        // Multiples are counted from the start of the hour: 14:45 is past, 15:30 is next.
        QTest::newRow("length not dividing the hour")
            << At("2024-05-17 14:50:00") << 45 << At("2024-05-17 15:30:00");
    }
    void rotationMoments() {
        QFETCH(QDateTime, now);
        QFETCH(int, minutes);
        QFETCH(QDateTime, mark);
        QCOMPARE(RotationMoment(now, minutes), mark);
    }

    // Walks the marks through the changes of clocks of two zones, both ways: each mark is later
    // than the one before by exactly the file length (the changes move whole hours), falls on a
    // multiple of the length on the local clock, and no two files get one name.
    void marksAcrossChangesOfClocks_data() {
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QDateTime>("from"); // UTC, three hours before the change
        QTest::addColumn<int>("minutes");
        QTest::addColumn<int>("secondPass"); // names of the repeated hour
        const struct {
            const char *Name, *Zone, *From;
            bool Autumn;
        } changes[] = {{"Madrid spring", "Europe/Madrid", "2026-03-28 22:00:00", false},
                       {"Madrid autumn", "Europe/Madrid", "2026-10-24 22:00:00", true},
                       {"Tijuana spring", "America/Tijuana", "2026-03-08 07:00:00", false},
                       {"Tijuana autumn", "America/Tijuana", "2026-11-01 06:00:00", true}};
        for (const auto &c : changes)
            for (int minutes : {5, 15, 60}) {
                QDateTime from = At(c.From);
                from.setTimeSpec(Qt::UTC);
                QTest::addRow("%s, %d min", c.Name, minutes)
                    << c.Zone << from << minutes << (c.Autumn ? 60 / minutes : 0);
            }
    }
    void marksAcrossChangesOfClocks() {
        QFETCH(QString, zone);
        QFETCH(QDateTime, from);
        QFETCH(int, minutes);
        QFETCH(int, secondPass);
        const QTimeZone tz(zone.toLatin1());
        QVERIFY(tz.isValid());
        QDateTime now = from.toTimeZone(tz).addSecs(7 * 60 + 31); // 7:31 past a local hour
        QDateTime previous;
        QSet<QString> names;
        int repeated = 0;
        for (int i = 0; i < 6 * 60 / minutes; ++i) {
            const QDateTime mark = RotationMoment(now, minutes);
            QVERIFY2(mark > now, qPrintable(mark.toString(Qt::ISODate)));
            QCOMPARE(mark.time().second(), 0);
            QCOMPARE(mark.time().minute() % minutes, 0);
            if (previous.isValid())
                QCOMPARE(previous.secsTo(mark), qint64(minutes) * 60);
            const int pass = ClockPass(mark);
            repeated += pass - 1;
            const QString name = FileName("XH111", mark, pass);
            QVERIFY2(!names.contains(name), qPrintable(name));
            names.insert(name);
            previous = now = mark;
        }
        QCOMPARE(repeated, secondPass);
    }

    void secondPassNamesSortAfterTheFirst() {
        const QTimeZone madrid("Europe/Madrid");
        const QDateTime first =
            QDateTime(QDate(2026, 10, 25), QTime(0, 0), Qt::UTC).toTimeZone(madrid);
        const QDateTime second = first.addSecs(3600);
        QCOMPARE(first.toString("HH:mm"), QString("02:00"));
        QCOMPARE(second.toString("HH:mm"), QString("02:00"));
        QCOMPARE(ClockPass(first), 1);
        QCOMPARE(ClockPass(second), 2);
        QCOMPARE(FileName("XH111", first, ClockPass(first)), QString("XH111_20261025_020000.wma"));
        QCOMPARE(FileName("XH111", second, ClockPass(second)),
                 QString("XH111_20261025_020000b.wma"));
        QVERIFY(FileName("XH111", second, 2) > FileName("XH111", first, 1));
        QVERIFY(FileName("XH111", second, 3) > FileName("XH111", second, 2));
        QCOMPARE(FileName("XH111", second, MaxCopy), QString("XH111_20261025_020000z.wma"));
    }

    // The window of hours counts whole local hours: the repeated hour belongs to it twice, the
    // skipped hour not at all.
    void windowEndAcrossChangesOfClocks() {
        const QTimeZone madrid("Europe/Madrid");
        auto utc = [](const char *text) {
            QDateTime t = At(text);
            t.setTimeSpec(Qt::UTC);
            return t;
        };
        // Autumn, window 00:00 to 02:59: both passes through 02:00, to 03:00 CET.
        QCOMPARE(WindowEnd(utc("2026-10-24 23:30:00").toTimeZone(madrid), 0, 2).toUTC(),
                 utc("2026-10-25 02:00:00"));
        // Spring, same window: 02:00 never comes; the window ends at 03:00 CEST.
        QCOMPARE(WindowEnd(utc("2026-03-29 00:30:00").toTimeZone(madrid), 0, 2).toUTC(),
                 utc("2026-03-29 01:00:00"));
        QVERIFY(!WindowEnd(utc("2026-03-29 00:30:00").toTimeZone(madrid), 0, 23).isValid());
    }

    void boundaries() {
        // The window ends with the mark; no file is opened for the last second.
        auto b = NextBoundary(At("2024-05-17 18:40:00"), 60, 6, 18);
        QCOMPARE(b.At, At("2024-05-17 19:00:00"));
        QVERIFY(b.EndsWindow);
        b = NextBoundary(At("2024-05-17 18:40:00"), 15, 6, 18);
        QCOMPARE(b.At, At("2024-05-17 18:45:00"));
        QVERIFY(!b.EndsWindow);
        // A whole-day window runs on through midnight.
        b = NextBoundary(At("2024-05-17 23:40:00"), 60, 0, 23);
        QCOMPARE(b.At, At("2024-05-18 00:00:00"));
        QVERIFY(!b.EndsWindow);
        // A window from 06:00 to 23:59 ends at midnight.
        b = NextBoundary(At("2024-05-17 23:40:00"), 60, 6, 23);
        QVERIFY(b.EndsWindow);
        // Overnight, 22 to 9: midnight is a plain mark, the window ends at 10:00 the next day.
        b = NextBoundary(At("2024-05-17 23:40:00"), 60, 22, 9);
        QCOMPARE(b.At, At("2024-05-18 00:00:00"));
        QVERIFY(!b.EndsWindow);
        b = NextBoundary(At("2024-05-18 09:50:00"), 15, 22, 9);
        QCOMPARE(b.At, At("2024-05-18 10:00:00"));
        QVERIFY(b.EndsWindow);
        QCOMPARE(WindowEnd(At("2024-05-17 22:10:00"), 22, 9), At("2024-05-18 10:00:00"));
        // A start one past the end holds every hour: it never ends.
        QVERIFY(!WindowEnd(At("2024-05-17 22:10:00"), 10, 9).isValid());
    }

    // A window for each day, Monday first (14 December 2026 is a Monday); a window that crosses
    // midnight belongs to the day it starts, whatever the next day's own window.
    void weekWindows_data() {
        QTest::addColumn<QString>("week");
        QTest::addColumn<QDateTime>("at");
        QTest::addColumn<bool>("inside");
        QTest::addColumn<QDateTime>("end"); // inside: the window's end; invalid: never
        const QString workdays = "6-22,6-22,6-22,6-22,6-22,8-14,-";
        QTest::newRow("Monday before six")
            << workdays << At("2026-12-14 05:59:59") << false << QDateTime();
        QTest::newRow("Monday at six")
            << workdays << At("2026-12-14 06:00:00") << true << At("2026-12-14 23:00:00");
        QTest::newRow("Saturday's own hours")
            << workdays << At("2026-12-19 13:30:00") << true << At("2026-12-19 15:00:00");
        QTest::newRow("Saturday after them")
            << workdays << At("2026-12-19 15:00:00") << false << QDateTime();
        QTest::newRow("Sunday without recording")
            << workdays << At("2026-12-20 10:00:00") << false << QDateTime();
        const QString fridayNight = "-,-,-,-,22-6,-,-";
        QTest::newRow("Friday night")
            << fridayNight << At("2026-12-18 23:30:00") << true << At("2026-12-19 07:00:00");
        QTest::newRow("into a Saturday without one")
            << fridayNight << At("2026-12-19 03:00:00") << true << At("2026-12-19 07:00:00");
        QTest::newRow("Saturday after it")
            << fridayNight << At("2026-12-19 07:00:00") << false << QDateTime();
        QTest::newRow("Thursday night")
            << fridayNight << At("2026-12-17 23:30:00") << false << QDateTime();
        QTest::newRow("Sunday morning")
            << fridayNight << At("2026-12-20 03:00:00") << false << QDateTime();
        QTest::newRow("windows that join run on")
            << "20-23,0-5,-,-,-,-,-" << At("2026-12-14 22:00:00") << true
            << At("2026-12-15 06:00:00");
        QTest::newRow("every hour but Sunday")
            << "0-23,0-23,0-23,0-23,0-23,0-23,-" << At("2026-12-19 23:30:00") << true
            << At("2026-12-20 00:00:00");
        QTest::newRow("every hour of every day")
            << "0-23,0-23,0-23,0-23,0-23,0-23,0-23" << At("2026-12-19 23:30:00") << true
            << QDateTime();
    }
    void weekWindows() {
        QFETCH(QString, week);
        QFETCH(QDateTime, at);
        QFETCH(bool, inside);
        QFETCH(QDateTime, end);
        const auto parsed = ParseWeek(week);
        QVERIFY(parsed);
        QCOMPARE(FormatWeek(*parsed), week);
        QCOMPARE(InWindow(at, *parsed), inside);
        // A file under way inside the window ends at its mark or at the window's end.
        if (inside) {
            QCOMPARE(WindowEnd(at, *parsed), end);
            const TBoundary b = NextBoundary(at, 60, *parsed);
            QCOMPARE(b.EndsWindow, end.isValid() && end <= RotationMoment(at, 60));
        }
    }

    // The same hours every day are the week of seven equal windows.
    void aDailyWindowIsAWeekOfThem() {
        for (const auto &[start, end] : {std::pair{6, 18}, {22, 9}, {0, 23}, {10, 9}})
            for (int h = 0; h < 24 * 7; ++h) {
                const QDateTime at = At("2026-12-14 00:30:00").addSecs(qint64(h) * 3600);
                QCOMPARE(InWindow(at, TWeekSchedule::Daily(start, end)),
                         InWindow(at.time().hour(), start, end));
                QCOMPARE(WindowEnd(at, TWeekSchedule::Daily(start, end)),
                         WindowEnd(at, start, end));
            }
    }

    void weekTextsThatAreNoWeek_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error");
        QTest::newRow("one day") << "6-22"
                                 << "siete horarios";
        QTest::newRow("eight days") << "-,-,-,-,-,-,-,-"
                                    << "siete horarios";
        QTest::newRow("hour 24") << "6-24,-,-,-,-,-,-"
                                 << "el lunes";
        QTest::newRow("empty Sunday") << "-,-,-,-,-,-,"
                                      << "el domingo";
        QTest::newRow("words") << "-,-,seis-diez,-,-,-,-"
                               << "el miércoles";
        QTest::newRow("three hours") << "-,-,-,-,1-2-3,-,-"
                                     << "el viernes";
    }
    void weekTextsThatAreNoWeek() {
        QFETCH(QString, text);
        QFETCH(QString, error);
        QString why;
        QVERIFY(!ParseWeek(text, &why));
        QVERIFY2(why.contains(error), qPrintable(why));
        // Blanks around the parts are allowed.
        QVERIFY(ParseWeek(" 6-22 , 6-22,-,-,-, 8 - 14 ,-"));
    }

    // Whole local hours: across the changes of clocks the repeated hour belongs to the window
    // twice and the skipped one not at all, for a day's own window and for one carried over.
    void weekWindowsAcrossChangesOfClocks() {
        const QTimeZone madrid("Europe/Madrid");
        auto utc = [](const char *text) {
            QDateTime t = At(text);
            t.setTimeSpec(Qt::UTC);
            return t;
        };
        // Spring, Sunday 29 March: 01:00 to 02:59 ends at 03:00 CEST, 02:00 never comes.
        const auto spring = *ParseWeek("-,-,-,-,-,-,1-2");
        QVERIFY(InWindow(utc("2026-03-29 00:30:00").toTimeZone(madrid), spring));
        QCOMPARE(WindowEnd(utc("2026-03-29 00:30:00").toTimeZone(madrid), spring).toUTC(),
                 utc("2026-03-29 01:00:00"));
        // Autumn: Saturday 22:00 to 02:59 carries into a Sunday without recording, through both
        // passes of 02:00, to 03:00 CET.
        const auto autumn = *ParseWeek("-,-,-,-,-,22-2,-");
        QVERIFY(InWindow(utc("2026-10-25 00:30:00").toTimeZone(madrid), autumn));
        QVERIFY(InWindow(utc("2026-10-25 01:30:00").toTimeZone(madrid), autumn));
        QCOMPARE(WindowEnd(utc("2026-10-24 20:30:00").toTimeZone(madrid), autumn).toUTC(),
                 utc("2026-10-25 02:00:00"));
        QVERIFY(!InWindow(utc("2026-10-25 02:00:00").toTimeZone(madrid), autumn));
    }

    void namesAcrossMidnightMonthAndYear_data() {
        QTest::addColumn<QDateTime>("when");
        QTest::addColumn<QString>("path");
        QTest::newRow("May") << At("2024-05-17 14:15:00")
                             << "/srv/audio/XH111/2024 05/XH111_20240517_141500.wma";
        QTest::newRow("midnight") << At("2024-05-18 00:00:00")
                                  << "/srv/audio/XH111/2024 05/XH111_20240518_000000.wma";
        QTest::newRow("new month")
            << At("2024-06-01 00:00:00") << "/srv/audio/XH111/2024 06/XH111_20240601_000000.wma";
        QTest::newRow("new year") << At("2025-01-01 00:00:00")
                                  << "/srv/audio/XH111/2025 01/XH111_20250101_000000.wma";
    }
    void namesAcrossMidnightMonthAndYear() {
        QFETCH(QDateTime, when);
        QFETCH(QString, path);
        QCOMPARE(MonthFolder("/srv/audio/", "XH111", when.date()) + FileName("XH111", when), path);
        QCOMPARE(MonthFolder("/srv/audio", "XH111", when.date()) + FileName("XH111", when), path);
    }

    void decibels_data() {
        QTest::addColumn<int>("peak");
        QTest::addColumn<int>("level"); // rounded, halves to even
        QTest::newRow("full scale") << 32768 << 0;
        QTest::newRow("silence") << 0 << -90;
        QTest::newRow("-20 dB") << 3277 << -20;
        QTest::newRow("109: under -49.5 dB") << 109 << -50;
        QTest::newRow("110") << 110 << -49;
        QTest::newRow("not valid") << 65535 << -90;
    }
    void decibels() {
        QFETCH(int, peak);
        QFETCH(int, level);
        QCOMPARE(RoundHalfEven(NivelADecibeles(peak)), level);
    }

    void roundingHalvesToEven() {
        QCOMPARE(RoundHalfEven(-49.5), -50);
        QCOMPARE(RoundHalfEven(-48.5), -48);
        QCOMPARE(RoundHalfEven(2.5), 2);
        QCOMPARE(RoundHalfEven(3.5), 4);
        // Out of range (a length from a damaged header) gives the nearest int, never garbage.
        QCOMPARE(RoundHalfEven(9.2e14), std::numeric_limits<int>::max());
        QCOMPARE(RoundHalfEven(-9.2e14), std::numeric_limits<int>::min());
        QCOMPARE(RoundHalfEven(std::nan("")), 0);
    }
};

QTEST_GUILESS_MAIN(TestSchedule)
#include "tst_schedule.moc"
