#pragma once
// The number dialog: one spin box over OK and Cancel, editing one value. Numbers are shown
// and read in the C locale whatever the user's language, as everywhere else in RD6L.
#include "EditVariableFormUnit.h"

#include <cstddef>
#include <cstdint>

class QDoubleSpinBox;
class TInt64SpinBox;
class TVariableInteger;
class TVariableSingle;
class TVariableSingleArray;

class TEditVariableNumberForm : public TEditVariableForm {
    Q_OBJECT
public:
    TEditVariableNumberForm();

    // A floating-point value with aDecimals digits after the point, within aMin..aMax; a limit
    // of 0 means none on that side. NaN, which no box can show, shows as 0 (within the range).
    void SetFloatValue(const QString& aCaption, float aValue, float aMin, float aMax, int aDecimals);
    // The box's value, with what was typed last taken in, never outside aMin..aMax.
    float FloatValue();

    // A whole number within aMin..aMax, where a limit of 0 stands for the 32-bit bound on
    // that side; in hexadecimal when aHexadecimal, once editing ends.
    void SetIntegerValue(const QString& aCaption, std::int64_t aValue, std::int64_t aMin, std::int64_t aMax,
                         bool aHexadecimal);
    // The integer box's value, with what was typed last taken in.
    std::int64_t IntegerValue();

    // The engineering value within the variable's limits, decimal or hexadecimal as it says.
    void GetValues(const TVariableInteger& aVariable);
    // The raw value from the box's engineering value.
    bool SetValues(TVariableInteger& aVariable);
    // FValue (FDefault while FValue is NaN) with FDecimal digits, within the variable's limits.
    void GetValues(const TVariableSingle& aVariable);
    bool SetValues(TVariableSingle& aVariable);
    // Element aIndex (its default while it is NaN), captioned "<name>[<index>]", unlimited.
    void GetValues(const TVariableSingleArray& aVariable, std::size_t aIndex);
    bool SetValues(TVariableSingleArray& aVariable, std::size_t aIndex);

    // One of the two boxes shows, named "sbValue": the float box or the integer box.
    QDoubleSpinBox* sbValue;
    TInt64SpinBox* sbIntegerValue;

private:
    // The limits the float box applies, before it rounds them to its decimals.
    float FFloatMinimum = 0;
    float FFloatMaximum = 0;
};

// The entry routines: each edits its variable in the number dialog and returns True exactly
// when the user confirmed with OK and the value was stored. Cancel or close changes nothing.
bool EditIntegerVariable(TVariableInteger& aVariable);
bool EditSingleVariable(TVariableSingle& aVariable);
// One dialog per element in turn; Cancel ends at once, keeping the elements confirmed before.
// True when at least one element was stored; an empty array shows nothing.
bool EditSingleArrayVariable(TVariableSingleArray& aVariable);

// A bare number prompt, for the special procedures: aPrompt as caption, aValue shown with
// aDecimals digits, within aMin..aMax (0: no limit on that side). True and aValue set on OK;
// False and aValue unchanged on Cancel or close.
bool EditSingleValue(float& aValue, const QString& aPrompt, float aMin, float aMax, int aDecimals);
