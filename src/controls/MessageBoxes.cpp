/*
 * Builds each box on the stack and runs it modally, so both functions return only after the
 * operator has answered.
 */
#include "MessageBoxes.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>

void ShowMessage(QWidget *parent, const QString &text) {
    QMessageBox box(QMessageBox::NoIcon, QGuiApplication::applicationDisplayName(), text,
                    QMessageBox::Ok, parent);
    box.exec();
}

bool AskYesNo(QWidget *parent, const QString &question, const QString &yesText,
              const QString &name) {
    QMessageBox box(QMessageBox::Question, QGuiApplication::applicationDisplayName(), question,
                    QMessageBox::NoButton, parent);
    box.setObjectName(name);
    QPushButton *yes = box.addButton(yesText, QMessageBox::YesRole);
    QPushButton *no = box.addButton(QStringLiteral("No"), QMessageBox::NoRole);
    box.setDefaultButton(no);
    // Escape or closing the window counts as a click on No, so clickedButton() below differs from
    // yes.
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == yes;
}
