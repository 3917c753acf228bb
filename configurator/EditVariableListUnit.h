#pragma once
// The list dialog: one drop-down list over OK and Cancel. Each entry carries a whole number
// (CItemTagRole): a list variable's key, or the position of an allowed integer or float value.
#include "EditVariableFormUnit.h"

class QComboBox;
class TVariableInteger;
class TVariableList;
class TVariableSingle;

class TEditVariableListForm : public TEditVariableForm {
    Q_OBJECT
public:
    TEditVariableListForm();

    // The captions in ascending key order, the value's selected; none when it has no caption.
    void GetValues(const TVariableList& aVariable);
    // FValue := the selected key. Each SetValues answers whether it stored: with nothing
    // selected, the variable stays as it was and the answer is false.
    bool SetValues(TVariableList& aVariable);
    // The allowed values in decimal, in the variable's order; the current one selected, else
    // the first.
    void GetValues(const TVariableInteger& aVariable);
    bool SetValues(TVariableInteger& aVariable);
    // The allowed values with FDecimal digits; the one equal to FValue selected, else the first.
    void GetValues(const TVariableSingle& aVariable);
    bool SetValues(TVariableSingle& aVariable);

    QComboBox* cbValue;

private:
    void AddEntry(const QString& aCaption, qint64 aTag);
    // The tag of the selected entry; false when none is selected.
    bool SelectedTag(qint64& aTag) const;
    // The selected position among aCount allowed values; false when none.
    bool SelectedPosition(std::size_t aCount, std::size_t& aPosition) const;
};

// The entry routines: True exactly when the user confirmed with OK and the value was stored.
bool EditListVariable(TVariableList& aVariable);
bool EditIntegerListVariable(TVariableInteger& aVariable);
bool EditSingleListVariable(TVariableSingle& aVariable);
