/*
 * Holds the lock dialog open until the stored password has been matched. A click on the button
 * asks for the password, checks it and, on a match, sets FUnlocked before calling done(). Both
 * done() and closeEvent() look at that flag, so it has to be set first. A wrong password leaves
 * the dialog as it was, ready for another try.
 */
#include "BloqueoFrm.h"

#include "Bloqueo.h"
#include "CoolPanel.h"
#include "ProgramLog.h"

#include <QCloseEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

TfrmBloqueo::TfrmBloqueo(const QString &passMD5, QWidget *owner)
    : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint), FPassMD5(passMD5) {
    setObjectName(QStringLiteral("frmBloqueo"));
    setModal(true);
    setFixedSize(324, 105);
    auto *panel = new TCoolPanel(this);
    panel->setObjectName(QStringLiteral("CoolPanel"));
    panel->SetPanelStyle(TCoolPanel::psLowered);
    panel->setGeometry(0, 0, 324, 105);

    Label1 = new QLabel(QStringLiteral("El sistema se encuentra bloqueado"), panel);
    Label1->setObjectName(QStringLiteral("Label1"));
    QFont big = Label1->font();
    big.setBold(true);
    big.setPointSize(big.pointSize() + 1);
    Label1->setFont(big);
    Label1->setAlignment(Qt::AlignCenter);
    Label1->setGeometry(16, 16, 289, 20);

    btnDesbloquear = new QPushButton(QStringLiteral("Oprima para desbloquear"), panel);
    btnDesbloquear->setObjectName(QStringLiteral("btnDesbloquear"));
    btnDesbloquear->setFlat(true);
    btnDesbloquear->setIcon(style()->standardIcon(QStyle::SP_DialogYesButton));
    QFont bold = btnDesbloquear->font();
    bold.setBold(true);
    btnDesbloquear->setFont(bold);
    QPalette buttonPalette = btnDesbloquear->palette();
    buttonPalette.setColor(QPalette::ButtonText, QColor(0, 0, 128));
    btnDesbloquear->setPalette(buttonPalette);
    btnDesbloquear->setGeometry(16, 40, 289, 49);
    connect(btnDesbloquear, &QPushButton::clicked, this, &TfrmBloqueo::btnDesbloquearClick);
}

void TfrmBloqueo::btnDesbloquearClick() {
    const QString typed = AskPassword(this);
    // FPassMD5 may hold either stored form, the salted one or the MD5, since PasswordMatches takes
    // both. A cancelled prompt comes back as an empty text, so a failed match is logged only when
    // something was typed.
    if (PasswordMatches(typed, FPassMD5)) {
        FUnlocked = true;
        done(QDialog::Accepted);
    } else if (!typed.isEmpty()) {
        LogLine(QStringLiteral("Contraseña incorrecta al desbloquear"));
    }
}

// QDialog::accept() ends in done() too, so this one check also stops an acceptance that comes
// before the password has matched.
void TfrmBloqueo::done(int result) {
    if (FUnlocked)
        QDialog::done(result);
}

void TfrmBloqueo::closeEvent(QCloseEvent *event) {
    if (FUnlocked)
        event->accept();
    else
        event->ignore();
}

void TfrmBloqueo::keyPressEvent(QKeyEvent *event) {
    // Escape would reject the dialog; nothing but the button does anything here.
    if (event->key() == Qt::Key_Escape)
        return;
    QDialog::keyPressEvent(event);
}
