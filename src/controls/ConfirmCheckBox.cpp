/*
 * Flags a change made by a click for the handlers, once Confirm allows it.
 */
#include "ConfirmCheckBox.h"

#include <utility>

void TConfirmCheckBox::nextCheckState() {
    if (Confirm && !Confirm(!isChecked()))
        return;
    FByOperator = true;
    QCheckBox::nextCheckState();
    FByOperator = false;
}
