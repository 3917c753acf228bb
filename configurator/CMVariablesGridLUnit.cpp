/*
 * Shows a scheme's variables and separators in a table and reads or writes them through the linked
 * exchange interface. Right-clicks, F5/F9 and menu items go through RunAction, which drops a new
 * action while FBusy counts one under way and shows any exception except EAbort in a message box.
 * Every exchange goes through RunExchange: it announces the start, runs the body, always reports
 * the end and an optional after-step, then rethrows the first failure. Device calls run on a
 * worker while a local event loop keeps the GUI painting, and each variable's display colour
 * records whether its exchange succeeded. Each of the four read and write passes first checks the
 * device's ID against the scheme's allowed product IDs and major versions.
 */
#include "CMVariablesGridLUnit.h"

#include "BackgroundWorkUnit.h"
#include "CMSchemeUnit.h"
#include "CodePage1251Unit.h"
#include "DeviceCallWorkerUnit.h"
#include "EditVariableListUnit.h"
#include "EditVariableNumberUnit.h"
#include "EditVariableStringUnit.h"
#include "ExceptionUnit.h"
#include "ExchangeInterfaceLinuxUnit.h"
#include "IDReadUtilityUnit.h"
#include "QRCMConstantsUnit.h"
#include "SchemeUserInterfaceLUnit.h"
#include "SchemeTextUnit.h"
#include "SeparatorUnit.h"
#include "SpecialFunctionsLinuxUnit.h"
#include "Utf8TextUnit.h"
#include "VariableIPUnit.h"
#include "VariableIntegerUnit.h"
#include "VariableListUnit.h"
#include "VariableSingleUnit.h"
#include "VariableStringUnit.h"
#include "VariableUnit.h"

#include <QDateTime>
#include <QEventLoop>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <string_view>

using namespace Qt::Literals::StringLiterals;

namespace {

// The glyph columns keep a fixed width; the text columns are resizable and share what remains.
constexpr int CGlyphColumns[] = {gcName, gcValue, gcDescription};
constexpr int CTextColumns[] = {scName, scValue, scDescription};
// Room the text columns leave for the grid's frame and scroll bar.
constexpr int CResizeMargin = 14;
// The width each text column starts with, before the first resize spreads them over the frame.
constexpr int CTextColumnDesignWidth = 140;

constexpr const char* RSRequiredVariableNotSet = "Значение переменной %s не было выставлено, запись невозможна!";
constexpr const char* RSRequiredVariablesNotSet =
    "Значение переменной(ых) %s не было выставлено, запись невозможна!";

// Texts of the exchange events. A name goes in as an argument, never as a format.
constexpr const char* RSReadingMany = "Чтение \"%s\" (%d/%d)";
constexpr const char* RSReadingManyResult = "Чтение: %s";
constexpr const char* RSWrittingMany = "Запись \"%s\" (%d/%d)";
constexpr const char* RSWrittingManyResult = "Запись: %s";
constexpr const char* RSReadingOne = "Чтение \"%s\"";
constexpr const char* RSReadingOneResult = "Чтение \"%s\": %s";
constexpr const char* RSWrittingOne = "Запись \"%s\"";
constexpr const char* RSWrittingOneResult = "Запись \"%s\": %s";
constexpr const char* RSReadingDeviceID = "Чтение ID прибора";
constexpr const char* RSReportCaption = "Отчёт";
constexpr const char* RSSavingReport = "Сохранение отчёта...";
constexpr const char* RSReadingDeviceIDEx = "Чтение ID прибора: %s";
// FillText turns %.4x into %s and takes Hex4's text, so the PID shows as at least four upper-case
// hexadecimal digits.
constexpr const char* RSInappropriatePID = "Программа не предназначена для работы с приборами с Product ID 0x%.4x!";
constexpr const char* RSInappropriateVersion =
    "Программа не предназначена для работы с приборами с версией прошивки %d!";

// aFormat with its placeholders ("%s", "%d", "%.4x") filled by the arguments in order, each
// already in its text form.
std::string FillText(std::string_view aFormat, std::initializer_list<std::string_view> aArguments)
{
    // Every "%d" and "%.4x" becomes "%s", and the search resumes where the "%s" was put. The
    // reading format with a name, a position and a count thus takes three texts in order before
    // SchemeFormat fills them.
    std::string format(aFormat);
    for (const std::string_view placeholder : {"%d", "%.4x"})
        for (size_t at = format.find(placeholder); at != std::string::npos; at = format.find(placeholder, at))
            format.replace(at, placeholder.size(), "%s");
    return SchemeFormat(format, aArguments);
}

std::string ResultText(bool aSuccess)
{
    // Element 1 of CExchangeResults is used for success, element 0 for failure.
    return CExchangeResults[aSuccess ? 1 : 0];
}

// At least four upper-case hexadecimal digits of the 32-bit pattern: -1 is "FFFFFFFF".
std::string Hex4(int aValue)
{
    char text[16];
    // The cast to unsigned keeps the two's-complement pattern, and %04X pads to four digits: 0x15
    // gives "0015" and -1 gives "FFFFFFFF". Sixteen bytes hold the eight digits and the
    // terminator.
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(aValue));
    return text;
}

// "[" + this + "]" heads a report block: the date and time as the user's locale writes them.
std::string LocalTimeStamp()
{
    const QDateTime now = QDateTime::currentDateTime();
    const QLocale locale = QLocale::system();
    // The short date format and the long time format of the system locale, joined by one space.
    return ToUtf8(locale.toString(now.date(), QLocale::ShortFormat) + u' ' +
                  locale.toString(now.time(), QLocale::LongFormat));
}

// A device call on the worker thread while the GUI thread keeps handling its events.
template <typename TCall>
auto OnWorker(TCall&& aCall)
{
    // The loop lives on this frame for the whole call, so it outlives the call as
    // LocalEventLoopPump requires.
    QEventLoop loop;
    return RunDeviceCallFor(std::forward<TCall>(aCall), LocalEventLoopPump(loop));
}

// The end of an exchange: each step runs whatever the earlier ones raised, and the first
// exception raised (the exchange's own, then End's, then the last step's) is the one that
// leaves.
class TExchangeEnding {
public:
    explicit TExchangeEnding(std::exception_ptr aFailure) : FFailure(std::move(aFailure)) {}
    // Each step runs even after a failure. Its exception is swallowed and kept only when none is
    // held yet: a failed write followed by a failed save rethrows the write's.
    void Run(const std::function<void()>& aStep)
    {
        try {
            aStep();
        } catch (...) {
            if (!FFailure)
                FFailure = std::current_exception();
        }
    }
    // Rethrows the first failure that was kept, if any; it returns normally otherwise.
    void RaiseFirst() const
    {
        if (FFailure)
            std::rethrow_exception(FFailure);
    }

private:
    std::exception_ptr FFailure;
};

// Counts one thing under way for as long as it lives.
class TBusyScope {
public:
    // The count goes back down in the destructor, so it also drops when an exception leaves the
    // scope. Copies are deleted, so no copy's destructor can lower it a second time.
    explicit TBusyScope(int& aBusy) : FBusy(aBusy) { ++FBusy; }
    ~TBusyScope() { --FBusy; }
    TBusyScope(const TBusyScope&) = delete;
    TBusyScope& operator=(const TBusyScope&) = delete;

private:
    int& FBusy;
};

QAction* AddMenuItem(QMenu& aMenu, const QString& aObjectName, const QString& aText, int aImage)
{
    // The object name lets the action be looked up by name.
    QAction* item = aMenu.addAction(CMVariablesGridImage(aImage), aText);
    item->setObjectName(aObjectName);
    return item;
}

// The value editor of the variable's class; False when the class has none (date-time, blob,
// special) or the user did not confirm.
bool EditByClass(TVariable& aVariable)
{
    if (auto* text = dynamic_cast<TVariableString*>(&aVariable))
        return EditStringVariable(*text);
    // Integer and single variables with allowed values get the list editor instead of the number
    // editor.
    if (auto* integer = dynamic_cast<TVariableInteger*>(&aVariable))
        return integer->FAllowedValues.empty() ? EditIntegerVariable(*integer) : EditIntegerListVariable(*integer);
    if (auto* single = dynamic_cast<TVariableSingle*>(&aVariable))
        return single->FAllowedValues.empty() ? EditSingleVariable(*single) : EditSingleListVariable(*single);
    if (auto* array = dynamic_cast<TVariableSingleArray*>(&aVariable))
        return EditSingleArrayVariable(*array);
    if (auto* list = dynamic_cast<TVariableList*>(&aVariable))
        return EditListVariable(*list);
    if (auto* ip = dynamic_cast<TVariableIP*>(&aVariable))
        return EditIPVariable(*ip);
    // A variable of no class listed above gets no editor, and false is returned.
    return false;
}

}  // namespace

void TCMVariablesGridDelegate::initStyleOption(QStyleOptionViewItem* aOption, const QModelIndex& aIndex) const
{
    QStyledItemDelegate::initStyleOption(aOption, aIndex);
    // Glyph cells get a centred 16 x 16 icon and return before the palette change below.
    if (aIndex.data(CGridGlyphIndexRole).isValid()) {
        aOption->decorationAlignment = Qt::AlignCenter;
        aOption->decorationSize = QSize(16, 16);
        aOption->displayAlignment = Qt::AlignCenter;
        return;
    }
    // A selected row keeps the cells' colours (grey, the exchange flash) instead of the
    // highlight's text colour; cells without their own keep the ordinary text colour, so the
    // row reads as one.
    const QVariant foreground = aIndex.data(Qt::ForegroundRole);
    // A cell with no foreground of its own uses the palette's ordinary text colour as its selected
    // colour.
    const QColor colour = foreground.canConvert<QColor>() ? foreground.value<QColor>()
                                                          : aOption->palette.color(QPalette::Text);
    aOption->palette.setColor(QPalette::HighlightedText, colour);
}

TCMVariablesGridFrame::TCMVariablesGridFrame(QWidget* aParent)
    : QWidget(aParent), FModel(new TCMVariablesGridModel(this)), sgVariables(new QTableView(this))
{
    setObjectName(u"CMVariablesGridFrame"_s);
    resize(490, 371);
    sgVariables->setObjectName(u"sgVariables"_s);
    sgVariables->setModel(FModel);
    sgVariables->setItemDelegate(new TCMVariablesGridDelegate(sgVariables));
    sgVariables->setSelectionBehavior(QAbstractItemView::SelectRows);
    sgVariables->setSelectionMode(QAbstractItemView::SingleSelection);
    // The view never edits cells itself; values change through the dialogs the double-click opens.
    sgVariables->setEditTriggers(QAbstractItemView::NoEditTriggers);
    sgVariables->setShowGrid(true);
    sgVariables->setWordWrap(false);
    sgVariables->verticalHeader()->hide();
    QHeaderView* header = sgVariables->horizontalHeader();
    // A minimum no wider than the glyph width lets the glyph columns be set to exactly that width.
    header->setMinimumSectionSize(CCMVariablesGridGlyphWidth);
    header->setStretchLastSection(false);
    for (const int column : CGlyphColumns) {
        header->setSectionResizeMode(column, QHeaderView::Fixed);
        header->resizeSection(column, CCMVariablesGridGlyphWidth);
    }
    for (const int column : CTextColumns) {
        header->setSectionResizeMode(column, QHeaderView::Interactive);
        header->resizeSection(column, CTextColumnDesignWidth);
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(sgVariables);
    connect(sgVariables, &QAbstractItemView::doubleClicked, this, &TCMVariablesGridFrame::sgVariablesCellDblClick);

    pmVariableMenu = new QMenu(this);
    pmVariableMenu->setObjectName(u"pmVariableMenu"_s);
    miReadVariable = AddMenuItem(*pmVariableMenu, u"miReadVariable"_s, u"Прочитать значение из прибора"_s, CGridImageRead);
    miWriteVariable = AddMenuItem(*pmVariableMenu, u"miWriteVariable"_s, u"Записать значение в прибор"_s, CGridImageWrite);
    pmSeparatorMenu = new QMenu(this);
    pmSeparatorMenu->setObjectName(u"pmSeparatorMenu"_s);
    miReadVariables = AddMenuItem(*pmSeparatorMenu, u"miReadVariables"_s,
                                  u"Прочитать значения параметров секции из прибора"_s, CGridImageRead);
    miWriteVariables = AddMenuItem(*pmSeparatorMenu, u"miWriteVariables"_s,
                                   u"Записать значения параметров секции в прибор"_s, CGridImageWrite);
    // Each menu item runs through RunAction, so an item chosen while an exchange is under way does
    // nothing, and its errors are shown.
    connect(miReadVariable, &QAction::triggered, this, [this] { RunAction([this] { miReadVariableClick(); }); });
    connect(miWriteVariable, &QAction::triggered, this, [this] { RunAction([this] { miWriteVariableClick(); }); });
    connect(miReadVariables, &QAction::triggered, this, [this] { RunAction([this] { miReadVariablesClick(); }); });
    connect(miWriteVariables, &QAction::triggered, this, [this] { RunAction([this] { miWriteVariablesClick(); }); });
    // Mouse presses arrive at the viewport and key presses at the view itself, so both need the
    // filter.
    sgVariables->viewport()->installEventFilter(this);
    sgVariables->installEventFilter(this);
}

bool TCMVariablesGridFrame::eventFilter(QObject* aWatched, QEvent* aEvent)
{
    if (aWatched == sgVariables->viewport() && aEvent->type() == QEvent::MouseButtonPress) {
        const auto* press = static_cast<QMouseEvent*>(aEvent);
        // Returning true consumes the right-click, so the view's own press handling does not run.
        // FDisableRMB switches the menu off.
        if (press->button() == Qt::RightButton && !FDisableRMB) {
            sgVariablesMouseDown(press->position().toPoint());
            return true;
        }
    } else if (aWatched == sgVariables && aEvent->type() == QEvent::KeyPress && !FDisableF5F9) {
        // The key goes on to the grid all the same.
        sgVariablesKeyDown(static_cast<QKeyEvent*>(aEvent)->key());
    }
    return QWidget::eventFilter(aWatched, aEvent);
}

void TCMVariablesGridFrame::sgVariablesMouseDown(const QPoint& aPosition)
{
    const int row = sgVariables->rowAt(aPosition.y());
    if (row < 0)
        return;
    // Keeps the current column, or column 0 when there is none, and moves to the clicked row. The
    // menu handlers read the current row, so they act on the row that was clicked.
    const int column = std::max(sgVariables->currentIndex().column(), 0);
    sgVariables->setCurrentIndex(FModel->index(row, column));
    const bool linked = FPExchangeInterface != nullptr;
    const QPoint screenPoint = sgVariables->viewport()->mapToGlobal(aPosition);
    if (const TVariable* variable = FModel->VariableAt(row)) {
        // Items are enabled only with a linked interface, and only for what the variable allows.
        miReadVariable->setEnabled(linked && variable->IsReadable());
        miWriteVariable->setEnabled(linked && variable->IsWritable());
        // popup() returns at once; the chosen item runs later through its connection.
        pmVariableMenu->popup(screenPoint);
    } else if (const TSeparator* separator = FModel->SeparatorAt(row)) {
        miReadVariables->setEnabled(linked && separator->IsReadable());
        miWriteVariables->setEnabled(linked && separator->IsWritable());
        pmSeparatorMenu->popup(screenPoint);
    }
}

void TCMVariablesGridFrame::sgVariablesKeyDown(int aKey)
{
    if (aKey != Qt::Key_F5 && aKey != Qt::Key_F9)
        return;
    const bool read = aKey == Qt::Key_F5;
    // Acts on the current row: F5 reads and F9 writes a variable or a separator's whole section.
    const int row = sgVariables->currentIndex().row();
    if (FModel->VariableAt(row) != nullptr)
        RunAction([this, read] { read ? miReadVariableClick() : miWriteVariableClick(); });
    else if (FModel->SeparatorAt(row) != nullptr)
        RunAction([this, read] { read ? miReadVariablesClick() : miWriteVariablesClick(); });
}

void TCMVariablesGridFrame::miReadVariableClick()
{
    TVariable* variable = FModel->VariableAt(sgVariables->currentIndex().row());
    // Without a cache the read goes straight to the device.
    if (variable != nullptr)
        ReadVariable(*variable, nullptr);
}

void TCMVariablesGridFrame::miWriteVariableClick()
{
    TVariable* variable = FModel->VariableAt(sgVariables->currentIndex().row());
    if (variable == nullptr)
        return;
    // A required value still at its default, or not valid, is never written.
    if (variable->FRequired &&
        (variable->GetValueForList() == variable->GetDefaultForList() || !variable->IsCorrect()))
        throw Exception(SchemeFormat(RSRequiredVariableNotSet, {variable->FName}));
    // Opened before the write, so the write's lines can be collected in it.
    std::unique_ptr<TReportBlock> report = OpenReportFile();
    std::exception_ptr failure;
    try {
        WriteVariable(*variable, *report);
    } catch (...) {
        failure = std::current_exception();
    }
    // The block is saved also when the write raised; that exception is the one shown.
    TExchangeEnding ending(failure);
    ending.Run([&] { CloseReportFile(report); });
    ending.RaiseFirst();
}

void TCMVariablesGridFrame::miReadVariablesClick()
{
    const TSeparator* separator = FModel->SeparatorAt(sgVariables->currentIndex().row());
    if (separator != nullptr)
        ReadVariables(separator->FVariables);
}

void TCMVariablesGridFrame::miWriteVariablesClick()
{
    const TSeparator* separator = FModel->SeparatorAt(sgVariables->currentIndex().row());
    if (separator == nullptr)
        return;
    if (const std::vector<TVariable*> overlooked = separator->GetOverlookedRequiredVariables(); !overlooked.empty()) {
        std::string names;
        // The names are joined with ", ".
        for (const TVariable* variable : overlooked)
            names += (names.empty() ? "" : ", ") + variable->FName;
        throw Exception(SchemeFormat(RSRequiredVariablesNotSet, {names}));
    }
    WriteVariables(separator->FVariables);
}

void TCMVariablesGridFrame::RunAction(const std::function<void()>& aAction)
{
    // An action started while another is under way is dropped, for example a second click while
    // the event loop runs during an exchange.
    if (FBusy > 0)
        return;
    const TBusyScope busy(FBusy);
    try {
        aAction();
    } catch (const EAbort&) {
    } catch (const std::exception& failure) {
        ShowException(failure);
    }
}

void TCMVariablesGridFrame::ShowGridVariables()
{
    // The model rebuilds its rows and returns the index that stands for the previous current cell.
    // The whole row is then selected again.
    const QModelIndex current = FModel->ShowGridVariables(sgVariables->currentIndex());
    if (current.isValid()) {
        sgVariables->setCurrentIndex(current);
        sgVariables->selectionModel()->select(
            current, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    if (FOnVariablesUpdated)
        FOnVariablesUpdated();
}

void TCMVariablesGridFrame::sgVariablesCellDblClick(const QModelIndex& aIndex)
{
    // aIndex is captured by reference; RunAction runs the lambda before returning, so the index is
    // still valid.
    RunAction([this, &aIndex] {
        if (TSeparator* separator = FModel->SeparatorAt(aIndex.row())) {
            // A double-click on a separator expands or collapses its section.
            separator->FExpanded = !separator->FExpanded;
            ShowGridVariables();
        } else if (TVariable* variable = FModel->VariableAt(aIndex.row())) {
            // A variable that cannot be edited says why.
            if (variable->IsClickable())
                EditVariable(*variable);
            else if (!variable->CheckCondition())
                ShowMessage(RSParameterNotUsedInCurrentConfiguration);
            else if (const std::string hint = variable->GetHint(); !hint.empty())
                ShowMessage(hint);
            // Keeps the current row in view after an edit or a message.
            sgVariables->scrollTo(sgVariables->currentIndex());
        }
    });
}

void TCMVariablesGridFrame::EditVariable(TVariable& aVariable)
{
    if (!aVariable.IsClickable())
        return;
    bool changed = false;
    // A variable with an FOnClick procedure runs it first; the class editor is used only when that
    // changed nothing.
    if (!aVariable.FOnClick.empty())
        changed = ExecuteSpecialFunction(aVariable);
    // A procedure that changed nothing (refused, or a keyword that runs nothing) leaves the
    // variable to its class editor.
    if (!changed)
        changed = EditByClass(aVariable);
    if (!changed)
        return;
    // A change marks the scheme changed and clears the read and written flags, because the new
    // value is one the device has not seen.
    if (TCMScheme* scheme = CMScheme())
        scheme->FChanged = true;
    aVariable.FWasRead = false;
    aVariable.FWasWritten = false;
    ShowGridVariables();
}

bool TCMVariablesGridFrame::ExecuteSpecialFunction(TVariable& aVariable)
{
    // Without a device the procedures that need one fail on their first exchange.
    TExchangeInterface& link = Link();
    // RunBehindBusyWindow renews its label from this string every 100 ms, so the busy window
    // follows the latest progress text.
    QString latestReport;
    const TOnExchangeProgress progress =
        TSchemeUserInterfaceL::ProgressOnGuiThread([this, &latestReport](const QString& aComment) {
            latestReport = aComment;
            DoExchangeProgress(ToUtf8(aComment));
        });
    bool changed = false;
    // The procedure's questions and prompts reach the GUI thread through the scheme's user
    // interface while the worker waits for them.
    const std::exception_ptr failure = RunBehindBusyWindow(this, FromUtf8(aVariable.FName), latestReport, [&] {
        // The global ExecuteSpecialFunction runs on the worker with the link taken above. A
        // failure comes back as an exception_ptr and is rethrown here on the GUI thread.
        changed = ::ExecuteSpecialFunction(aVariable, link, progress);
    });
    if (failure)
        std::rethrow_exception(failure);
    return changed;
}

void TCMVariablesGridFrame::DoExchangeStart(const std::string& aComment)
{
    if (FOnExchangeStart)
        FOnExchangeStart(aComment);
}

void TCMVariablesGridFrame::DoExchangeProgress(const std::string& aComment)
{
    if (FOnExchangeProgress)
        FOnExchangeProgress(aComment);
}

void TCMVariablesGridFrame::DoExchangeEnd(bool aSuccess, const std::string& aComment)
{
    // The destructor gives focus back to the grid even when FOnExchangeEnd throws.
    struct TFocusGrid {
        QTableView* FGrid;
        ~TFocusGrid() { FGrid->setFocus(); }
    } focusGrid {sgVariables};
    if (FOnExchangeEnd)
        FOnExchangeEnd(aSuccess, aComment);
}

TExchangeInterface& TCMVariablesGridFrame::Link()
{
    // FUnconnected stands in when no interface is linked, so callers always get a reference.
    return FPExchangeInterface != nullptr ? *FPExchangeInterface : FUnconnected;
}

bool TCMVariablesGridFrame::Exchange(TVariable& aVariable, const std::function<bool()>& aCall)
{
    bool result = false;
    try {
        // A thrown failure colours the variable as failed before it travels on; otherwise the
        // colour shows the result.
        result = OnWorker(aCall);
    } catch (...) {
        aVariable.FDisplayColor.SetColor(false);
        throw;
    }
    aVariable.FDisplayColor.SetColor(result);
    return result;
}

// ---- Exchange passes ------------------------------------------------------------------------

bool TCMVariablesGridFrame::RunExchange(const std::string& aStartText, const std::function<bool()>& aBody,
                                        const std::function<std::string(bool aSuccess)>& aEndText,
                                        const std::function<void()>& aAfterEnd)
{
    // The busy count covers the whole exchange, including the end report and the after-step.
    const TBusyScope busy(FBusy);
    DoExchangeStart(aStartText);
    bool result = false;
    std::exception_ptr failure;
    // A failed body counts as a false result, so the end text reports failure before the exception
    // is rethrown.
    try {
        result = aBody();
    } catch (...) {
        result = false;
        failure = std::current_exception();
    }
    // The end report runs before the after-step, and both run after a failure.
    TExchangeEnding ending(failure);
    ending.Run([&] { DoExchangeEnd(result, aEndText(result)); });
    if (aAfterEnd)
        ending.Run(aAfterEnd);
    ending.RaiseFirst();
    return result;
}

bool TCMVariablesGridFrame::ExchangeEach(const std::vector<TVariable*>& aVariables, bool (TVariable::*aTakes)() const,
                                         const char* aProgressText, const std::function<bool(TVariable&)>& aCall)
{
    // A list where every variable is skipped returns false.
    bool result = false;
    // Positions and the count include the variables skipped.
    const std::string count = std::to_string(aVariables.size());
    for (size_t i = 0; i < aVariables.size(); ++i) {
        TVariable& variable = *aVariables[i];
        if (!(variable.*aTakes)())
            continue;
        DoExchangeProgress(FillText(aProgressText, {variable.FName, std::to_string(i + 1), count}));
        result = Exchange(variable, [&] { return aCall(variable); });
        // The pass stops at the first variable that fails; the variables after it are left
        // untouched.
        if (!result)
            break;
        UpdateVariableValue(&variable);
    }
    return result;
}

bool TCMVariablesGridFrame::ReadVariables(const std::vector<TVariable*>& aVariables)
{
    // The ID check is its own exchange, run before this pass starts.
    AssertRequirementsMet();
    // A new cache for each pass: a pass reads what the device holds now.
    TUlvasMemoryCaches caches;
    const TExchangeInterface& link = Link();
    return RunExchange(
        "",
        [&] {
            return ExchangeEach(aVariables, &TVariable::IsReadable, RSReadingMany, [&](TVariable& aVariable) {
                // FDoNotCache variables always go to the device; the others share the pass's
                // caches.
                return aVariable.FDoNotCache ? aVariable.ReadFromDevice(link)
                                             : aVariable.CachedReadFromDevice(link, caches);
            });
        },
        [](bool aSuccess) { return FillText(RSReadingManyResult, {ResultText(aSuccess)}); },
        [this] { ShowGridVariables(); });
}

bool TCMVariablesGridFrame::WriteVariables(const std::vector<TVariable*>& aVariables)
{
    AssertRequirementsMet();
    // Opened before the pass. CloseReportFile runs as the after-step, so the block is saved after
    // the end message even when a write failed.
    std::unique_ptr<TReportBlock> report = OpenReportFile();
    TExchangeInterface& link = Link();
    // The block is saved also after a failure: it tells what reached the device.
    return RunExchange(
        "",
        [&] {
            return ExchangeEach(aVariables, &TVariable::IsWritable, RSWrittingMany, [&](TVariable& aVariable) {
                // Each write adds its lines to the open report block.
                return aVariable.WriteToDevice(link, &report->FLines);
            });
        },
        [](bool aSuccess) { return FillText(RSWrittingManyResult, {ResultText(aSuccess)}); },
        [&] { CloseReportFile(report); });
}

bool TCMVariablesGridFrame::ReadVariable(TVariable& aVariable, TUlvasMemoryCaches* aPUlvasMemoryCaches)
{
    // A variable that cannot be read returns false with no ID check and no exchange.
    if (!aVariable.IsReadable())
        return false;
    AssertRequirementsMet();
    const TExchangeInterface& link = Link();
    // The cache is used only when one is passed and the variable allows caching.
    const bool cached = aPUlvasMemoryCaches != nullptr && !aVariable.FDoNotCache;
    return RunExchange(
        FillText(RSReadingOne, {aVariable.FName}),
        [&] {
            const bool read = Exchange(aVariable, [&] {
                return cached ? aVariable.CachedReadFromDevice(link, *aPUlvasMemoryCaches)
                              : aVariable.ReadFromDevice(link);
            });
            // The grid is refreshed inside the body, before the end report, and only after a
            // successful read.
            if (read)
                ShowGridVariables();
            return read;
        },
        [&](bool aSuccess) { return FillText(RSReadingOneResult, {aVariable.FName, ResultText(aSuccess)}); }, {});
}

bool TCMVariablesGridFrame::WriteVariable(TVariable& aVariable, TReportBlock& aReportFile)
{
    // A variable that cannot be written returns false with no ID check and no exchange.
    if (!aVariable.IsWritable())
        return false;
    AssertRequirementsMet();
    TExchangeInterface& link = Link();
    return RunExchange(
        FillText(RSWrittingOne, {aVariable.FName}),
        [&] {
            const bool written =
                Exchange(aVariable, [&] { return aVariable.WriteToDevice(link, &aReportFile.FLines); });
            // Only a successful write updates the shown value.
            if (written)
                UpdateVariableValue(&aVariable);
            return written;
        },
        [&](bool aSuccess) { return FillText(RSWrittingOneResult, {aVariable.FName, ResultText(aSuccess)}); }, {});
}

void TCMVariablesGridFrame::AssertRequirementsMet()
{
    const TCMScheme* scheme = CMScheme();
    // No scheme, FIgnoreRequirements, or two empty lists mean nothing to check, and no exchange
    // takes place.
    if (scheme == nullptr || scheme->FIgnoreRequirements ||
        (scheme->FAllowedPIDs.empty() && scheme->FAllowedMajorVersions.empty()))
        return;
    std::string id;
    const bool read = RunExchange(
        RSReadingDeviceID, [&] { return OnWorker([this, &id] { return ReadDeviceID(&Link(), id); }); },
        [](bool aSuccess) { return FillText(RSReadingDeviceIDEx, {ResultText(aSuccess)}); }, {});
    // End has told the user all there is to tell.
    if (!read)
        throw EAbort();
    // The device answers in code page 1251.
    id = Cp1251ToUtf8(id);
    // A value of -1 is refused even when the list holds it.
    const auto allows = [](const std::vector<int32_t>& aAllowed, int aValue) {
        return aValue != -1 && std::find(aAllowed.begin(), aAllowed.end(), aValue) != aAllowed.end();
    };
    if (!scheme->FAllowedPIDs.empty()) {
        const int pid = ExtractPID(id);
        if (!allows(scheme->FAllowedPIDs, pid))
            throw Exception(FillText(RSInappropriatePID, {Hex4(pid)}));
    }
    if (!scheme->FAllowedMajorVersions.empty()) {
        const int version = ExtractMajorVersion(id);
        if (!allows(scheme->FAllowedMajorVersions, version))
            throw Exception(FillText(RSInappropriateVersion, {std::to_string(version)}));
    }
}

std::unique_ptr<TReportBlock> TCMVariablesGridFrame::OpenReportFile()
{
    // Each block starts with the local time stamp and the link's description.
    return std::make_unique<TReportBlock>(LocalTimeStamp(), Link().CreateDescription());
}

void TCMVariablesGridFrame::CloseReportFile(std::unique_ptr<TReportBlock>& aReportFile)
{
    // Taking the block out leaves the caller's pointer null, so a second close does nothing.
    // Without a scheme the block is dropped unsaved.
    const std::unique_ptr<TReportBlock> report = std::move(aReportFile);
    const TCMScheme* scheme = CMScheme();
    if (report == nullptr || scheme == nullptr)
        return;
    // The path is worked out here, so the worker touches no scheme object. Another program may
    // hold the report's lock for seconds: the wait runs on the worker while the windows paint.
    const std::string reportFile = ReportBlockFile(*scheme);
    // A failure raised on the worker while saving is rethrown here on the GUI thread.
    if (const std::exception_ptr failure = RunBehindBusyWindow(this, FromUtf8(RSReportCaption), FromUtf8(RSSavingReport),
                                                               [&] { SaveReportBlock(reportFile, *report); }))
        std::rethrow_exception(failure);
}

void TCMVariablesGridFrame::ShowException(const std::exception& aException)
{
    ShowMessage(aException.what());
}

void TCMVariablesGridFrame::ShowMessage(const std::string& aText)
{
    // Scheme texts are never read as markup.
    QMessageBox box(QMessageBox::NoIcon, u"РД-6"_s, FromUtf8(aText), QMessageBox::Ok, this);
    // Plain text keeps scheme texts from being read as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void TCMVariablesGridFrame::resizeEvent(QResizeEvent* aEvent)
{
    QWidget::resizeEvent(aEvent);
    sgVariablesResize();
}

void TCMVariablesGridFrame::sgVariablesResize()
{
    // The grid fills the frame.
    const int width = this->width() - 3 * CCMVariablesGridGlyphWidth - CResizeMargin;
    for (const int column : CTextColumns)
        sgVariables->horizontalHeader()->resizeSection(column, std::max(width / 3, 0));
}
