#include "Int64SpinBoxUnit.h"

#include "IniFilesUnit.h"
#include "Utf8TextUnit.h"

#include <QKeyEvent>
#include <QLineEdit>

#include <algorithm>
#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace {

bool OnlyCharactersOf(const QString& aText, QStringView aAllowed)
{
    return std::all_of(aText.begin(), aText.end(), [&](QChar aChar) { return aAllowed.contains(aChar); });
}

}  // namespace

TInt64SpinBox::TInt64SpinBox(QWidget* aParent) : QAbstractSpinBox(aParent)
{
    connect(this, &QAbstractSpinBox::editingFinished, this, &TInt64SpinBox::ApplyText);
    SetValue(FValue);
}

void TInt64SpinBox::SetRange(std::int64_t aMinimum, std::int64_t aMaximum)
{
    FMinimum = aMinimum;
    FMaximum = std::max(aMinimum, aMaximum);
    SetValue(FValue);
}

void TInt64SpinBox::SetHexadecimal(bool aHexadecimal)
{
    FHexadecimal = aHexadecimal;
}

void TInt64SpinBox::SetValue(std::int64_t aValue)
{
    FValue = std::clamp(aValue, FMinimum, FMaximum);
    lineEdit()->setText(QString::number(FValue));
}

void TInt64SpinBox::ApplyText()
{
    int64_t read = 0;
    if (TCustomIniFile::TryStrToInt64(ToUtf8(text()), read))
        FValue = std::clamp(read, FMinimum, FMaximum);
    lineEdit()->setText(TextOf(FValue));
}

void TInt64SpinBox::stepBy(int aSteps)
{
    ApplyText();
    // The sum saturates at the 64-bit bounds before it is clamped to the range: a range of the
    // whole 64 bits leaves no room to count towards a limit.
    std::int64_t next = 0;
    if (__builtin_add_overflow(FValue, std::int64_t{aSteps}, &next))
        next = aSteps > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    FValue = std::clamp(next, FMinimum, FMaximum);
    lineEdit()->setText(TextOf(FValue));
    lineEdit()->selectAll();
}

QValidator::State TInt64SpinBox::validate(QString& aInput, int& /*aPosition*/) const
{
    // The text is only read when editing ends: anything made of the box's characters may be
    // on the way to a number.
    int64_t read = 0;
    if (TCustomIniFile::TryStrToInt64(ToUtf8(aInput), read) && read >= FMinimum && read <= FMaximum)
        return QValidator::Acceptable;
    return QValidator::Intermediate;
}

QAbstractSpinBox::StepEnabled TInt64SpinBox::stepEnabled() const
{
    StepEnabled enabled = StepNone;
    if (FValue < FMaximum)
        enabled |= StepUpEnabled;
    if (FValue > FMinimum)
        enabled |= StepDownEnabled;
    return enabled;
}

void TInt64SpinBox::keyPressEvent(QKeyEvent* aEvent)
{
    const QString typed = aEvent->text();
    const bool printable = !typed.isEmpty() && typed.at(0).isPrint();
    if (printable && !OnlyCharactersOf(typed, FHexadecimal ? u"0123456789ABCDEFabcdef-" : u"0123456789-")) {
        aEvent->ignore();
        return;
    }
    QAbstractSpinBox::keyPressEvent(aEvent);
}

QString TInt64SpinBox::TextOf(std::int64_t aValue) const
{
    if (!FHexadecimal)
        return QString::number(aValue);
    // A negative value shows all 16 digits of its two's complement.
    return u"0x"_s + QString::number(static_cast<quint64>(aValue), 16).toUpper();
}
