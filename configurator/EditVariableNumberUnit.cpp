/*
 * Edits one number in a modal window that holds a float spin box and a 64-bit integer spin box, of
 * which only one is shown. SetFloatValue or SetIntegerValue sets caption, range and value before
 * the run. FloatValue or IntegerValue, read after OK, first takes in any text still being typed.
 * The GetValues/SetValues overloads map integer, float and float-array variables onto these calls.
 * The array routine reuses one window for each element in turn.
 */
#include "EditVariableNumberUnit.h"

#include "Int64SpinBoxUnit.h"
#include "Utf8TextUnit.h"
#include "VariableSingleUnit.h"

#include <QDoubleSpinBox>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// A limit of 0 is replaced by these bounds: float's largest finite magnitude, or the signed 32-bit
// range held in int64 for the integer box's 64-bit interface.
constexpr float CFloatLimit = std::numeric_limits<float>::max();
constexpr std::int64_t CIntegerMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t CIntegerMax = std::numeric_limits<std::int32_t>::max();

QLocale NumberLocale()
{
    QLocale locale = QLocale::c();
    locale.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
    return locale;
}

// The value a float box opens with: the default while the value is NaN.
float ShownSingle(float aValue, float aDefault)
{
    return std::isnan(aValue) ? aDefault : aValue;
}

}  // namespace

TEditVariableNumberForm::TEditVariableNumberForm()
    : TEditVariableForm(u"EditVariableNumberForm"_s, u"Edit Variable Number Form"_s)
{
    sbValue = new QDoubleSpinBox(this);
    sbValue->setObjectName(u"sbValue"_s);
    sbValue->setLocale(NumberLocale());
    // valueChanged fires on every keystroke, not only when editing ends.
    sbValue->setKeyboardTracking(true);
    sbIntegerValue = new TInt64SpinBox(this);
    // The integer box stays hidden until SetIntegerValue swaps it in for the float box.
    sbIntegerValue->hide();
    AddInputControl(*sbValue);
    AddInputControl(*sbIntegerValue);
}

void TEditVariableNumberForm::SetFloatValue(const QString& aCaption, float aValue, float aMin, float aMax,
                                            int aDecimals)
{
    setWindowTitle(aCaption);
    // A limit of 0 means unbounded on that side. For example, aMin 0 and aMax 100 give
    // −FLT_MAX..100.
    FFloatMinimum = aMin == 0 ? -CFloatLimit : aMin;
    FFloatMaximum = aMax == 0 ? CFloatLimit : aMax;
    // Decimals first: the box rounds its range and value to them.
    sbValue->setDecimals(aDecimals);
    // One step is one unit of the last shown digit: 2 decimals give 0.01.
    sbValue->setSingleStep(std::pow(10.0, -aDecimals));
    sbValue->setRange(FFloatMinimum, FFloatMaximum);
    // NaN opens as 0 pulled into the range. With limits 5..10 the box opens at 5.
    sbValue->setValue(std::isnan(aValue) ? std::clamp(0.0f, FFloatMinimum, FFloatMaximum) : aValue);
}

float TEditVariableNumberForm::FloatValue()
{
    // OK may come straight after typing: take in the text before reading the value.
    sbValue->interpretText();
    // The box rounds its limits to its decimals, which may widen them a little.
    return std::clamp(static_cast<float>(sbValue->value()), FFloatMinimum, FFloatMaximum);
}

void TEditVariableNumberForm::SetIntegerValue(const QString& aCaption, std::int64_t aValue, std::int64_t aMin,
                                              std::int64_t aMax, bool aHexadecimal)
{
    setWindowTitle(aCaption);
    sbValue->hide();
    // The name moves to the integer box so that the shown box is the one called sbValue.
    sbValue->setObjectName(QString());
    sbIntegerValue->setObjectName(u"sbValue"_s);
    sbIntegerValue->show();
    sbIntegerValue->SetHexadecimal(aHexadecimal);
    // The same 0-means-unbounded rule applies, with the 32-bit bounds: 0..0 gives
    // −2147483648..2147483647.
    sbIntegerValue->SetRange(aMin == 0 ? CIntegerMin : aMin, aMax == 0 ? CIntegerMax : aMax);
    sbIntegerValue->SetValue(aValue);
}

std::int64_t TEditVariableNumberForm::IntegerValue()
{
    // Pending typed text is applied before the value is read, as interpretText does for the float
    // box.
    sbIntegerValue->ApplyText();
    return sbIntegerValue->Value();
}

void TEditVariableNumberForm::GetValues(const TVariableInteger& aVariable)
{
    SetIntegerValue(FromUtf8(aVariable.FName), aVariable.AsInt64(), aVariable.FMinValue, aVariable.FMaxValue,
                    aVariable.FHexadecimal);
}

bool TEditVariableNumberForm::SetValues(TVariableInteger& aVariable)
{
    aVariable.ConvertToRawValue(IntegerValue());
    // Nothing here refuses the value, so a confirmed edit always reports a store.
    return true;
}

void TEditVariableNumberForm::GetValues(const TVariableSingle& aVariable)
{
    SetFloatValue(FromUtf8(aVariable.FName), ShownSingle(aVariable.FValue, aVariable.FDefault),
                  aVariable.FMinValue, aVariable.FMaxValue, aVariable.FDecimal);
}

bool TEditVariableNumberForm::SetValues(TVariableSingle& aVariable)
{
    aVariable.FValue = FloatValue();
    return true;
}

void TEditVariableNumberForm::GetValues(const TVariableSingleArray& aVariable, std::size_t aIndex)
{
    // FDefaults may be shorter than FValues; an element without a default falls back to 0.
    const float defaultValue = aIndex < aVariable.FDefaults.size() ? aVariable.FDefaults[aIndex] : 0.0f;
    // at() throws std::out_of_range for an index past FValues. Limits of 0, 0 leave the element
    // unbounded.
    SetFloatValue(FromUtf8(aVariable.FName) + u'[' + QString::number(aIndex) + u']',
                  ShownSingle(aVariable.FValues.at(aIndex), defaultValue), 0, 0, aVariable.FDecimal);
}

bool TEditVariableNumberForm::SetValues(TVariableSingleArray& aVariable, std::size_t aIndex)
{
    aVariable.FValues.at(aIndex) = FloatValue();
    return true;
}

bool EditIntegerVariable(TVariableInteger& aVariable)
{
    return EditVariableInForm<TEditVariableNumberForm>(aVariable);
}

bool EditSingleVariable(TVariableSingle& aVariable)
{
    return EditVariableInForm<TEditVariableNumberForm>(aVariable);
}

bool EditSingleArrayVariable(TVariableSingleArray& aVariable)
{
    const auto form = std::make_unique<TEditVariableNumberForm>();
    PlaceAboveTopmostWindow(*form);
    bool stored = false;
    // GetValues re-captions the window and resets its range and value for each element. An empty
    // array skips the loop and returns false without showing anything.
    for (std::size_t index = 0; index < aVariable.FValues.size(); ++index) {
        form->GetValues(aVariable, index);
        if (form->exec() != QDialog::Accepted)
            break;
        // SetValues comes before ||, so it still runs after an earlier element has set stored to
        // true.
        stored = form->SetValues(aVariable, index) || stored;
    }
    return stored;
}

bool EditSingleValue(float& aValue, const QString& aPrompt, float aMin, float aMax, int aDecimals)
{
    const auto form = std::make_unique<TEditVariableNumberForm>();
    PlaceAboveTopmostWindow(*form);
    form->SetFloatValue(aPrompt, aValue, aMin, aMax, aDecimals);
    // Cancel or close returns here, leaving aValue as it was.
    if (form->exec() != QDialog::Accepted)
        return false;
    aValue = form->FloatValue();
    return true;
}
