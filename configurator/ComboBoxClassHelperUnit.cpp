/*
 * Picks a combo box item by its text, its tag role or its object role, and reads back the selected
 * item's object. All three selectors share one loop that stops at the first match and otherwise
 * clears the selection.
 */
#include "ComboBoxClassHelperUnit.h"

#include <QComboBox>

#include <functional>

namespace {

void SelectFirstItem(QComboBox& aComboBox, const std::function<bool(int)>& aMatches)
{
    for (int index = 0; index < aComboBox.count(); ++index)
        if (aMatches(index)) {
            aComboBox.setCurrentIndex(index);
            return;
        }
    // No match clears the selection instead of keeping the previous item.
    aComboBox.setCurrentIndex(-1);
}

qintptr ItemTag(const QComboBox& aComboBox, int aIndex)
{
    // An item without a tag yields 0 here, so searching for tag 0 also matches untagged items.
    return aComboBox.itemData(aIndex, CItemTagRole).value<qintptr>();
}

void* ItemObject(const QComboBox& aComboBox, int aIndex)
{
    return aComboBox.itemData(aIndex, CItemObjectRole).value<void*>();
}

}  // namespace

void SelectItemByText(QComboBox& aComboBox, const QString& aText)
{
    SelectFirstItem(aComboBox, [&](int aIndex) { return aComboBox.itemText(aIndex) == aText; });
}

void SelectItemByTag(QComboBox& aComboBox, qintptr aTag)
{
    SelectFirstItem(aComboBox, [&](int aIndex) { return ItemTag(aComboBox, aIndex) == aTag; });
}

void SelectItemByStringsObject(QComboBox& aComboBox, const void* aObject)
{
    SelectFirstItem(aComboBox, [&](int aIndex) { return ItemObject(aComboBox, aIndex) == aObject; });
}

void* GetSelectedData(const QComboBox& aComboBox)
{
    const int index = aComboBox.currentIndex();
    // Index -1 means nothing is selected, so no item data is read.
    return index < 0 ? nullptr : ItemObject(aComboBox, index);
}
