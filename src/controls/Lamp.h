#pragma once

#include <QWidget>

// A round lamp that tells a state from across the room: lit green, lit red, or grey (off).
class TLamp : public QWidget {
    Q_OBJECT
public:
    enum TState { lsOff, lsGreen, lsRed };

    explicit TLamp(QWidget *parent = nullptr);

    TState State() const { return FState; }
    // Repaints only when the state changes.
    void SetState(TState state);
    static QColor ColorOf(TState state);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    TState FState = lsOff;
};
