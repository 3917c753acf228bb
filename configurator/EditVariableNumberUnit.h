#pragma once
// The number dialog: one spin box over OK and Cancel, editing one value. Numbers are shown
// and read in the C locale whatever the user's language, as everywhere else in RD6L.
#include <QDialog>

#include <cstdint>

class QDoubleSpinBox;
class TInt64SpinBox;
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

    // A whole number within aMin..aMax, where a limit of 0 stands for the 32-bit bound on
    // that side; in hexadecimal when aHexadecimal, once editing ends.
    void SetIntegerValue(const QString& aCaption, std::int64_t aValue, std::int64_t aMin, std::int64_t aMax,
                         bool aHexadecimal);
    // The integer box's value, with what was typed last taken in.
    std::int64_t IntegerValue();

    // One of the two boxes shows, named "sbValue": the float box or the integer box.
    QDoubleSpinBox* sbValue;
    TInt64SpinBox* sbIntegerValue;
    QFrame* pnControl;
    QPushButton* btOK;
    QPushButton* btCancel;
};

// A bare number prompt, for the special procedures: aPrompt as caption, aValue shown with
// aDecimals digits, within aMin..aMax (0: no limit on that side). True and aValue set on OK;
// False and aValue unchanged on Cancel or close.
bool EditSingleValue(float& aValue, const QString& aPrompt, float aMin, float aMax, int aDecimals);
