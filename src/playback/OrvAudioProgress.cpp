/*
 * Paints a playback bar: coloured zones for intro and cue, the played part, the waveform, fade and
 * cue-in lines, captions and an optional pair of level meters. The setters store a value and ask
 * for a repaint, and Paint then draws the layers from back to front. Horizontal places come from
 * PositionToX, which turns seconds into pixels inside a 2-pixel frame, and from ProgressWidth,
 * which leaves room for the meters. The bar and its player point at each other through SetPlayer,
 * and a click can move the player.
 */
#include "OrvAudioProgress.h"

#include "OrvDXPlayer.h"
#include "OrvLevel.h"
#include "ProgramLog.h"

#include <QDateTime>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>
#include <exception>

namespace {

// Fills left..right-1, top..bottom-1; nothing when that is empty.
void FillRect(QPainter &p, int left, int top, int right, int bottom, const QColor &colour) {
    if (right > left && bottom > top)
        p.fillRect(QRect(left, top, right - left, bottom - top), colour);
}

} // namespace

TOrvAudioProgress::TOrvAudioProgress(QWidget *parent) : QWidget(parent) {
    // The control's colour under everything; Qt paints widgets double-buffered, so the
    // repaints at every write do not flicker.
    setAutoFillBackground(true);
    // Passing the default through the setter puts it in the palette, from which the automatic
    // background is filled.
    SetColor(FColor);
    // Any change to the list asks for a repaint, even one made without SetWaveSamples.
    FWaveSamples.SetOnChange([this](TIntegerList *) { update(); });
    DeriveDimColours();
}

TOrvAudioProgress::~TOrvAudioProgress() {
    // Tells the player to let go of this bar before it is destroyed.
    SetPlayer(nullptr);
}

void TOrvAudioProgress::DeriveDimColours() {
    // The same unlit colours as the level meter's.
    FDimLow = TOrvLevel::Dim(FLowLevelColor);
    FDimMid = TOrvLevel::Dim(FMidLevelColor);
    FDimHi = TOrvLevel::Dim(FHiLevelColor);
}

// The meters take 28 pixels at the right when shown: a 300-pixel widget leaves 272 for the bar.
// The other horizontal measures start from this one.
int TOrvAudioProgress::ProgressWidth() const {
    return FShowAudioLevel ? width() - 28 : width();
}

// Maps 0..FDuration onto the space inside the frame, 2 pixels in from either side. With a bar of
// 204 pixels, 30 s of 120 fall at 200 * 30 / 120 + 2 = 52. With no duration there is no scale, and
// the answer is 0.
int TOrvAudioProgress::PositionToX(double seconds) const {
    if (FDuration <= 0)
        return 0;
    return RoundHalfEven((ProgressWidth() - 4) * seconds / FDuration) + 2;
}

// From 0 to 100 as the position goes from start to end; 0 while the duration is unknown.
double TOrvAudioProgress::PlayedPercent() const {
    return FDuration != 0 ? FPosition * 100 / FDuration : 0;
}

// FCue counts seconds back from the end, so its width is taken off the right edge: on a 204-pixel
// bar, 10 s of 100 give 202 - 22 = 180. Without a cue to show, the result is the right edge itself
// and the zone is empty.
int TOrvAudioProgress::CueStartX() const {
    if ((FVisibleElements & Element(veCue)) && FCue > 0)
        return (ProgressWidth() - 2) - PositionToX(FCue);
    return ProgressWidth() - 2;
}

// Two bars 10 pixels wide with 2 between them and 4 free at the right, all inside the 28 that
// ProgressWidth sets aside.
QRect TOrvAudioProgress::GetLevelBarRect(bool left) const {
    return QRect(left ? width() - 26 : width() - 14, 0, 10, height());
}

// Works out what depends on the position here, so painting just reads it.
void TOrvAudioProgress::SetPosition(double value) {
    FPosition = value;
    // Counts down to the end of the intro and stays at 0 from there on.
    FIntroRemaining = FPosition > FIntro ? 0 : FIntro - FPosition;
    // Rounded up, so the smallest played fraction already shows one pixel. The edge uses the width
    // and duration at the time of this call.
    FProgressEdge = int(std::ceil((ProgressWidth() - 4) * PlayedPercent() / 100)) + 2;
    update();
}

void TOrvAudioProgress::SetTitle(const QString &value) {
    FTitle = value;
    update();
}

void TOrvAudioProgress::SetPerformer(const QString &value) {
    FPerformer = value;
    update();
}

void TOrvAudioProgress::SetCode(const QString &value) {
    FCode = value;
    update();
}

// The formatter takes days, hence the division by 86400. Cutting to 8 characters leaves
// hundredths: 75.25 s gives "01:15.250" and then "01:15.25".
void TOrvAudioProgress::SetCue(double value) {
    FCue = value;
    FCueCaption =
        FormatDateTime(QStringLiteral("nn:ss.zzz"), value / 86400, FormatSettingsMX).left(8);
    update();
}

// The intro countdown is not touched here; SetPosition computes it from this value.
void TOrvAudioProgress::SetIntro(double value) {
    FIntro = value;
    update();
}

// Zero and negative values all mean no fade.
void TOrvAudioProgress::SetFadeTimeMS(int value) {
    FFadeTimeMS = value < 1 ? 0 : value;
    update();
}

// Held within the meter's limits, so DrawLevelBar receives a level on its scale. Hidden meters
// cost no repaint.
void TOrvAudioProgress::SetLeftLevel(qint16 value) {
    FLeftLevel = std::max(FMinLevelValue, std::min(FMaxLevelValue, value));
    if (FShowAudioLevel)
        update();
}

void TOrvAudioProgress::SetRightLevel(qint16 value) {
    FRightLevel = std::max(FMinLevelValue, std::min(FMaxLevelValue, value));
    if (FShowAudioLevel)
        update();
}

// A null list is ignored and the present waveform stays.
void TOrvAudioProgress::SetWaveSamples(const TIntegerList *value) {
    if (!value)
        return;
    FWaveSamples.Assign(*value);
    if (FShowWave)
        update();
}

TOrvDXPlayer *TOrvAudioProgress::Player() const {
    return FPlayer;
}

// Keeps the link the same on both sides: the old player is told to forget this bar before the new
// one is given it. FPlayer changes first, so a call back with the new player finds it already set
// and returns at once.
void TOrvAudioProgress::SetPlayer(TOrvDXPlayer *value) {
    if (value == FPlayer)
        return;
    TOrvDXPlayer *old = FPlayer;
    FPlayer = value; // QPointer: a destroyed player reads as none
    if (old)
        old->SetAudioProgress(nullptr);
    if (value)
        value->SetAudioProgress(this);
}

void TOrvAudioProgress::SetTimeleftStyle(TTimeleftStyle value) {
    FTimeleftStyle = value;
    update();
}

// Measured in days, like the time it is added to; it counts when the elapsed time is shown, not
// the remaining one.
void TOrvAudioProgress::SetTimeleftOffset(TDateTime value) {
    FTimeleftOffset = value;
    update();
}

void TOrvAudioProgress::SetCaptionGutter(int value) {
    FCaptionGutter = value;
    update();
}

// The colour lives in two places: the palette for the automatic background, and FColor for the
// middle zone that DrawZones fills.
void TOrvAudioProgress::SetColor(const QColor &value) {
    FColor = value;
    QPalette pal = palette();
    pal.setColor(QPalette::Window, value);
    setPalette(pal);
    update();
}

void TOrvAudioProgress::SetCueColor(const QColor &value) {
    FCueColor = value;
    update();
}

void TOrvAudioProgress::SetIntroColor(const QColor &value) {
    FIntroColor = value;
    update();
}

void TOrvAudioProgress::SetProgressColor(const QColor &value) {
    FProgressColor = value;
    update();
}

void TOrvAudioProgress::SetVisibleElements(TProgressElementsSet value) {
    FVisibleElements = value;
    update();
}

void TOrvAudioProgress::SetShowWave(bool value) {
    FShowWave = value;
    update();
}

void TOrvAudioProgress::SetWaveColor(const QColor &value) {
    FWaveColor = value;
    update();
}

void TOrvAudioProgress::SetPaintFadeTime(bool value) {
    FPaintFadeTime = value;
    update();
}

void TOrvAudioProgress::SetFadeColor(const QColor &value) {
    FFadeColor = value;
    update();
}

void TOrvAudioProgress::SetPaintCueIn(bool value) {
    FPaintCueIn = value;
    update();
}

void TOrvAudioProgress::SetCueInColor(const QColor &value) {
    FCueInColor = value;
    update();
}

void TOrvAudioProgress::SetShowAudioLevel(bool value) {
    FShowAudioLevel = value;
    update();
}

void TOrvAudioProgress::SetLevelBackgroundColor(const QColor &value) {
    FLevelBackgroundColor = value;
    update();
}

// Levels already stored keep their value; the new limit clamps those set from now on.
void TOrvAudioProgress::SetMaxLevelValue(qint16 value) {
    FMaxLevelValue = value;
    if (FShowAudioLevel)
        update();
}

void TOrvAudioProgress::SetMinLevelValue(qint16 value) {
    FMinLevelValue = value;
    if (FShowAudioLevel)
        update();
}

// A zone colour written while the levels are hidden keeps its old dim colour until the next
// such write with the levels shown.
void TOrvAudioProgress::SetHiLevelColor(const QColor &value) {
    if (value == FHiLevelColor)
        return;
    FHiLevelColor = value;
    if (FShowAudioLevel) {
        DeriveDimColours();
        update();
    }
}

void TOrvAudioProgress::SetLowLevelColor(const QColor &value) {
    if (value == FLowLevelColor)
        return;
    FLowLevelColor = value;
    if (FShowAudioLevel) {
        DeriveDimColours();
        update();
    }
}

void TOrvAudioProgress::SetMidLevelColor(const QColor &value) {
    if (value == FMidLevelColor)
        return;
    FMidLevelColor = value;
    if (FShowAudioLevel) {
        DeriveDimColours();
        update();
    }
}

// The share of the meter's height given to the top zone.
void TOrvAudioProgress::SetHiLevelPercent(int value) {
    if (value == FHiLevelPercent)
        return;
    FHiLevelPercent = value;
    if (FShowAudioLevel)
        update();
}

// The share of the zone just below the top one; what both leave is the low zone.
void TOrvAudioProgress::SetMidLevelPercent(int value) {
    if (value == FMidLevelPercent)
        return;
    FMidLevelPercent = value;
    if (FShowAudioLevel)
        update();
}

int TOrvAudioProgress::TextWidth(const QString &text) const {
    return fontMetrics().horizontalAdvance(text);
}

// Asks for the font really in use, whose pixel size is known even when the requested font was
// given in points.
int TOrvAudioProgress::FontHeight() const {
    return std::abs(QFontInfo(font()).pixelSize());
}

// Drops characters from the end until the text fits inside the bar.
QString TOrvAudioProgress::FitCaption(QString text) const {
    // An empty text is as narrow as it gets: the shortening ends there.
    while (!text.isEmpty() && TextWidth(text) > ProgressWidth() - 3)
        text.chop(1);
    return text;
}

// Centres the text, but no further left than 3. DrawCaptions passes the uncut text, so one too
// long for the bar starts at the left margin and FitCaption trims its end.
int TOrvAudioProgress::CaptionLeft(const QString &text) const {
    return std::max(3, DrawOffset() + (ProgressWidth() - TextWidth(text)) / 2);
}

// A separate title line counts in the multi-line style when there is a title, and the time adds
// one more.
int TOrvAudioProgress::RowCount() const {
    int rows = Style == asMulti && !FTitle.isEmpty() ? 2 : 1;
    if (FVisibleElements & Element(veTimeLeft))
        ++rows;
    return rows;
}

// Rows count from 1, and the block of all rows is centred vertically. With a height of 60, a font
// of 12, a gutter of 4 and 3 rows, the block is 44 high and the rows start at 8, 24 and 40, before
// the offset.
int TOrvAudioProgress::CaptionTop(int row) const {
    const int F = FontHeight();
    const int rows = RowCount();
    return (height() - (F * rows + (rows - 1) * FCaptionGutter)) / 2 +
           (row - 1) * (F + FCaptionGutter) + DrawOffset();
}

// y is the top of the text, while drawText expects the baseline, hence the added ascent.
void TOrvAudioProgress::TextOut(QPainter &p, int x, int y, const QString &text) {
    p.drawText(x, y + p.fontMetrics().ascent(), text);
}

void TOrvAudioProgress::paintEvent(QPaintEvent *) {
    QPainter p(this);
    Paint(p);
}

// The order is the stacking: each step paints over the ones before it, so the wave stays visible
// on the played part and the captions on the wave.
void TOrvAudioProgress::Paint(QPainter &p) {
    DrawZones(p);
    DrawProgress(p);
    DrawWave(p);
    DrawFadeLine(p);
    DrawCueInLine(p);
    DrawCaptions(p);
    DrawFrame(p);
    DrawLevelBackground(p);
    if (FShowAudioLevel)
        DrawLevels(p);
}

void TOrvAudioProgress::DrawZones(QPainter &p) {
    const int H = height();
    // With the intro hidden its zone ends where it begins, and FillRect draws nothing.
    const int introRight = (FVisibleElements & Element(veIntro)) ? PositionToX(FIntro) : 2;
    const int cueLeft = CueStartX();
    FillRect(p, 2, 2, introRight, H - 2, FIntroColor);
    FillRect(p, introRight, 2, cueLeft, H - 2, FColor);
    // Drawn last of the three, so where intro and cue overlap the cue's colour wins.
    FillRect(p, cueLeft, 2, ProgressWidth() - 2, H - 2, FCue > 0 ? FCueColor : FColor);
}

// Covers the zones from the left inset up to the edge that SetPosition computed.
void TOrvAudioProgress::DrawProgress(QPainter &p) {
    if (PlayedPercent() > 0)
        FillRect(p, 2, 2, FProgressEdge, height() - 2, FProgressColor);
}

void TOrvAudioProgress::DrawWave(QPainter &p) {
    const int n = FWaveSamples.Count();
    // One entry makes no pair: there is nothing to draw.
    if (!FShowWave || n / 2 == 0)
        return;
    // The wave swings around the middle of the height, and the line begins there at the left.
    const int h = height() / 2;
    const int pw = ProgressWidth();
    QPolygon line;
    line.reserve(n + 1);
    line << QPoint(1, h);
    const std::vector<int> &values = FWaveSamples.Values();
    for (int i = 0; i < n; ++i) {
        // The list holds ints; narrowing gives the signed 16-bit sample that the scaling by 32767
        // expects.
        const int s = qint16(values[size_t(i)]);
        // Both entries of a pair share one x, so the line runs vertically between a block's
        // extremes. With 1000 entries on a bar of 272, entry 500 belongs to pair 250 and falls at
        // 136. With h at 30, a sample of 16384 lands at 30 + 15 + 2 = 47; positive samples go
        // downwards.
        line << QPoint(int(qint64(pw) * (i / 2) / (n / 2)), h + (h * s) / 32767 + 2);
    }
    p.setPen(QPen(FWaveColor, 0));
    p.drawPolyline(line);
}

void TOrvAudioProgress::DrawFadeLine(QPainter &p) {
    const int f = FFadeTimeMS >= 1 ? PositionToX(FFadeTimeMS / 1000.0) : 0;
    if (!FPaintFadeTime)
        return;
    const int cue = CueStartX();
    // The fade slopes from the top at the cue's start to the bottom at the fade's end, stopped at
    // the bar's inner edge. A fade of 0 gives a vertical line.
    const int e = std::min(cue + f, ProgressWidth() - 2);
    const int o = DrawOffset();
    p.setPen(QPen(FFadeColor, 0));
    p.drawLine(cue + o, o + 4, e + o, o + height() - 4);
}

void TOrvAudioProgress::DrawCueInLine(QPainter &p) {
    // The cue-in is read from the player at every paint. It needs a player, this bar's own switch,
    // the player's switch and a time above 0.
    if (!FPlayer || !FPaintCueIn || !FPlayer->CueInEnabled() || !(FPlayer->CueInSecs() > 0))
        return;
    const int x = PositionToX(FPlayer->CueInSecs());
    const int o = DrawOffset();
    p.setPen(QPen(FCueInColor, 0));
    p.drawLine(x + o, o + 4, x + o, o + height() - 4);
}

// Texts go from the top row down, and the last row is shared: intro countdown at the left, time in
// the centre and cue at the right.
void TOrvAudioProgress::DrawCaptions(QPainter &p) {
    p.setFont(font());
    p.setPen(palette().color(QPalette::WindowText));
    p.setBrush(Qt::NoBrush);
    // The time goes below the performer and title; when a title row is absent it moves up to the
    // second.
    int timeRow = Style == asMulti ? 3 : 2;
    if (Style == asMulti) {
        TextOut(p, CaptionLeft(FPerformer), CaptionTop(1), FitCaption(FPerformer));
        if (!FTitle.isEmpty())
            TextOut(p, CaptionLeft(FTitle), CaptionTop(2), FitCaption(FTitle));
        else
            timeRow = 2;
    } else {
        // The dash appears when both names are present; otherwise whichever exists stands alone.
        const QString text = !FPerformer.isEmpty() && !FTitle.isEmpty()
                                 ? FPerformer + QStringLiteral(" - ") + FTitle
                                 : FPerformer + FTitle;
        TextOut(p, CaptionLeft(text), CaptionTop(1), FitCaption(text));
    }
    // In days, as the formatter expects: either what is left or what has been played plus the
    // offset.
    const TDateTime t = FTimeleftStyle == tsShowRemaining ? (FDuration - FPosition) / 86400
                                                          : FPosition / 86400 + FTimeleftOffset;
    // Ten characters leave tenths of a second: 90.5 s give "00:01:30.500" and then "00:01:30.5".
    const QString timeText =
        FormatDateTime(QStringLiteral("hh:nn:ss.zzz"), t, FormatSettingsMX).left(10);
    // Seven characters leave tenths here too: 12.34 s give "00:12.3".
    const QString introText =
        FormatDateTime(QStringLiteral("nn:ss.zzz"), FIntroRemaining / 86400, FormatSettingsMX)
            .left(7);
    // At zero or below, the time is left out altogether.
    if ((FVisibleElements & Element(veTimeLeft)) && t > 0)
        TextOut(p, CaptionLeft(timeText), CaptionTop(timeRow), timeText);
    if ((FVisibleElements & Element(veIntroTimeLeft)) && FIntroRemaining > 0 && FIntro > 0)
        TextOut(p, 4, CaptionTop(timeRow), introText);
    if ((FVisibleElements & Element(veCueTime)) && FCue > 0) {
        // The details are logged and the exception goes on to the caller; nothing is swallowed
        // here.
        try {
            TextOut(p, ProgressWidth() - 4 - TextWidth(FCueCaption), CaptionTop(timeRow),
                    FCueCaption);
        } catch (const std::exception &e) {
            LogLines({DateTimeToStr(DateTimeFromQt(QDateTime::currentDateTime()), FormatSettingsMX),
                      QString::fromUtf8(e.what()),
                      QStringLiteral("textout(ProgressWidth - 4 - Canvas.TextWidth(FCueCaption),"
                                     "lCaptionTop(lTimeRow),FCueCaption);"),
                      QStringLiteral("ProgressWidth: %1").arg(ProgressWidth()),
                      QStringLiteral("FCueCaption: ") + FCueCaption,
                      QStringLiteral("lTimeRow: %1").arg(timeRow),
                      QStringLiteral("------------------------")});
            throw;
        }
    }
}

void TOrvAudioProgress::DrawFrame(QPainter &p) {
    // A sunken edge, outer and inner, around the bar area.
    const int W = ProgressWidth();
    const int H = height();
    if (W < 2 || H < 2)
        return;
    // Draws one rectangle in two colours. The top and left lines stop a pixel short, so the
    // corners at the top right and bottom left belong to the second colour.
    auto edge = [&](int inset, const QColor &topLeft, const QColor &bottomRight) {
        const int l = inset, t = inset, r = W - 1 - inset, b = H - 1 - inset;
        if (r < l || b < t)
            return;
        p.setPen(QPen(topLeft, 0));
        p.drawLine(l, b - 1, l, t);
        p.drawLine(l, t, r - 1, t);
        p.setPen(QPen(bottomRight, 0));
        p.drawLine(r, t, r, b);
        p.drawLine(r, b, l, b);
    };
    edge(0, QColor(128, 128, 128), Qt::white);
    // One pixel further in. The two edges together are the 2-pixel inset that the zones and
    // PositionToX leave free.
    edge(1, QColor(64, 64, 64), QColor(212, 208, 200));
}

void TOrvAudioProgress::DrawLevelBackground(QPainter &p) {
    // With the meters hidden, ProgressWidth is the whole width, so the left side lies past the
    // right one and FillRect draws nothing.
    FillRect(p, ProgressWidth() + 1, 0, width(), height(), FLevelBackgroundColor);
}

void TOrvAudioProgress::DrawLevels(QPainter &p) {
    const int o = DrawOffset();
    const QRect left = GetLevelBarRect(true);
    DrawLevelBar(p, left.x() + o, left.y() + o, left.height(), left.width(), FLeftLevel);
    const QRect right = GetLevelBarRect(false);
    DrawLevelBar(p, right.x() + o, right.y() + o, right.height(), right.width(), FRightLevel);
}

// Draws one meter as three stacked zones, each first in its full or dim colour and, when the level
// ends inside it, lit from the level down. As an example, take y 0, hb 102, a range of 100, 20
// percent high and 30 percent mid: the zones meet at 21 and 51, and the thresholds are 80 and 50.
void TOrvAudioProgress::DrawLevelBar(QPainter &p, int x, int y, int hb, int wb, qint16 level) {
    const auto range = qint16(FMaxLevelValue - FMinLevelValue);
    const auto v = qint16(level - FMinLevelValue);
    const int left = x + 1, right = x + wb - 1, top = y + 1, bottom = y + hb - 1;
    // Higher levels give smaller y: in the example a level of 60 ends at 103 - 60 = 43. An empty
    // range puts the level at the top.
    const int levelY = range > 0 ? y + 1 + hb - RoundHalfEven(double(v) * (hb - 2) / range) : y + 1;
    const int highY =
        FHiLevelPercent > 0 ? y + 1 + RoundHalfEven(FHiLevelPercent * (hb - 2) / 100.0) : y + 1;
    // The middle zone lies under the high one, so its lower edge adds both percentages. At 0
    // percent it shrinks to nothing.
    const int midY =
        FMidLevelPercent > 0
            ? y + 1 + RoundHalfEven((FHiLevelPercent + FMidLevelPercent) * (hb - 2) / 100.0)
            : highY;
    // The same borders expressed as levels counted from the minimum, to compare with v.
    const double highThreshold = (100.0 - FHiLevelPercent) * range / 100.0;
    const double midThreshold = (100.0 - FHiLevelPercent - FMidLevelPercent) * range / 100.0;

    p.setPen(QPen(Qt::black, 0));
    p.setBrush(Qt::NoBrush);
    if (wb > 0 && hb > 0)
        p.drawRect(x, y, wb - 1, hb - 1);

    // The low zone is fully lit once the level reaches the middle one. Below that, the dim colour
    // goes first and the lit part over it.
    if (v >= midThreshold) {
        FillRect(p, left, midY, right, bottom, FLowLevelColor);
    } else {
        FillRect(p, left, midY, right, bottom, FDimLow);
        if (v > 0)
            FillRect(p, left, levelY, right, bottom, FLowLevelColor);
    }
    // In the example a level of 60 is below 80, so this zone is dim from 21 to 51 and then lit
    // from 43 to 51.
    if (v >= highThreshold) {
        FillRect(p, left, highY, right, midY, FMidLevelColor);
    } else {
        FillRect(p, left, highY, right, midY, FDimMid);
        if (v > midThreshold)
            FillRect(p, left, levelY, right, midY, FMidLevelColor);
    }
    // The high zone is fully lit at the maximum alone; from its threshold up to there it is lit
    // from the level down.
    if (v >= range) {
        FillRect(p, left, top, right, highY, FHiLevelColor);
    } else {
        FillRect(p, left, top, right, highY, FDimHi);
        if (v >= highThreshold)
            FillRect(p, left, levelY, right, highY, FHiLevelColor);
    }
}

// Turns a click into a new position, if clicking is allowed and the required keys and buttons are
// down.
void TOrvAudioProgress::mousePressEvent(QMouseEvent *event) {
    const TShiftState &need = ChangePositionShiftButtons;
    // All the required keys and buttons must be held; further ones do no harm. The button just
    // pressed counts among them.
    const bool held = (event->modifiers() & need.Keys) == need.Keys &&
                      (event->buttons() & need.Buttons) == need.Buttons;
    const int scale = ProgressWidth() - 4;
    // A bar with no width to click on moves nothing.
    if (AllowChangePosition && (need.IsEmpty() || held) && scale > 0) {
        // The pixel is scaled to seconds: on a scale of 200 pixels for 120 s, x = 50 gives 30 s.
        const double newPosition = event->position().x() * FDuration / scale;
        bool handled = false;
        // The callback sees the old and new positions first and can set handled to keep the player
        // where it is.
        if (OnClickToPosition)
            OnClickToPosition(this, FPosition, newPosition, FDuration, event->button(), handled);
        if (!handled && FPlayer) {
            // The left button goes to the clicked place. The right one ignores it and goes to half
            // a second before the cue: with a length of 200 s and a cue of 10 s, to 189.5 s.
            if (event->button() == Qt::LeftButton)
                FPlayer->SetPosition(newPosition);
            else if (event->button() == Qt::RightButton)
                FPlayer->SetPosition(FPlayer->GetLength() - (FPlayer->CueSecs() + 0.5));
        }
    }
    // The base class gets the event in every case, whether or not the click moved anything.
    QWidget::mousePressEvent(event);
}
