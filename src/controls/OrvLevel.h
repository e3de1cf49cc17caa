#pragma once

#include <QColor>
#include <QWidget>

// A bar-graph level meter: one integer level between a minimum and a maximum, as a bar of three
// colour zones (low, middle, high) over the same zones dimmed, optionally cut into segments by
// black tick lines, inside a bevelled, flat or absent border. Setters store and repaint.
class TOrvLevel : public QWidget {
    Q_OBJECT
public:
    enum TBorderStyle { bsLowered, bsRaised, bsFlat, bsNone };
    enum TLevelStyle { lsHorizontal, lsVertical };

    explicit TOrvLevel(QWidget *parent = nullptr);

    int TickHeight() const { return FTickHeight; }
    TBorderStyle BorderStyle() const { return FBorderStyle; }
    qint16 Level() const { return FLevel; }
    qint16 MaxValue() const { return FMaxValue; }
    qint16 MinValue() const { return FMinValue; }
    QColor HiLevelColor() const { return FHiColor; }
    QColor LowLevelColor() const { return FLowColor; }
    QColor MidLevelColor() const { return FMidColor; }
    int HiLevelPercent() const { return FHiPercent; }
    int MidLevelPercent() const { return FMidPercent; }
    TLevelStyle Style() const { return FStyle; }

    void SetTickHeight(int value);
    // Marks along the bar every value units below the top (0: none).
    void SetScaleStep(int value);
    int ScaleStep() const { return FScaleStep; }
    void SetBorderStyle(TBorderStyle value);
    void SetLevel(qint16 value);
    void SetMaxValue(qint16 value);
    void SetMinValue(qint16 value);
    void SetHiLevelColor(const QColor &value);
    void SetLowLevelColor(const QColor &value);
    void SetMidLevelColor(const QColor &value);
    void SetHiLevelPercent(int value);
    void SetMidLevelPercent(int value);
    void SetStyle(TLevelStyle value);

    // The unlit colour of a zone: red, green and blue each halved.
    static QColor Dim(const QColor &colour);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int FTickHeight = 0;
    int FScaleStep = 0;
    TBorderStyle FBorderStyle = bsLowered;
    qint16 FLevel = 0;
    qint16 FMaxValue = 90;
    qint16 FMinValue = 0;
    QColor FHiColor{255, 0, 0};
    QColor FLowColor{0, 255, 0};
    QColor FMidColor{255, 255, 0};
    int FHiPercent = 25;
    int FMidPercent = 20;
    TLevelStyle FStyle = lsVertical;
};

// The one scale of every level meter, the decks' and the player's: peak dBFS from the floor to
// 0, green, then yellow from −20, red from −10, with a mark every 10 dB.
inline constexpr qint16 DbfsMeterFloor = -50;
void MakeDbfsMeter(TOrvLevel *meter);

// Rounds to the nearest integer, halves to even, as every length and level of the meters is.
int RoundHalfEven(double value);
