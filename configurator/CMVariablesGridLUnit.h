#pragma once
// TCMVariablesGridFrame: the frame that shows a configuration scheme's variables in the grid
// `sgVariables` (TCMVariablesGridModel's rows). Narrow glyph columns stay 22 pixels wide, the
// three text columns share the rest; colours stay visible on the selected row; a double click
// on a group heading collapses or expands the group, one on a variable edits it (its special
// procedure, then its class editor) or tells why it cannot be edited; right-click menus and
// F5/F9 hand the selected row to the host's exchanges. The frame owns neither the scheme, nor
// the link, nor the rows' objects.
#include "CMVariablesGridModelUnit.h"
#include "SchemeUserInterfaceUnit.h"

#include <QStyledItemDelegate>
#include <QWidget>

#include <exception>
#include <functional>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QTableView;
struct TExchangeInterface;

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
    // The host's exchanges of one variable, and of a section's variables in scheme order.
    using TOnVariableExchange = std::function<void(TVariable& aVariable)>;
    using TOnVariablesExchange = std::function<void(const std::vector<TVariable*>& aVariables)>;

    explicit TCMVariablesGridFrame(QWidget* aParent = nullptr);

    void SetCMScheme(TCMScheme* aCMScheme) { FModel->SetCMScheme(aCMScheme); }
    TCMScheme* CMScheme() const { return FModel->CMScheme(); }
    void SetHideUnconditional(bool aHide) { FModel->FHideUnconditional = aHide; }
    TOnVariablesUpdated FOnVariablesUpdated;
    // Each report of a special procedure, on the GUI thread.
    TOnExchangeProgress FOnExchangeProgress;
    // The link every exchange uses; nullptr when there is no device.
    TExchangeInterface* FPExchangeInterface = nullptr;
    // No right-click menus; no F5 (read) and F9 (write) keys.
    bool FDisableRMB = false;
    bool FDisableF5F9 = false;
    // What the menus and keys run on the selected row.
    TOnVariableExchange FOnReadVariable;
    TOnVariableExchange FOnWriteVariable;
    TOnVariablesExchange FOnReadVariables;
    TOnVariablesExchange FOnWriteVariables;

    // Rebuilds every row, keeping the current column and the row where it still exists, then
    // tells FOnVariablesUpdated.
    void ShowGridVariables();
    void UpdateVariableValue(const TVariable* aVariable) { FModel->UpdateVariableValue(aVariable); }
    void AnimateExchange() { FModel->AnimateExchange(); }

    // The variable's special procedure, and unless that changed it, its class editor. After
    // a change the scheme is marked changed, the variable loses its read and written marks
    // and the grid is rebuilt. Nothing is written to the device.
    void EditVariable(TVariable& aVariable);
    // Runs the procedure the variable's OnClick names on the worker thread, behind a busy
    // window of the frame's own (caption the variable's name, text the latest report). True
    // when it changed the variable's value; what it raises is raised here.
    bool ExecuteSpecialFunction(TVariable& aVariable);

    QTableView* Grid() const { return sgVariables; }
    QMenu* VariableMenu() const { return pmVariableMenu; }
    QMenu* SeparatorMenu() const { return pmSeparatorMenu; }
    TCMVariablesGridModel* Model() const { return FModel; }

protected:
    void resizeEvent(QResizeEvent* aEvent) override;
    // The grid's right button and F5/F9, seen before the grid handles them.
    bool eventFilter(QObject* aWatched, QEvent* aEvent) override;

private:
    void sgVariablesCellDblClick(const QModelIndex& aIndex);
    // The three text columns share the width the glyph columns leave.
    void sgVariablesResize();
    void sgVariablesMouseDown(const QPoint& aPosition);
    void sgVariablesKeyDown(int aKey);
    void miReadVariableClick();
    void miWriteVariableClick();
    void miReadVariablesClick();
    void miWriteVariablesClick();
    // Runs what a double click, a menu item or a key asks for; what it raises is shown, never
    // let through Qt's dispatch.
    void RunAction(const std::function<void()>& aAction);
    void DoExchangeProgress(const std::string& aComment);
    void ShowException(const std::exception& aException);
    void ShowMessage(const std::string& aText);

    TCMVariablesGridModel* FModel;
    QTableView* sgVariables;
    QMenu* pmVariableMenu;
    QAction* miReadVariable;
    QAction* miWriteVariable;
    QMenu* pmSeparatorMenu;
    QAction* miReadVariables;
    QAction* miWriteVariables;
};
