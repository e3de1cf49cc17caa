/*
 * A widget that shows playback state handed to it and holds no audio itself. The player pushes
 * values in: UpdateProgress sends duration, names, cue, intro and fade time together, while its
 * timer sends position and levels. The setters keep them in private fields, which the geometry and
 * caption methods and the private Draw methods share when Paint runs. Display and player refer to
 * each other without ownership, linked from the player's SetAudioProgress. Derived displays change
 * the look by overriding the virtual geometry, frame, background and text methods.
 */
#pragma once

#include "FormatSettings.h"
#include "OrvLists.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <functional>

// A forward declaration is enough for the pointers and the QPointer member below. Code that reads
// the QPointer as a TOrvDXPlayer needs the full class, so Player() has no inline body.
class TOrvDXPlayer;
class QPainter;

// The player's progress bar: the played part, the intro and cue zones, a fade ramp and a cue-in
// mark, the waveform, performer and title, the time left (or played), the intro time left and
// the cue length, and two level bars at its right end. A click can move the player. Setters
// store and repaint; paintEvent only paints. User-interface thread only.
class TOrvAudioProgress : public QWidget {
    Q_OBJECT
public:
    enum TAudioProgressStyle { asSingle, asMulti };
    enum TVisibleElement { veIntro, veCue, veTimeLeft, veIntroTimeLeft, veCueTime };
    // A set of TVisibleElement: bit n for element n.
    using TProgressElementsSet = unsigned;
    // The enum value is the bit number: veTimeLeft is 2, so its mask is 1u << 2 = 4. Reordering
    // TVisibleElement therefore changes the meaning of masks stored as plain numbers.
    static constexpr TProgressElementsSet Element(TVisibleElement e) { return 1u << e; }
    enum TTimeleftStyle { tsShowRemaining, tsShowPlayed };
    // Keys and buttons held: what a click needs to move the player.
    struct TShiftState {
        Qt::KeyboardModifiers Keys;
        Qt::MouseButtons Buttons;
        bool IsEmpty() const { return !Keys && !Buttons; }
    };
    using TClickToPositionEvent =
        std::function<void(TOrvAudioProgress *sender, double currentPosition, double newPosition,
                           double duration, Qt::MouseButton button, bool &handled)>;

    explicit TOrvAudioProgress(QWidget *parent = nullptr);
    ~TOrvAudioProgress() override;

    // Written by the player.
    double Duration() const { return FDuration; }
    // Only stores, without a repaint. The player's UpdateProgress calls it before the title, cue
    // and intro setters, so the new length is in place when those run.
    void SetDuration(double value) { FDuration = value; }
    double Position() const { return FPosition; }
    // The player calls this on each timer tick, 33 ms apart, so whatever is done here runs about
    // 30 times a second.
    void SetPosition(double value);
    QString Title() const { return FTitle; }
    // UpdateProgress sends every value again whichever one changed, so an override must cope with
    // receiving the same title many times.
    virtual void SetTitle(const QString &value);
    QString Performer() const { return FPerformer; }
    virtual void SetPerformer(const QString &value);
    QString Code() const { return FCode; }
    void SetCode(const QString &value);
    double Cue() const { return FCue; }
    // Seconds counted back from the end, not from the start: the player puts its cue at length
    // minus this value, so 5 in a 200-second file means 195. Zero means no cue.
    virtual void SetCue(double value);
    QString CueCaption() const { return FCueCaption; }
    double Intro() const { return FIntro; }
    virtual void SetIntro(double value);
    int FadeTimeMS() const { return FFadeTimeMS; }
    void SetFadeTimeMS(int value);
    qint16 LeftLevel() const { return FLeftLevel; }
    void SetLeftLevel(qint16 value);
    qint16 RightLevel() const { return FRightLevel; }
    void SetRightLevel(qint16 value);
    const TIntegerList &WaveSamples() const { return FWaveSamples; }
    // Copies the items (silently: the list's change event does not fire); null is ignored.
    void SetWaveSamples(const TIntegerList *value);
    // The display's own list: an Add to it repaints.
    TIntegerList &OwnWaveSamples() { return FWaveSamples; }
    double IntroRemaining() const { return FIntroRemaining; }
    int ProgressEdge() const { return FProgressEdge; }

    TOrvDXPlayer *Player() const;
    // Called by the player, which changes its own pointer first: with itself when the display is
    // attached, and with null when it is replaced or the player is destroyed.
    virtual void SetPlayer(TOrvDXPlayer *value);

    // Settings.
    bool AllowChangePosition = true;
    // This and the other public fields here are plain data: assigning one runs no code of the
    // class and so asks for no repaint.
    TAudioProgressStyle Style = asMulti;
    // By default Control with no mouse button recorded, so IsEmpty() is false for it.
    TShiftState ChangePositionShiftButtons{Qt::ControlModifier, Qt::NoButton};
    // Empty until assigned, and calling an empty std::function throws, so test it before the call.
    // The handler answers through handled, which is passed by reference.
    TClickToPositionEvent OnClickToPosition;

    TTimeleftStyle TimeleftStyle() const { return FTimeleftStyle; }
    void SetTimeleftStyle(TTimeleftStyle value);
    TDateTime TimeleftOffset() const { return FTimeleftOffset; }
    void SetTimeleftOffset(TDateTime value);
    int CaptionGutter() const { return FCaptionGutter; }
    void SetCaptionGutter(int value);
    QColor Color() const { return FColor; }
    void SetColor(const QColor &value);
    QColor CueColor() const { return FCueColor; }
    void SetCueColor(const QColor &value);
    QColor IntroColor() const { return FIntroColor; }
    void SetIntroColor(const QColor &value);
    QColor ProgressColor() const { return FProgressColor; }
    void SetProgressColor(const QColor &value);
    TProgressElementsSet VisibleElements() const { return FVisibleElements; }
    void SetVisibleElements(TProgressElementsSet value);
    bool ShowWave() const { return FShowWave; }
    void SetShowWave(bool value);
    QColor WaveColor() const { return FWaveColor; }
    void SetWaveColor(const QColor &value);
    bool PaintFadeTime() const { return FPaintFadeTime; }
    void SetPaintFadeTime(bool value);
    QColor FadeColor() const { return FFadeColor; }
    void SetFadeColor(const QColor &value);
    bool PaintCueIn() const { return FPaintCueIn; }
    void SetPaintCueIn(bool value);
    QColor CueInColor() const { return FCueInColor; }
    void SetCueInColor(const QColor &value);

    // Level bars.
    bool ShowAudioLevel() const { return FShowAudioLevel; }
    void SetShowAudioLevel(bool value);
    QColor LevelBackgroundColor() const { return FLevelBackgroundColor; }
    void SetLevelBackgroundColor(const QColor &value);
    qint16 MaxLevelValue() const { return FMaxLevelValue; }
    void SetMaxLevelValue(qint16 value);
    qint16 MinLevelValue() const { return FMinLevelValue; }
    void SetMinLevelValue(qint16 value);
    QColor HiLevelColor() const { return FHiLevelColor; }
    void SetHiLevelColor(const QColor &value);
    QColor LowLevelColor() const { return FLowLevelColor; }
    void SetLowLevelColor(const QColor &value);
    QColor MidLevelColor() const { return FMidLevelColor; }
    void SetMidLevelColor(const QColor &value);
    int HiLevelPercent() const { return FHiLevelPercent; }
    void SetHiLevelPercent(int value);
    int MidLevelPercent() const { return FMidLevelPercent; }
    void SetMidLevelPercent(int value);
    QColor DimLowColor() const { return FDimLow; }
    QColor DimMidColor() const { return FDimMid; }
    QColor DimHiColor() const { return FDimHi; }

    // Geometry.
    virtual int ProgressWidth() const;
    int PositionToX(double seconds) const;
    double PlayedPercent() const;
    int CueStartX() const;
    virtual int DrawOffset() const { return 0; }
    virtual QRect GetLevelBarRect(bool left) const;

    // Captions.
    QString FitCaption(QString text) const;
    int CaptionLeft(const QString &text) const;
    int RowCount() const;
    int CaptionTop(int row) const;

    // Paints the whole display; what paintEvent does, callable on any painter.
    void Paint(QPainter &p);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

    // Paint is not virtual, while this method, DrawLevelBackground and TextOut are, so a derived
    // display replaces these parts and keeps the rest of the painting.
    virtual void DrawFrame(QPainter &p);
    virtual void DrawLevelBackground(QPainter &p);
    // Every caption goes through here: the top-left of its text cell at (x, y).
    virtual void TextOut(QPainter &p, int x, int y, const QString &text);

private:
    void DrawZones(QPainter &p);
    void DrawProgress(QPainter &p);
    void DrawWave(QPainter &p);
    void DrawFadeLine(QPainter &p);
    void DrawCueInLine(QPainter &p);
    void DrawCaptions(QPainter &p);
    void DrawLevels(QPainter &p);
    void DrawLevelBar(QPainter &p, int x, int y, int height, int width, qint16 level);
    void DeriveDimColours();
    int TextWidth(const QString &text) const;
    int FontHeight() const;

    double FDuration = 0;
    QString FTitle;
    double FPosition = 0;
    int FCaptionGutter = 2;
    QString FCode;
    double FCue = 0;
    QString FCueCaption;
    QColor FCueColor{0xC0, 0xC0, 0xC0};
    double FIntro = 0;
    QColor FIntroColor{0xC0, 0xC0, 0xC0};
    QString FPerformer;
    QColor FProgressColor{0x00, 0xFF, 0x00};
    // 1 | 2 | 4 | 8 = 15, which is every element except veCueTime (16).
    TProgressElementsSet FVisibleElements =
        Element(veIntro) | Element(veCue) | Element(veTimeLeft) | Element(veIntroTimeLeft);
    // This and FProgressEdge have getters but no setters: the class works them out itself instead
    // of receiving them from the player.
    double FIntroRemaining = 0;
    int FProgressEdge = 0;
    // Not owned. QPointer turns null by itself when the player is destroyed, so a check for null
    // is enough before use.
    QPointer<TOrvDXPlayer> FPlayer;
    bool FShowAudioLevel = true;
    qint16 FLeftLevel = 0;
    qint16 FRightLevel = 0;
    QColor FLevelBackgroundColor{0, 0, 0};
    QColor FLowLevelColor{0x00, 0xFF, 0x00};
    QColor FHiLevelColor{0xFF, 0x00, 0x00};
    int FHiLevelPercent = 25;
    QColor FMidLevelColor{0xFF, 0xFF, 0x00};
    int FMidLevelPercent = 10;
    // Default-constructed QColors are invalid, so these hold no colour until assigned. They can be
    // read from outside but not set.
    QColor FDimLow, FDimMid, FDimHi;
    bool FShowWave = false;
    QColor FWaveColor{0x00, 0x00, 0xFF};
    TIntegerList FWaveSamples;
    // Matches the scale of the player's LevelToDB, which gives 0 for silence and 90 for a
    // full-scale peak of 32768.
    qint16 FMaxLevelValue = 90;
    qint16 FMinLevelValue = 0;
    // In milliseconds, unlike duration, position, cue and intro, which are in seconds; convert
    // before comparing them.
    int FFadeTimeMS = 3000;
    bool FPaintFadeTime = true;
    QColor FFadeColor{0xFF, 0x00, 0x00};
    TTimeleftStyle FTimeleftStyle = tsShowRemaining;
    TDateTime FTimeleftOffset = 0;
    bool FPaintCueIn = false;
    QColor FCueInColor{0xFF, 0x00, 0x00};
    QColor FColor{0xC0, 0xC0, 0xC0};
};
