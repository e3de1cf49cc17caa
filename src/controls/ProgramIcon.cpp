/*
 * Paints the icon at eight fixed sizes with one routine, so each bitmap is drawn for its size
 * instead of scaled. Draw places its shapes by fractions of size and layers a rounded background,
 * the wave and the red dot.
 */
#include "ProgramIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>

namespace {

QPixmap Draw(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(38, 52, 74));
    p.drawRoundedRect(QRectF(0, 0, s, s), s * 0.18, s * 0.18);

    QPainterPath wave;
    const qreal left = s * 0.12, right = s * 0.88, mid = s * 0.58;
    wave.moveTo(left, mid);
    for (int i = 1; i <= 48; ++i) {
        const qreal x = left + (right - left) * i / 48.0;
        // Zero at i = 48 and largest at 24, so the wave swells from its mid line and dies out on
        // it.
        const qreal envelope = std::sin(M_PI * i / 48.0);
        wave.lineTo(x, mid - envelope * s * 0.22 * std::sin(i * 1.3));
    }
    // A sixteenth of the size, but at least 1: 16 gives 1 and 256 gives 16.
    p.setPen(QPen(QColor(120, 200, 140), std::max(1.0, s / 16.0), Qt::SolidLine, Qt::RoundCap,
                  Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(wave);

    p.setPen(Qt::NoPen);
    p.setBrush(QColor(220, 40, 40));
    p.drawEllipse(QPointF(s * 0.76, s * 0.24), s * 0.12, s * 0.12);
    return pixmap;
}

} // namespace

QIcon ProgramIcon() {
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(Draw(size));
    return icon;
}
