/*
 * Draws the lamp as one centred circle, filled with the colour ColorOf gives for FState; the area
 * around it stays see-through.
 */
#include "Lamp.h"

#include <QPainter>

#include <algorithm>

TLamp::TLamp(QWidget *parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
}

QColor TLamp::ColorOf(TState state) {
    switch (state) {
    case lsGreen:
        return QColor(0, 200, 0);
    case lsRed:
        return QColor(230, 0, 0);
    case lsOff:
        break;
    }
    return QColor(150, 150, 150);
}

void TLamp::SetState(TState state) {
    if (state == FState)
        return;
    FState = state;
    update();
}

void TLamp::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The pixel taken off leaves room for the outline: a 20 by 30 lamp gets a 19-pixel circle at
    // (0.5, 5.5).
    const qreal side = std::min(width(), height()) - 1;
    const QRectF circle((width() - side) / 2.0, (height() - side) / 2.0, side, side);
    p.setPen(QPen(QColor(60, 60, 60), 1));
    p.setBrush(ColorOf(FState));
    p.drawEllipse(circle);
}
