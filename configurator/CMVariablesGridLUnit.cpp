#include "CMVariablesGridLUnit.h"

#include "BackgroundWorkUnit.h"
#include "CMSchemeUnit.h"
#include "EditVariableListUnit.h"
#include "EditVariableNumberUnit.h"
#include "EditVariableStringUnit.h"
#include "ExceptionUnit.h"
#include "ExchangeInterfaceLinuxUnit.h"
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

#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int CGlyphColumns[] = {gcName, gcValue, gcDescription};
constexpr int CTextColumns[] = {scName, scValue, scDescription};
// Room the text columns leave for the grid's frame and scroll bar.
constexpr int CResizeMargin = 14;
constexpr int CTextColumnDesignWidth = 140;

constexpr const char* RSRequiredVariableNotSet = "Значение переменной %s не было выставлено, запись невозможна!";
constexpr const char* RSRequiredVariablesNotSet =
    "Значение переменной(ых) %s не было выставлено, запись невозможна!";

QAction* AddMenuItem(QMenu& aMenu, const QString& aObjectName, const QString& aText, int aImage)
{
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
    return false;
}

}  // namespace

void TCMVariablesGridDelegate::initStyleOption(QStyleOptionViewItem* aOption, const QModelIndex& aIndex) const
{
    QStyledItemDelegate::initStyleOption(aOption, aIndex);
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
    sgVariables->setEditTriggers(QAbstractItemView::NoEditTriggers);
    sgVariables->setShowGrid(true);
    sgVariables->setWordWrap(false);
    sgVariables->verticalHeader()->hide();
    QHeaderView* header = sgVariables->horizontalHeader();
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
    connect(miReadVariable, &QAction::triggered, this, [this] { RunAction([this] { miReadVariableClick(); }); });
    connect(miWriteVariable, &QAction::triggered, this, [this] { RunAction([this] { miWriteVariableClick(); }); });
    connect(miReadVariables, &QAction::triggered, this, [this] { RunAction([this] { miReadVariablesClick(); }); });
    connect(miWriteVariables, &QAction::triggered, this, [this] { RunAction([this] { miWriteVariablesClick(); }); });
    sgVariables->viewport()->installEventFilter(this);
    sgVariables->installEventFilter(this);
}

bool TCMVariablesGridFrame::eventFilter(QObject* aWatched, QEvent* aEvent)
{
    if (aWatched == sgVariables->viewport() && aEvent->type() == QEvent::MouseButtonPress) {
        const auto* press = static_cast<QMouseEvent*>(aEvent);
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
    const int column = std::max(sgVariables->currentIndex().column(), 0);
    sgVariables->setCurrentIndex(FModel->index(row, column));
    const bool linked = FPExchangeInterface != nullptr;
    const QPoint screenPoint = sgVariables->viewport()->mapToGlobal(aPosition);
    if (const TVariable* variable = FModel->VariableAt(row)) {
        miReadVariable->setEnabled(linked && variable->IsReadable());
        miWriteVariable->setEnabled(linked && variable->IsWritable());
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
    const int row = sgVariables->currentIndex().row();
    if (FModel->VariableAt(row) != nullptr)
        RunAction([this, read] { read ? miReadVariableClick() : miWriteVariableClick(); });
    else if (FModel->SeparatorAt(row) != nullptr)
        RunAction([this, read] { read ? miReadVariablesClick() : miWriteVariablesClick(); });
}

void TCMVariablesGridFrame::miReadVariableClick()
{
    TVariable* variable = FModel->VariableAt(sgVariables->currentIndex().row());
    if (variable != nullptr && FOnReadVariable)
        FOnReadVariable(*variable);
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
    if (FOnWriteVariable)
        FOnWriteVariable(*variable);
}

void TCMVariablesGridFrame::miReadVariablesClick()
{
    const TSeparator* separator = FModel->SeparatorAt(sgVariables->currentIndex().row());
    if (separator != nullptr && FOnReadVariables)
        FOnReadVariables(separator->FVariables);
}

void TCMVariablesGridFrame::miWriteVariablesClick()
{
    const TSeparator* separator = FModel->SeparatorAt(sgVariables->currentIndex().row());
    if (separator == nullptr)
        return;
    if (const std::vector<TVariable*> overlooked = separator->GetOverlookedRequiredVariables(); !overlooked.empty()) {
        std::string names;
        for (const TVariable* variable : overlooked)
            names += (names.empty() ? "" : ", ") + variable->FName;
        throw Exception(SchemeFormat(RSRequiredVariablesNotSet, {names}));
    }
    if (FOnWriteVariables)
        FOnWriteVariables(separator->FVariables);
}

void TCMVariablesGridFrame::RunAction(const std::function<void()>& aAction)
{
    try {
        aAction();
    } catch (const EAbort&) {
    } catch (const std::exception& failure) {
        ShowException(failure);
    }
}

void TCMVariablesGridFrame::ShowGridVariables()
{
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
    RunAction([this, &aIndex] {
        if (TSeparator* separator = FModel->SeparatorAt(aIndex.row())) {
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
            sgVariables->scrollTo(sgVariables->currentIndex());
        }
    });
}

void TCMVariablesGridFrame::EditVariable(TVariable& aVariable)
{
    if (!aVariable.IsClickable())
        return;
    bool changed = false;
    if (!aVariable.FOnClick.empty())
        changed = ExecuteSpecialFunction(aVariable);
    // A procedure that changed nothing (refused, or a keyword that runs nothing) leaves the
    // variable to its class editor.
    if (!changed)
        changed = EditByClass(aVariable);
    if (!changed)
        return;
    if (TCMScheme* scheme = CMScheme())
        scheme->FChanged = true;
    aVariable.FWasRead = false;
    aVariable.FWasWritten = false;
    ShowGridVariables();
}

bool TCMVariablesGridFrame::ExecuteSpecialFunction(TVariable& aVariable)
{
    // Without a device the procedures that need one fail on their first exchange.
    TExchangeInterface unconnected;
    TExchangeInterface& link = FPExchangeInterface != nullptr ? *FPExchangeInterface : unconnected;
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
        changed = ::ExecuteSpecialFunction(aVariable, link, progress);
    });
    if (failure)
        std::rethrow_exception(failure);
    return changed;
}

void TCMVariablesGridFrame::DoExchangeProgress(const std::string& aComment)
{
    if (FOnExchangeProgress)
        FOnExchangeProgress(aComment);
}

void TCMVariablesGridFrame::ShowException(const std::exception& aException)
{
    ShowMessage(aException.what());
}

void TCMVariablesGridFrame::ShowMessage(const std::string& aText)
{
    // Scheme texts are never read as markup.
    QMessageBox box(QMessageBox::NoIcon, u"РД-6"_s, FromUtf8(aText), QMessageBox::Ok, this);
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
