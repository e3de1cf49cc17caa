#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

// The lock window: covers the program, modally, until the password is typed. Escape, the
// window manager's close and every other way out are refused; the decks keep recording
// underneath, since their timers run in this window's event loop.
class TfrmBloqueo : public QDialog {
    Q_OBJECT
public:
    TfrmBloqueo(const QString &passMD5, QWidget *owner);

    QLabel *Label1 = nullptr;
    QPushButton *btnDesbloquear = nullptr;

    void btnDesbloquearClick();

    // Only the right password ends the dialog.
    void reject() override {}
    void done(int result) override;

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QString FPassMD5;
    bool FUnlocked = false;
};
