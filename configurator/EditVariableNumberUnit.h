#pragma once
// The number dialog: one spin box over OK and Cancel, editing one value. Numbers are shown
// and read in the C locale whatever the user's language, as everywhere else in RD6L.
#include <QDialog>

class QDoubleSpinBox;
class QFrame;
class QPushButton;

class TEditVariableNumberForm : public QDialog {
    Q_OBJECT
public:
    explicit TEditVariableNumberForm(QWidget* aOwner = nullptr);

    // A floating-point value with aDecimals digits after the point, within aMin..aMax; a limit
    // of 0 means none on that side.
    void SetFloatValue(const QString& aCaption, float aValue, float aMin, float aMax, int aDecimals);
    // The box's value, with what was typed last taken in.
    float FloatValue();

    QDoubleSpinBox* sbValue;
    QFrame* pnControl;
    QPushButton* btOK;
    QPushButton* btCancel;
};

// A bare number prompt, for the special procedures: aPrompt as caption, aValue shown with
// aDecimals digits, within aMin..aMax (0: no limit on that side). True and aValue set on OK;
// False and aValue unchanged on Cancel or close.
bool EditSingleValue(float& aValue, const QString& aPrompt, float aMin, float aMax, int aDecimals);
