/*
 * Paints a bevelled panel in one of two ways: tile bitmaps stretched around a filled middle, or a
 * flat image built off screen from lines, arcs and flood-filled corners. LoadTiles refills FTiles
 * when a tiled style is set, and the constructor starts in one, so GetBackgroundColor has a tile
 * to sample even after a change to flat. The other setters here store their value and request a
 * repaint, and paintEvent picks the painter by FPanelStyle.
 */
#include "CoolPanel.h"

#include <QMouseEvent>
#include <QPainter>

#include <stdexcept>
#include <vector>

// The tiles live in this static library's resources: make sure they are registered even when
// nothing else of that object file is linked in.
static void InitTileResources() {
    // Q_INIT_RESOURCE cannot be used inside a namespace, so this function sits outside the one
    // below; the static initialiser runs it once, however many panels are built.
    static const bool done = [] {
        Q_INIT_RESOURCE(tiles);
        return true;
    }();
    Q_UNUSED(done);
}

namespace {

// Fills the 4-connected area around seed that has the seed's colour.
void FloodFill(QImage &image, QPoint seed, QRgb fill) {
    if (!image.rect().contains(seed))
        return;
    const QRgb target = image.pixel(seed);
    // Without this exit a filled pixel would still match target and the loop would never end.
    if (target == fill)
        return;
    std::vector<QPoint> stack{seed};
    while (!stack.empty()) {
        const QPoint p = stack.back();
        stack.pop_back();
        if (!image.rect().contains(p) || image.pixel(p) != target)
            continue;
        image.setPixel(p, fill);
        stack.push_back({p.x() + 1, p.y()});
        stack.push_back({p.x() - 1, p.y()});
        stack.push_back({p.x(), p.y() + 1});
        stack.push_back({p.x(), p.y() - 1});
    }
}

} // namespace

TCoolPanel::TCoolPanel(QWidget *parent) : QWidget(parent) {
    // Qt erases nothing beneath an opaque widget, so both painters have to cover every pixel.
    setAttribute(Qt::WA_OpaquePaintEvent);
    FBackgroundColor = palette().color(QPalette::Button);
    InitTileResources();
    LoadTiles();
}

void TCoolPanel::LoadTiles() {
    if (FPanelStyle == psFlat)
        return; // the tiles of the previous style stay
    const char *prefix = FPanelStyle == psRised ? "BORDER" : "HOLE";
    // Same order as the enum N to SW, which indexes FTiles.
    const char *names[8] = {"N", "S", "E", "W", "NE", "NW", "SE", "SW"};
    for (int i = 0; i < 8; ++i) {
        QImage tile(QStringLiteral(":/tiles/%1 %2").arg(prefix, names[i]));
        if (tile.isNull())
            throw std::runtime_error(std::string("Resource not found: ") + prefix + " " + names[i]);
        FTiles[size_t(i)] = tile.convertToFormat(QImage::Format_RGB32);
    }
}

void TCoolPanel::SetPanelStyle(TPanelStyle value) {
    FPanelStyle = value;
    LoadTiles();
    update();
}

void TCoolPanel::SetColor(const QColor &value) {
    FColor = value;
    update();
}

void TCoolPanel::SetBackgroundColor(const QColor &value) {
    FBackgroundColor = value;
    update();
}

void TCoolPanel::SetBorderColor(const QColor &value) {
    FBorderColor = value;
    update();
}

void TCoolPanel::SetBorderArc(int value) {
    FBorderArc = value;
    update();
}

void TCoolPanel::SetRoundedCorners(int value) {
    FRoundedCorners = value;
    update();
}

void TCoolPanel::SetDrawnSides(int value) {
    FDrawnSides = value;
    update();
}

QColor TCoolPanel::GetBackgroundColor() const {
    // A flat panel uses its own colour only after SetDefaultBackgroundColor(false); otherwise it
    // takes the interior of the last tiles loaded.
    if (FPanelStyle != psFlat || FDefaultBackgroundColor)
        return FTiles[NW].pixelColor(15, 15);
    return FBackgroundColor;
}

void TCoolPanel::paintEvent(QPaintEvent *) {
    QPainter p(this);
    if (FPanelStyle == psFlat)
        PaintFlat(p);
    else
        PaintTiled(p);
}

void TCoolPanel::PaintTiled(QPainter &p) {
    const int w = width(), h = height();
    // Rectangles from left, top, right, bottom (exclusive): each tile stretched onto it.
    auto put = [&](int tile, int l, int t, int r, int b) {
        if (r > l && b > t)
            p.drawImage(QRect(l, t, r - l, b - t), FTiles[size_t(tile)]);
    };
    // In a 100 by 60 panel the top edge spans x 16 to 83 and the middle is 68 by 28. Below 32
    // pixels the corners overlap, and the top-left one, drawn last, wins.
    put(N, 16, 0, w - 16, 16);
    put(NE, w - 16, 0, w, 16);
    put(E, w - 16, 16, w, h - 16);
    put(SE, w - 16, h - 16, w, h);
    put(S, 16, h - 16, w - 16, h);
    put(SW, 0, h - 16, 16, h);
    put(W, 0, 16, 16, h - 16);
    put(NW, 0, 0, 16, 16);
    if (w - 32 > 0 && h - 32 > 0)
        p.fillRect(QRect(16, 16, w - 32, h - 32), GetBackgroundColor());
}

void TCoolPanel::PaintFlat(QPainter &target) {
    const int w = width(), h = height(), a = FBorderArc;
    QImage image(size(), QImage::Format_RGB32);
    image.fill(FColor);
    QPainter p(&image);
    p.setPen(FBorderColor);
    // Lines exclude their end point.
    auto hline = [&](int y, int x1, int x2) {
        if (x2 > x1)
            p.drawLine(x1, y, x2 - 1, y);
    };
    auto vline = [&](int x, int y1, int y2) {
        if (y2 > y1)
            p.drawLine(x, y1, x, y2 - 1);
    };
    const int c = FRoundedCorners;
    // A side stops where a rounded corner's arc takes over: with w = 100 and a = 20 the top line
    // runs from x 19 to 79.
    if (FDrawnSides & skTop)
        hline(0, c & ckNW ? a - 1 : 0, c & ckNE ? w - a : w);
    if (FDrawnSides & skBottom)
        hline(h - 1, c & ckSW ? a - 1 : 0, c & ckSE ? w - a : w);
    if (FDrawnSides & skRight)
        vline(w - 1, c & ckNE ? a - 1 : 0, c & ckSE ? h - a : h);
    if (FDrawnSides & skLeft)
        vline(0, c & ckNW ? a - 1 : 0, c & ckSW ? h - a : h);
    const QRgb background = GetBackgroundColor().rgb();
    struct TCorner {
        int Kind;
        QRect Box;
        int StartDegrees;
        QPoint Seed;
    };
    const TCorner corners[] = {
        {ckNW, QRect(0, 0, 2 * a, 2 * a), 90, QPoint(0, 0)},
        {ckNE, QRect(w - 2 * a, 0, 2 * a, 2 * a), 0, QPoint(w - 1, 0)},
        {ckSW, QRect(0, h - 2 * a, 2 * a, 2 * a), 180, QPoint(0, h - 1)},
        {ckSE, QRect(w - 2 * a, h - 2 * a, 2 * a, 2 * a), 270, QPoint(w - 1, h - 1)}};
    for (const TCorner &corner : corners) {
        if (!(c & corner.Kind))
            continue;
        // The ellipse's box excludes its right and bottom edge, as the classic arc does.
        p.drawArc(corner.Box.adjusted(0, 0, -1, -1), corner.StartDegrees * 16, 90 * 16);
        // The painter is closed before the pixels are written directly, and begin() resets its
        // pen, hence the repeated setPen. The arc seals the corner off from the face, provided
        // FBorderColor differs from FColor, so the fill stays outside it.
        p.end();
        FloodFill(image, corner.Seed, background);
        p.begin(&image);
        p.setPen(FBorderColor);
    }
    p.end();
    target.drawImage(0, 0, image);
}

void TCoolPanel::mouseReleaseEvent(QMouseEvent *event) {
    // A release also arrives here when the press began on the panel and the pointer has since left
    // it; that is no click.
    if (rect().contains(event->position().toPoint()))
        emit Clicked();
    QWidget::mouseReleaseEvent(event);
}
