#pragma once
// TCMVariablesGridFrame: the frame that shows a configuration scheme's variables in the grid
// `sgVariables` (TCMVariablesGridModel's rows). Narrow glyph columns stay 22 pixels wide, the
// three text columns share the rest; colours stay visible on the selected row; a double click
// on a group heading collapses or expands the group, one on a variable edits it (its special
// procedure, then its class editor) or tells why it cannot be edited; right-click menus and
// F5/F9 read or write the selected variable, or a heading's section, through the exchange
// passes. The passes report their course through the exchange events; their device calls run
// on a worker thread while the GUI thread keeps handling events. The frame owns neither the
// scheme, nor the link, nor the rows' objects.
#include "CMVariablesGridModelUnit.h"
#include "ExchangeCacheUnit.h"
#include "ExchangeInterfaceLinuxUnit.h"
#include "ReportBlockUnit.h"
#include "SchemeUserInterfaceUnit.h"

#include <QStyledItemDelegate>
#include <QWidget>

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QMenu;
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
    // Events of the exchanges, on the GUI thread. Start opens every pass and single exchange,
    // End closes it, once, also when it failed; a handler may raise (the host's End does on
    // failure), and what it raises leaves the exchange after End's own cleanup.
    using TOnExchangeStart = std::function<void(const std::string& aComment)>;
    using TOnExchangeEnd = std::function<void(bool aSuccess, const std::string& aComment)>;

    explicit TCMVariablesGridFrame(QWidget* aParent = nullptr);

    void SetCMScheme(TCMScheme* aCMScheme) { FModel->SetCMScheme(aCMScheme); }
    TCMScheme* CMScheme() const { return FModel->CMScheme(); }
    void SetHideUnconditional(bool aHide) { FModel->FHideUnconditional = aHide; }
    TOnVariablesUpdated FOnVariablesUpdated;
    TOnExchangeStart FOnExchangeStart;
    // Before each variable of a pass; also each report of a special procedure.
    TOnExchangeProgress FOnExchangeProgress;
    TOnExchangeEnd FOnExchangeEnd;
    // The link every exchange uses; nullptr when there is no device.
    TExchangeInterface* FPExchangeInterface = nullptr;
    // No right-click menus; no F5 (read) and F9 (write) keys.
    bool FDisableRMB = false;
    bool FDisableF5F9 = false;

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

    // ---- Exchange passes ------------------------------------------------------------------
    // Each exchange paints its variable's value cell green or red. A device call that raises
    // counts as a failed exchange: End reports the failure, the pass finishes (rebuild, report
    // save), then the call's exception is raised here; one End raises is raised when nothing
    // raised before it.

    // Checks the device, then reads the readable variables in order through one read cache
    // (variables sharing device memory cost one read), refreshing each row; stops at the first
    // failure; ends by rebuilding the grid. True when the last read succeeded, so False when
    // nothing was readable.
    bool ReadVariables(const std::vector<TVariable*>& aVariables);
    // Checks the device, then writes every writable variable in order, changed or not, adding
    // their write-log lines to a report block; stops at the first failure. The block is saved
    // after End, also after a failure (EReportNotSaved when it cannot be). True when the last
    // write succeeded.
    bool WriteVariables(const std::vector<TVariable*>& aVariables);
    // One variable, through aPUlvasMemoryCaches when given (and the variable may be cached);
    // False with no events when it is not readable. Rebuilds the grid after success.
    bool ReadVariable(TVariable& aVariable, TUlvasMemoryCaches* aPUlvasMemoryCaches);
    // One variable, its write-log lines added to aReportFile, which the caller saves; False
    // with no events when it is not writable.
    bool WriteVariable(TVariable& aVariable, TReportBlock& aReportFile);
    // When the scheme names allowed product IDs or firmware major versions (and does not
    // ignore its requirements), reads the device's identification between its own Start and
    // End: an unreadable one is a silent abort (EAbort), a device that does not suit raises
    // the message that says why.
    void AssertRequirementsMet();
    // A new report block headed by the local date and time and the link's description; the
    // file is not read.
    std::unique_ptr<TReportBlock> OpenReportFile();
    // Appends the block to the scheme's report file and frees it (aReportFile becomes null);
    // nothing on null. Raises EReportNotSaved when the block cannot be saved.
    void CloseReportFile(std::unique_ptr<TReportBlock>& aReportFile);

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
    // let through Qt's dispatch. Nothing runs while an exchange or another action does: the
    // GUI thread handles events during device calls, and a second exchange would touch the
    // scheme from a second worker.
    void RunAction(const std::function<void()>& aAction);
    void DoExchangeStart(const std::string& aComment);
    void DoExchangeProgress(const std::string& aComment);
    // Calls End, then gives the grid the input focus, also when End raises.
    void DoExchangeEnd(bool aSuccess, const std::string& aComment);
    // The link every exchange uses: FPExchangeInterface, or one that is not connected (its
    // exchanges raise the message that says so).
    TExchangeInterface& Link();
    // One device exchange of aVariable on the worker thread; paints its value cell green or
    // red (red also when the exchange raises).
    bool Exchange(TVariable& aVariable, const std::function<bool()>& aCall);
    // One exchange or pass between Start and End: aBody's result, False when it raises. After
    // End, aAfterEnd (may be empty) runs whatever raised before it; then the first exception
    // raised (aBody's, End's, aAfterEnd's) is raised here.
    bool RunExchange(const std::string& aStartText, const std::function<bool()>& aBody,
                     const std::function<std::string(bool aSuccess)>& aEndText, const std::function<void()>& aAfterEnd);
    // The loop of a pass: each variable that aTakes, in order, with its Progress text, its
    // exchange and its row refreshed; stops at the first failure. The last exchange's result.
    bool ExchangeEach(const std::vector<TVariable*>& aVariables, bool (TVariable::*aTakes)() const,
                      const char* aProgressText, const std::function<bool(TVariable&)>& aCall);
    void ShowException(const std::exception& aException);
    void ShowMessage(const std::string& aText);

    TExchangeInterface FUnconnected;
    // Exchanges and actions under way.
    int FBusy = 0;
    TCMVariablesGridModel* FModel;
    QTableView* sgVariables;
    QMenu* pmVariableMenu;
    QAction* miReadVariable;
    QAction* miWriteVariable;
    QMenu* pmSeparatorMenu;
    QAction* miReadVariables;
    QAction* miWriteVariables;
};
