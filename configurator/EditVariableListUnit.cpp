/*
 * Fills one drop-down with captions, each tagged under CItemTagRole by a number, and maps the
 * selected tag back onto the variable. For a list variable the tag is the map key itself; for
 * integer and float variables it is the index into FAllowedValues. GetValues fills and preselects
 * before the modal run, and SetValues reads the selection after OK. Each entry routine runs one
 * such edit through EditVariableInForm, whose form type picks the overload matching the variable.
 */
#include "EditVariableListUnit.h"

#include "ComboBoxClassHelperUnit.h"
#include "Utf8TextUnit.h"
#include "VariableListUnit.h"
#include "VariableSingleUnit.h"

#include <QComboBox>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

// The position of aValue among aValues, else the first.
template <typename T>
qint64 PositionOrFirst(const std::vector<T>& aValues, T aValue)
{
    // Gives the index of the first equal element, and 0 when there is no match or the vector is
    // empty. For {10, 20, 30}, 20 gives 1 and 25 gives 0.
    const auto found = std::find(aValues.begin(), aValues.end(), aValue);
    return found != aValues.end() ? found - aValues.begin() : 0;
}

}  // namespace

TEditVariableListForm::TEditVariableListForm()
    : TEditVariableForm(u"EditVariableListForm"_s, u"Edit Variable List Form"_s)
{
    cbValue = new QComboBox(this);
    cbValue->setObjectName(u"cbValue"_s);
    AddInputControl(*cbValue);
}

void TEditVariableListForm::AddEntry(const QString& aCaption, qint64 aTag)
{
    cbValue->addItem(aCaption);
    // The entry just added is the last one, so its index is count − 1.
    cbValue->setItemData(cbValue->count() - 1, aTag, CItemTagRole);
}

bool TEditVariableListForm::SelectedTag(qint64& aTag) const
{
    // The index is −1 when the list is empty or nothing is selected.
    const int index = cbValue->currentIndex();
    if (index < 0)
        return false;
    aTag = cbValue->itemData(index, CItemTagRole).toLongLong();
    return true;
}

bool TEditVariableListForm::SelectedPosition(std::size_t aCount, std::size_t& aPosition) const
{
    qint64 tag = 0;
    // A tag outside 0..aCount−1 is refused, so callers index FAllowedValues without further
    // checks. With 3 allowed values, tag 3 fails.
    if (!SelectedTag(tag) || tag < 0 || std::size_t(tag) >= aCount)
        return false;
    aPosition = std::size_t(tag);
    return true;
}

void TEditVariableListForm::GetValues(const TVariableList& aVariable)
{
    setWindowTitle(FromUtf8(aVariable.FName));
    // The map keeps its keys ascending.
    for (const auto& [key, caption] : aVariable.FValues)
        AddEntry(FromUtf8(caption), key);
    SelectItemByTag(*cbValue, aVariable.FValue);
}

bool TEditVariableListForm::SetValues(TVariableList& aVariable)
{
    qint64 tag = 0;
    if (!SelectedTag(tag))
        return false;
    // Keys travel as 64-bit tags and are narrowed back to 32 bits here.
    aVariable.FValue = static_cast<int32_t>(tag);
    return true;
}

void TEditVariableListForm::GetValues(const TVariableInteger& aVariable)
{
    setWindowTitle(FromUtf8(aVariable.FName));
    for (std::size_t position = 0; position < aVariable.FAllowedValues.size(); ++position)
        AddEntry(QString::number(aVariable.FAllowedValues[position]), qint64(position));
    // The current engineering value is searched among the allowed ones. When it is not among them,
    // the first entry is preselected.
    SelectItemByTag(*cbValue, PositionOrFirst(aVariable.FAllowedValues, aVariable.AsInt64()));
}

bool TEditVariableListForm::SetValues(TVariableInteger& aVariable)
{
    std::size_t position = 0;
    if (!SelectedPosition(aVariable.FAllowedValues.size(), position))
        return false;
    // The chosen engineering value is turned back into the raw value the variable stores.
    aVariable.ConvertToRawValue(aVariable.FAllowedValues[position]);
    return true;
}

void TEditVariableListForm::GetValues(const TVariableSingle& aVariable)
{
    setWindowTitle(FromUtf8(aVariable.FName));
    for (std::size_t position = 0; position < aVariable.FAllowedValues.size(); ++position)
        AddEntry(FromUtf8(aVariable.GetForList(aVariable.FAllowedValues[position])), qint64(position));
    SelectItemByTag(*cbValue, PositionOrFirst(aVariable.FAllowedValues, aVariable.FValue));
}

bool TEditVariableListForm::SetValues(TVariableSingle& aVariable)
{
    std::size_t position = 0;
    if (!SelectedPosition(aVariable.FAllowedValues.size(), position))
        return false;
    // The exact allowed value is copied, not one parsed from the caption.
    aVariable.FValue = aVariable.FAllowedValues[position];
    return true;
}

bool EditListVariable(TVariableList& aVariable)
{
    // Overload resolution on aVariable's type picks TEditVariableListForm's GetValues and
    // SetValues for lists.
    return EditVariableInForm<TEditVariableListForm>(aVariable);
}

bool EditIntegerListVariable(TVariableInteger& aVariable)
{
    return EditVariableInForm<TEditVariableListForm>(aVariable);
}

bool EditSingleListVariable(TVariableSingle& aVariable)
{
    return EditVariableInForm<TEditVariableListForm>(aVariable);
}
