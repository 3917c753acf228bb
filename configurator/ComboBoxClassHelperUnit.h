#pragma once
// Selecting combo box items by what their owner attached to them. An item may carry a tag
// (a whole number, such as a link kind) in CItemTagRole and an object pointer in
// CItemObjectRole; an item given none has tag 0 and no object. Each Select... function picks
// the first match and leaves the combo box without selection (index -1) when nothing matches.
#include <QtCore/qnamespace.h>
#include <QtGlobal>

class QComboBox;
class QString;

// The role of addItem(text, QVariant::fromValue<void*>(object)) and currentData().
inline constexpr int CItemObjectRole = Qt::UserRole;
inline constexpr int CItemTagRole = CItemObjectRole + 1;

// Exact comparison: case and spaces count.
void SelectItemByText(QComboBox& aComboBox, const QString& aText);
void SelectItemByTag(QComboBox& aComboBox, qintptr aTag);
void SelectItemByStringsObject(QComboBox& aComboBox, const void* aObject);
// The object of the selected item; nullptr when none is selected or it has none.
void* GetSelectedData(const QComboBox& aComboBox);
