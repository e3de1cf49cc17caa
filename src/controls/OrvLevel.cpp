/*
 * Draws a level meter whose bar is split into a low, a middle and a high zone. SetLevel clamps to
 * the range that SetMinValue and SetMaxValue keep from inverting. paintEvent decides which zones
 * are lit in level units (v, tMid, tHi), converts their extent to pixels with RoundHalfEven, and
 * layers border, zones, ticks and scale marks in that order. MakeDbfsMeter applies one fixed
 * set-up through the setters.
 */
#include "OrvLevel.h"

#include <QPainter>

#include <cmath>
#include <limits>

int RoundHalfEven(double value) {
    // Out of range (or not a number) the conversion would be undefined: the nearest int.
    const double rounded = std::nearbyint(value);
    // Written as a negation so that NaN, which fails the comparison, enters this branch too.
    if (!(rounded > double(std::numeric_limits<int>::min())))
        return std::isnan(rounded) ? 0 : std::numeric_limits<int>::min();
    if (rounded >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    return int(rounded);
}

TOrvLevel::TOrvLevel(QWidget *parent) : QWidget(parent) {
    resize(15, 100);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QColor TOrvLevel::Dim(const QColor &colour) {
    return QColor(colour.red() >> 1, colour.green() >> 1, colour.blue() >> 1);
}

void TOrvLevel::SetScaleStep(int value) {
    if (FScaleStep != value) {
        FScaleStep = value;
        update();
    }
}

// The length of the coloured segments between one-pixel black ticks; 0 draws no ticks.
void TOrvLevel::SetTickHeight(int value) {
    if (value == FTickHeight)
        return;
    FTickHeight = value;
    update();
}

void TOrvLevel::SetBorderStyle(TBorderStyle value) {
    if (value == FBorderStyle)
        return;
    FBorderStyle = value;
    update();
}

void TOrvLevel::SetLevel(qint16 value) {
    // Compared once clamped: a level below the scale (silence) repaints nothing at each look.
    value = std::clamp(value, FMinValue, std::max(FMinValue, FMaxValue));
    if (value == FLevel)
        return;
    FLevel = value;
    update();
}

void TOrvLevel::SetMaxValue(qint16 value) {
    FMaxValue = value;
    if (FMaxValue < FLevel)
        FLevel = FMaxValue;
    // A maximum under the minimum becomes the minimum, so range in paintEvent is never negative.
    if (FMaxValue < FMinValue)
        FMaxValue = FMinValue;
    update();
}

void TOrvLevel::SetMinValue(qint16 value) {
    FMinValue = value;
    if (FMinValue > FLevel)
        FLevel = FMinValue;
    if (FMaxValue < FMinValue)
        FMinValue = FMaxValue;
    update();
}

void TOrvLevel::SetHiLevelColor(const QColor &value) {
    FHiColor = value;
    update();
}

void TOrvLevel::SetLowLevelColor(const QColor &value) {
    FLowColor = value;
    update();
}

void TOrvLevel::SetMidLevelColor(const QColor &value) {
    FMidColor = value;
    update();
}

// This share is counted from the bar's full end; the middle share lies next to it and the low zone
// takes the rest, so the two together should not exceed 100.
void TOrvLevel::SetHiLevelPercent(int value) {
    FHiPercent = value;
    update();
}

void TOrvLevel::SetMidLevelPercent(int value) {
    FMidPercent = value;
    update();
}

void TOrvLevel::SetStyle(TLevelStyle value) {
    FStyle = value;
    update();
}

void TOrvLevel::paintEvent(QPaintEvent *) {
    const int W = width();
    const int H = height();
    const int B = FBorderStyle == bsLowered || FBorderStyle == bsRaised ? 2
                  : FBorderStyle == bsFlat                              ? 1
                                                                        : 0;
    const bool vertical = FStyle == lsVertical;
    // Example for the steps below: a vertical meter from −50 to 0, 104 high with a bevel, has L =
    // 100 and range = 50. At level −15, v = 35 and lit = 70; with both shares at 20, hi = 20,
    // himid = 40, tMid = 30 and tHi = 40.
    const int L = vertical ? H - 2 * B : W - 2 * B;
    const double range = double(FMaxValue) - FMinValue;
    const double v = double(FLevel) - FMinValue;
    // An empty range counts as full, which also avoids dividing by zero.
    const int lit = range > 0 ? RoundHalfEven(L * v / range) : L;
    const int hi = FHiPercent > 0 ? RoundHalfEven(L * FHiPercent / 100.0) : 0;
    const int himid = FMidPercent > 0 ? RoundHalfEven(L * (FHiPercent + FMidPercent) / 100.0) : hi;
    const double tMid = (100.0 - FHiPercent - FMidPercent) * range / 100.0;
    const double tHi = (100.0 - FHiPercent) * range / 100.0;

    QPainter p(this);
    // What the border leaves uncovered keeps the window's colour.
    p.fillRect(rect(), palette().color(QPalette::Window));

    // Border. Lines exclude their end point, as the classic line drawing does.
    auto line = [&p](int x1, int y1, int x2, int y2) {
        // Pulls the end point back one step towards the start, since drawLine would include it.
        const int dx = (x2 > x1) - (x2 < x1);
        const int dy = (y2 > y1) - (y2 < y1);
        if (dx == 0 && dy == 0)
            return;
        p.drawLine(x1, y1, x2 - dx, y2 - dy);
    };
    auto bevel = [&](const QColor &outerTL, const QColor &outerBR, const QColor &innerTL,
                     const QColor &innerBR) {
        p.setPen(outerTL);
        line(0, H - 2, 0, 0);
        line(0, 0, W - 1, 0);
        p.setPen(outerBR);
        line(W - 1, 0, W - 1, H - 1);
        line(W - 1, H - 1, -1, H - 1);
        p.setPen(innerTL);
        line(1, H - 3, 1, 1);
        line(1, 1, W - 2, 1);
        p.setPen(innerBR);
        line(W - 2, 1, W - 2, H - 2);
        line(W - 2, H - 2, 1, H - 2);
    };
    const QColor grey(128, 128, 128), dark(64, 64, 64), face(212, 208, 200);
    if (FBorderStyle == bsLowered)
        bevel(grey, Qt::white, dark, face);
    else if (FBorderStyle == bsRaised)
        bevel(Qt::white, grey, face, dark);
    else if (FBorderStyle == bsFlat) {
        p.setPen(Qt::black);
        p.drawRect(0, 0, W - 1, H - 1);
    }

    // A zone along the bar between two positions (either order), across the whole bar.
    auto fill = [&](int from, int to, const QColor &colour) {
        // A vertical bar grows towards smaller y, so from arrives as the larger. The zone excludes
        // its upper position, hence the − 1 in QRect's inclusive corners.
        if (from > to)
            std::swap(from, to);
        if (from == to)
            return;
        if (vertical)
            p.fillRect(QRect(QPoint(B, from), QPoint(W - B - 1, to - 1)), colour);
        else
            p.fillRect(QRect(QPoint(from, B), QPoint(to - 1, H - B - 1)), colour);
    };
    // Positions: the empty end, the zone boundaries and the full end.
    const int emptyEnd = vertical ? H - B : B;
    const int fullEnd = vertical ? B : W - B;
    // In the example emptyEnd = 102, fullEnd = 2, levelPos = 32, hiBound = 22 and midBound = 42.
    const int levelPos = vertical ? (H - B) - lit : B + lit;
    const int hiBound = vertical ? B + hi : (W - B) - hi;
    const int midBound = vertical ? B + himid : (W - B) - himid;
    // The part of a zone from its start up to the level, when the level lies inside the zone.
    auto part = [&](int zoneStart, int zoneEnd, const QColor &colour) {
        const bool inside = vertical ? (levelPos <= zoneStart && levelPos >= zoneEnd)
                                     : (levelPos >= zoneStart && levelPos <= zoneEnd);
        // Rounding can place the level just past a zone that v has not filled; the fill then stops
        // at the zone's end.
        const int end = inside ? levelPos : zoneEnd;
        const bool beyond = vertical ? levelPos < zoneEnd : levelPos > zoneEnd;
        if (inside || beyond)
            fill(zoneStart, end, colour);
    };

    // Each zone is either full, or dimmed with its lit part painted on top. In the example v = 35
    // fills the low zone, lights the middle one from y 41 up to 32 and leaves the high one dim.
    if (v >= tMid) {
        fill(emptyEnd, midBound, FLowColor);
    } else {
        fill(emptyEnd, midBound, Dim(FLowColor));
        if (v > 0)
            part(emptyEnd, midBound, FLowColor);
    }
    if (v >= tHi) {
        fill(midBound, hiBound, FMidColor);
    } else {
        fill(midBound, hiBound, Dim(FMidColor));
        if (v > tMid)
            part(midBound, hiBound, FMidColor);
    }
    if (v >= range) {
        fill(hiBound, fullEnd, FHiColor);
    } else {
        fill(hiBound, fullEnd, Dim(FHiColor));
        if (v >= tHi)
            part(hiBound, fullEnd, FHiColor);
    }

    if (FTickHeight > 0) {
        p.setPen(Qt::black);
        const int T = FTickHeight;
        if (vertical) {
            // Counted from the bar's bottom: with T = 1, H = 104 and B = 2, rows 101, 99, 97 and
            // so on turn black.
            for (int y = H - 1 - B; y >= B; --y)
                if (((H - 1 - B) - y) % (T + 1) == 0)
                    line(B, y, W - B, y);
        } else {
            for (int x = B; x <= W - B - 1; ++x)
                if (x % (T + 1) == 0)
                    line(x, B, x, H - B);
        }
    }

    // The scale's marks: a notch on each side at every step below the top.
    if (FScaleStep > 0 && range > 0) {
        // Drawn after the ticks so that the white shows over them. In the example a step of 10
        // marks −10, −20, −30 and −40 at y 22, 42, 62 and 82; the ends of the scale get no notch.
        p.setPen(Qt::white);
        for (int value = FMaxValue - FScaleStep; value > FMinValue; value -= FScaleStep) {
            const int at = RoundHalfEven(L * (value - FMinValue) / range);
            if (vertical) {
                const int y = (H - B) - at;
                line(B, y, B + 3, y);
                line(W - B - 3, y, W - B, y);
            } else {
                const int x = B + at;
                line(x, B, x, B + 3);
                line(x, H - B - 3, x, H - B);
            }
        }
    }
}

void MakeDbfsMeter(TOrvLevel *meter) {
    meter->SetStyle(TOrvLevel::lsVertical);
    meter->SetTickHeight(1);
    meter->SetMinValue(DbfsMeterFloor);
    meter->SetMaxValue(0);
    // Has to follow SetMinValue: under the default minimum of 0 the floor would be clamped to 0.
    meter->SetLevel(DbfsMeterFloor);
    // 20 % of the 50 dB range is 10 dB, which puts red at −10 and yellow at −20. Another floor
    // would shift both, while the tooltip's numbers are fixed text.
    meter->SetHiLevelPercent(20);
    meter->SetMidLevelPercent(20);
    meter->SetLowLevelColor(QColor(0, 255, 0));
    meter->SetMidLevelColor(QColor(255, 255, 0));
    meter->SetHiLevelColor(QColor(255, 0, 0));
    meter->SetScaleStep(10);
    meter->setToolTip(QStringLiteral("Nivel de pico en dBFS, de −50 a 0: amarillo desde −20, "
                                     "rojo desde −10; una marca cada 10 dB"));
}
