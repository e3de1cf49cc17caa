#include "PositionBar.h"

#include <QMouseEvent>

TPositionBar::TPositionBar(QWidget *parent) : QSlider(Qt::Horizontal, parent) {
    setTickPosition(QSlider::NoTicks);
    // A press moves playback to where it lands, never a page away.
    setPageStep(0);
}

void TPositionBar::mousePressEvent(QMouseEvent *event) {
    emit MouseDown(qRound(event->position().x()));
    // The thumb now stands where the press landed: the bar takes the press as the start of a
    // drag.
    QSlider::mousePressEvent(event);
}

void TPositionBar::mouseMoveEvent(QMouseEvent *event) {
    QSlider::mouseMoveEvent(event);
    emit MouseMove(event->buttons() & Qt::LeftButton);
}
