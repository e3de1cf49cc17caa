#pragma once

#include <QSlider>

// The player window's position bar. A press anywhere on it is reported with its x before the
// bar reacts, so that the window moves playback there; then the thumb can be dragged from that
// place. Moves are reported with whether the left button is held.
class TPositionBar : public QSlider {
    Q_OBJECT
public:
    explicit TPositionBar(QWidget *parent = nullptr);

signals:
    void MouseDown(int x);
    void MouseMove(bool leftHeld);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
};
