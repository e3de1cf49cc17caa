#pragma once

#include <QString>

class QWidget;

// A plain message box captioned with the application's title, as every error the operator
// must see is shown. Called on the user-interface thread.
void ShowMessage(QWidget *parent, const QString &text);
