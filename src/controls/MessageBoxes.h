#pragma once

#include <QString>

class QWidget;

// A plain message box captioned with the application's title, as every error the operator
// must see is shown. Called on the user-interface thread.
void ShowMessage(QWidget *parent, const QString &text);

// A question whose safe answer, "No", is the default and the escape: true only when the
// operator chose yesText. name: the box's object name.
bool AskYesNo(QWidget *parent, const QString &question, const QString &yesText,
              const QString &name = QStringLiteral("dlgPregunta"));
