#pragma once
// TCMVariablesGridFrame: the frame that shows a configuration scheme's variables in the grid
// `sgVariables` (TCMVariablesGridModel's rows). Narrow glyph columns stay 22 pixels wide, the
// three text columns share the rest; colours stay visible on the selected row; a double click
// on a group heading collapses or expands the group, one on a variable that cannot be edited
// tells why (its hint, or that the configuration does not use it). The frame owns neither the scheme nor
// the rows' objects.
#include "CMVariablesGridModelUnit.h"

#include <QStyledItemDelegate>
#include <QWidget>

#include <exception>
#include <functional>
#include <string>

class QTableView;

// Paints the grid's cells: a glyph cell as its picture centred, a text cell in its own colour
// also when its row is selected.
class TCMVariablesGridDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* aOption, const QModelIndex& aIndex) const override;
};

class TCMVariablesGridFrame : public QWidget {
    Q_OBJECT

public:
    using TOnVariablesUpdated = std::function<void()>;

    explicit TCMVariablesGridFrame(QWidget* aParent = nullptr);

    void SetCMScheme(TCMScheme* aCMScheme) { FModel->SetCMScheme(aCMScheme); }
    TCMScheme* CMScheme() const { return FModel->CMScheme(); }
    void SetHideUnconditional(bool aHide) { FModel->FHideUnconditional = aHide; }
    TOnVariablesUpdated FOnVariablesUpdated;

    // Rebuilds every row, keeping the current column and the row where it still exists, then
    // tells FOnVariablesUpdated.
    void ShowGridVariables();
    void UpdateVariableValue(const TVariable* aVariable) { FModel->UpdateVariableValue(aVariable); }
    void AnimateExchange() { FModel->AnimateExchange(); }

    QTableView* Grid() const { return sgVariables; }
    TCMVariablesGridModel* Model() const { return FModel; }

protected:
    void resizeEvent(QResizeEvent* aEvent) override;

private:
    void sgVariablesCellDblClick(const QModelIndex& aIndex);
    // The three text columns share the width the glyph columns leave.
    void sgVariablesResize();
    void ShowException(const std::exception& aException);
    void ShowMessage(const std::string& aText);

    TCMVariablesGridModel* FModel;
    QTableView* sgVariables;
};
