#include "CMVariablesGridLUnit.h"

#include "ExceptionUnit.h"
#include "SeparatorUnit.h"
#include "VariableUnit.h"
#include "Utf8TextUnit.h"

#include <QHeaderView>
#include <QMessageBox>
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
    // Nothing may cross Qt's event dispatch.
    try {
        if (TSeparator* separator = FModel->SeparatorAt(aIndex.row())) {
            separator->FExpanded = !separator->FExpanded;
            ShowGridVariables();
        } else if (const TVariable* variable = FModel->VariableAt(aIndex.row())) {
            // A variable that cannot be edited says why.
            if (!variable->IsClickable()) {
                if (!variable->CheckCondition())
                    ShowMessage(RSParameterNotUsedInCurrentConfiguration);
                else if (const std::string hint = variable->GetHint(); !hint.empty())
                    ShowMessage(hint);
            }
            sgVariables->scrollTo(sgVariables->currentIndex());
        }
    } catch (const EAbort&) {
    } catch (const std::exception& failure) {
        ShowException(failure);
    }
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
