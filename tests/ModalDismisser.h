#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>

// Answers every message box that a test's windows open (the decks report an incomplete
// configuration at their first check), keeping their texts for the test to look at.
class TModalDismisser : public QObject {
public:
    TModalDismisser() {
        connect(&FTimer, &QTimer::timeout, this, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (box && !Leave.contains(box->objectName())) {
                Texts << box->text();
                box->done(QMessageBox::Ok);
            }
        });
        FTimer.start(10);
    }
    QStringList Texts;
    QStringList Leave; // object names of the boxes that the test answers itself

private:
    QTimer FTimer;
};
