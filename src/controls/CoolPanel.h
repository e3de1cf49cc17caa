#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>

#include <array>

// A panel with rounded, bevelled edges: raised (a face) or lowered (a well), painted from eight
// tile bitmaps among the program's resources, or flat (lines and corner arcs in colours of its
// own). Child controls sit on it as on any panel. Setters store and repaint.
class TCoolPanel : public QWidget {
    Q_OBJECT
public:
    enum TPanelStyle { psRised, psLowered, psFlat };
    enum TCornerKind { ckNW = 1, ckNE = 2, ckSW = 4, ckSE = 8 };
    enum TSideKind { skTop = 1, skBottom = 2, skLeft = 4, skRight = 8 };

    explicit TCoolPanel(QWidget *parent = nullptr);

    TPanelStyle PanelStyle() const { return FPanelStyle; }
    QColor Color() const { return FColor; }
    // What the panel shows as its background: the tiles' interior unless flat with its own.
    QColor BackgroundColor() const { return GetBackgroundColor(); }
    QColor BorderColor() const { return FBorderColor; }
    int BorderArc() const { return FBorderArc; }
    int RoundedCorners() const { return FRoundedCorners; }
    int DrawnSides() const { return FDrawnSides; }
    bool DefaultBackgroundColor() const { return FDefaultBackgroundColor; }

    void SetPanelStyle(TPanelStyle value);
    void SetColor(const QColor &value);
    void SetBackgroundColor(const QColor &value);
    void SetBorderColor(const QColor &value);
    void SetBorderArc(int value);
    void SetRoundedCorners(int value);
    void SetDrawnSides(int value);
    void SetDefaultBackgroundColor(bool value) { FDefaultBackgroundColor = value; } // no repaint

    QColor GetBackgroundColor() const;

signals:
    void Clicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void LoadTiles();
    void PaintTiled(QPainter &p);
    void PaintFlat(QPainter &p);

    enum { N, S, E, W, NE, NW, SE, SW };
    std::array<QImage, 8> FTiles;
    TPanelStyle FPanelStyle = psRised;
    QColor FColor = Qt::white;
    QColor FBorderColor{128, 128, 128};
    QColor FBackgroundColor;
    bool FDefaultBackgroundColor = true;
    int FBorderArc = 20;
    int FRoundedCorners = ckNW | ckNE | ckSW | ckSE;
    int FDrawnSides = skTop | skBottom | skLeft | skRight;
};
