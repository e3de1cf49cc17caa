/*
 * Draws the level meter into an off-screen image and compares its pixels with the expected
 * colours, and checks how its bounds and level affect one another. The usual path is to configure
 * a meter, often through DeckMeter(), set a level, call Render() and read the result pixel by
 * pixel or through Column(). The zones have fixed places along the bar, and the level only decides
 * how much of it is lit; the rest shows the same colours dimmed. The lit length is the level's
 * share of the range times the bar's length, rounded half to even.
 */
#include "OrvLevel.h"

#include <QImage>
#include <QTest>

namespace {

// The image takes the meter's current size, so resize the meter first. Magenta is none of the
// colours the tests expect, so a pixel left unpainted cannot pass for a painted one.
QImage Render(TOrvLevel &meter) {
    QImage image(meter.size(), QImage::Format_RGB32);
    image.fill(Qt::magenta);
    meter.render(&image);
    return image;
}

const QColor kLime(0, 255, 0), kYellow(255, 255, 0), kRed(255, 0, 0);
// A dimmed colour halves each component and rounds down: 255 becomes 127.
const QColor kDimLime(0, 127, 0), kDimYellow(127, 127, 0), kDimRed(127, 0, 0);

// A deck meter: 15 x 89, lowered, -50..0 dB, 20 % red, 20 % yellow.
void DeckMeter(TOrvLevel &m, int ticks = 0) {
    // The lowered border takes 2 pixels on each side, which leaves 89 - 4 = 85 rows for the bar;
    // 20 % of that is 17 rows per upper zone and 51 remain for green.
    m.resize(15, 89);
    m.SetMinValue(-50);
    m.SetMaxValue(0);
    m.SetHiLevelPercent(20);
    m.SetMidLevelPercent(20);
    m.SetTickHeight(ticks);
}

// The colour down the middle of the bar, from the bottom row of the bar area up.
QList<QColor> Column(const QImage &image, int border = 2) {
    QList<QColor> column;
    for (int y = image.height() - 1 - border; y >= border; --y)
        column << image.pixelColor(image.width() / 2, y);
    return column;
}

} // namespace

class TestOrvLevel : public QObject {
    Q_OBJECT
private slots:
    void defaults() {
        TOrvLevel m;
        QCOMPARE(m.size(), QSize(15, 100));
        QCOMPARE(m.MaxValue(), qint16(90));
        QCOMPARE(m.HiLevelPercent(), 25);
        QCOMPARE(m.Style(), TOrvLevel::lsVertical);
        QCOMPARE(TOrvLevel::Dim(kLime), kDimLime);
        QCOMPARE(TOrvLevel::Dim(kYellow), kDimYellow);
        QCOMPARE(TOrvLevel::Dim(kRed), kDimRed);
    }

    // Bar area 85 rows: red zone 17 (top), yellow 17, green 51 (bottom).
    void deckMeterZones_data() {
        QTest::addColumn<int>("level");
        QTest::addColumn<int>("green");  // lit green rows from the bottom
        QTest::addColumn<int>("yellow"); // lit yellow rows
        QTest::addColumn<int>("red");    // lit red rows
        QTest::newRow("empty") << -50 << 0 << 0 << 0;
        QTest::newRow("below the minimum") << -70 << 0 << 0 << 0;
        QTest::newRow("-20 lights green whole") << -20 << 51 << 0 << 0;
        QTest::newRow("-15 lights part of yellow") << -15 << 51 << 9 << 0; // 59.5 rounds to 60
        QTest::newRow("-10 lights yellow whole") << -10 << 51 << 17 << 0;
        // 85 * 45 / 50 = 76.5 rounds to the even 76, so 76 - 51 - 17 = 8 red rows are lit.
        // Together with the -15 row, where 59.5 goes up to 60, this pins half-to-even rounding;
        // plain rounding up would give 9 here.
        QTest::newRow("-5") << -5 << 51 << 17 << 8;
        QTest::newRow("full") << 0 << 51 << 17 << 17;
        QTest::newRow("above the maximum") << 10 << 51 << 17 << 17;
    }
    void deckMeterZones() {
        QFETCH(int, level);
        QFETCH(int, green);
        QFETCH(int, yellow);
        QFETCH(int, red);
        TOrvLevel m;
        DeckMeter(m);
        m.SetLevel(qint16(level));
        const QList<QColor> column = Column(Render(m));
        QCOMPARE(column.size(), 85);
        for (int i = 0; i < 85; ++i) {
            QColor expected;
            // Rows 0 to 50 are green, 51 to 67 yellow and 68 to 84 red; subtracting the zone's
            // start turns the row into a count within its zone.
            if (i < 51)
                expected = i < green ? kLime : kDimLime;
            else if (i < 68)
                expected = i - 51 < yellow ? kYellow : kDimYellow;
            else
                expected = i - 68 < red ? kRed : kDimRed;
            QVERIFY2(
                column[i] == expected,
                qPrintable(QString("row %1 from the bottom: %2").arg(i).arg(column[i].name())));
        }
    }

    void ticksAndLoweredBorder() {
        TOrvLevel m;
        DeckMeter(m, 1);
        m.SetLevel(0);
        const QImage image = Render(m);
        // Bar area 11 x 85; every second row from the bottom is black across it.
        for (int y = 2; y <= 86; ++y) {
            // Row 86, the lowest of the bar, is a tick, row 85 is not, and so on up to row 2. The
            // meter is full, so the rows between are brightly coloured, and the comparison below
            // fails both for a missing tick and for a black row too many.
            const bool tick = (86 - y) % 2 == 0;
            for (int x = 2; x <= 12; ++x)
                QCOMPARE(image.pixelColor(x, y) == QColor(Qt::black), tick);
        }
        QCOMPARE(image.pixelColor(0, 0), QColor(128, 128, 128));  // outer top-left
        QCOMPARE(image.pixelColor(0, 87), QColor(128, 128, 128)); // its last point
        QCOMPARE(image.pixelColor(14, 0), QColor(Qt::white));     // outer bottom-right
        QCOMPARE(image.pixelColor(0, 88), QColor(Qt::white));     // its bottom line
        QCOMPARE(image.pixelColor(1, 1), QColor(64, 64, 64));     // inner top-left
        QCOMPARE(image.pixelColor(13, 1), QColor(212, 208, 200)); // inner bottom-right
        QCOMPARE(image.pixelColor(2, 87), QColor(212, 208, 200));
    }

    void flatBorderAndNoBorder() {
        TOrvLevel m;
        DeckMeter(m);
        m.SetBorderStyle(TOrvLevel::bsFlat);
        // At the minimum nothing is lit, so the bar's pixels show the dimmed colours and stand out
        // from the black border.
        m.SetLevel(-50);
        QImage image = Render(m);
        for (QPoint p : {QPoint(0, 0), QPoint(14, 0), QPoint(0, 88), QPoint(14, 88), QPoint(7, 0)})
            QCOMPARE(image.pixelColor(p), QColor(Qt::black));
        QCOMPARE(image.pixelColor(1, 87), kDimLime); // the bar starts at 1
        m.SetBorderStyle(TOrvLevel::bsNone);
        image = Render(m);
        QCOMPARE(image.pixelColor(0, 88), kDimLime);
        QCOMPARE(image.pixelColor(0, 0), kDimRed);
    }

    void boundsPullTheLevel() {
        TOrvLevel m;
        // Within the default maximum of 90, so the level is still 50 when the next line lowers the
        // maximum and pulls it down to 40.
        m.SetLevel(50);
        m.SetMaxValue(40);
        QCOMPARE(m.Level(), qint16(40));
        m.SetMinValue(45); // pushes the level, then the minimum falls back to the maximum
        QCOMPARE(m.Level(), qint16(45));
        QCOMPARE(m.MinValue(), qint16(40));
        m.SetMaxValue(90);
        // The maximum is raised first so that 60 is accepted as a minimum; the level, still 45, is
        // then pulled up to it.
        m.SetMinValue(60);
        QCOMPARE(m.Level(), qint16(60));
    }

    void rangeZeroIsFull() {
        TOrvLevel m;
        m.resize(15, 89);
        m.SetMinValue(0);
        // Minimum and maximum are now equal, so there is no range to take a share of. The meter
        // must come out fully lit: bright green at the bottom and bright red at the top.
        m.SetMaxValue(0);
        m.SetHiLevelPercent(20);
        m.SetMidLevelPercent(20);
        const QList<QColor> column = Column(Render(m));
        QCOMPARE(column.first(), kLime);
        QCOMPARE(column.last(), kRed);
    }

    void zonesOfZeroPercent() {
        TOrvLevel m;
        DeckMeter(m);
        // With both upper zones at zero, green must take over all 85 rows, with no stray yellow or
        // red row at the top.
        m.SetHiLevelPercent(0);
        m.SetMidLevelPercent(0);
        m.SetLevel(0);
        for (const QColor &c : Column(Render(m)))
            QCOMPARE(c, kLime);
    }

    void horizontal() {
        TOrvLevel m;
        m.resize(104, 15);
        m.SetStyle(TOrvLevel::lsHorizontal);
        m.SetBorderStyle(TOrvLevel::bsNone);
        m.SetMinValue(0);
        m.SetMaxValue(100);
        m.SetHiLevelPercent(25);
        m.SetMidLevelPercent(25);
        m.SetLevel(30);
        const QImage image = Render(m);
        // 104 columns: green 0..51, yellow 52..77, red 78..103; lit up to column 31.
        QCOMPARE(image.pixelColor(0, 7), kLime);
        QCOMPARE(image.pixelColor(30, 7), kLime); // 31.2 columns round to 31
        // The 31 lit columns are 0 to 30, so column 31 is the first dimmed one.
        QCOMPARE(image.pixelColor(31, 7), kDimLime);
        QCOMPARE(image.pixelColor(60, 7), kDimYellow);
        QCOMPARE(image.pixelColor(103, 7), kDimRed);
    }

    // The meters' one scale: a tone at −12 dBFS lights yellow at its top, −8 red, −30 green;
    // marks every 10 dB.
    void dbfsScaleColours_data() {
        QTest::addColumn<int>("level");
        QTest::addColumn<QColor>("top");
        QTest::newRow("-30") << -30 << QColor(0, 255, 0);
        QTest::newRow("-12") << -12 << QColor(255, 255, 0);
        QTest::newRow("-8") << -8 << QColor(255, 0, 0);
    }
    void dbfsScaleColours() {
        QFETCH(int, level);
        QFETCH(QColor, top);
        TOrvLevel meter;
        MakeDbfsMeter(&meter);
        meter.resize(15, 89);
        meter.SetLevel(qint16(level));
        QCOMPARE(meter.MinValue(), DbfsMeterFloor);
        QCOMPARE(meter.MaxValue(), qint16(0));
        QCOMPARE(meter.ScaleStep(), 10);
        const QImage image = meter.grab().toImage();
        // The lit part's topmost coloured row, below the bevel (2 px) and between ticks.
        const int lit = RoundHalfEven(85.0 * (level + 50) / 50.0);
        QColor found;
        // The topmost lit row may be a black tick, so up to three rows are tried until one has a
        // colour. If none has, found stays invalid and the comparison fails.
        for (int y = 87 - lit; y < 87 - lit + 3 && !found.isValid(); ++y)
            if (image.pixelColor(7, y) != QColor(Qt::black))
                found = image.pixelColor(7, y);
        QCOMPARE(found, top);
    }
};

QTEST_MAIN(TestOrvLevel)
#include "tst_orvlevel.moc"
