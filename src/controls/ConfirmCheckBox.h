#pragma once

#include <QCheckBox>

#include <functional>
#include <utility>

// A check box whose click by the operator can be asked about first (and then refused), and
// that tells a change the operator made from one made by the program (setChecked). On the
// user-interface thread.
class TConfirmCheckBox : public QCheckBox {
    Q_OBJECT
public:
    using QCheckBox::QCheckBox;
    // Asked before the operator's click changes the state; false leaves it as it is.
    std::function<bool(bool checking)> Confirm;
    // Whether the change being signalled comes from the operator's click; asked once, by the
    // first handler, so that a change the handler itself makes counts as the program's.
    bool TakeByOperator() { return std::exchange(FByOperator, false); }

protected:
    void nextCheckState() override;

private:
    bool FByOperator = false;
};
