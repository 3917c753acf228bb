/*
 * Builds the pick-list dialog and runs it through SelectStringGridRow. Selection changes decide
 * whether OK is enabled, and an event filter on the table's viewport shares out the column widths
 * again on each resize. SelectStringGridRow fills the table from the caller's rows, preselects the
 * given row and hides the check tools. A double-click accepts once a row is chosen, and on OK the
 * chosen row is read back from the selection model.
 */
#include "StringGridSelectionUnit.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int CFormWidth = 458;
constexpr int CFormHeight = 260;
constexpr int CGridSideMargin = 4;

// The selected row, or -1.
int SelectedRow(const QTableWidget& aGrid)
{
    // Single selection of whole rows leaves at most one selected row, so the first one is the
    // chosen one.
    const QModelIndexList rows = aGrid.selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

}  // namespace

TStringGridSelectionForm::TStringGridSelectionForm(QWidget* aParent)
    : QDialog(aParent, Qt::Dialog | Qt::WindowStaysOnTopHint)
{
    resize(CFormWidth, CFormHeight);

    tbCheckControl = new QToolBar(this);
    tbCheckControl->setObjectName(QStringLiteral("tbCheckControl"));
    sbCheckAll = new QToolButton(tbCheckControl);
    sbCheckAll->setObjectName(QStringLiteral("sbCheckAll"));
    sbCheckAll->setToolTip(QStringLiteral(u"Отметить все приборы"));
    sbCheckAll->setIcon(style()->standardIcon(QStyle::SP_DialogYesButton));
    connect(sbCheckAll, &QToolButton::clicked, this, &TStringGridSelectionForm::sbCheckAllClick);
    sbUncheckAll = new QToolButton(tbCheckControl);
    sbUncheckAll->setObjectName(QStringLiteral("sbUncheckAll"));
    sbUncheckAll->setToolTip(QStringLiteral(u"Снять отметку со всех приборов"));
    sbUncheckAll->setIcon(style()->standardIcon(QStyle::SP_DialogNoButton));
    connect(sbUncheckAll, &QToolButton::clicked, this, &TStringGridSelectionForm::sbUncheckAllClick);
    tbCheckControl->addWidget(sbCheckAll);
    tbCheckControl->addWidget(sbUncheckAll);

    sgStringGrid = new QTableWidget(this);
    sgStringGrid->setObjectName(QStringLiteral("sgStringGrid"));
    sgStringGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    sgStringGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    sgStringGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    sgStringGrid->setShowGrid(true);
    sgStringGrid->setWordWrap(false);
    sgStringGrid->verticalHeader()->hide();
    sgStringGrid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    // The chosen row stays marked while the focus is on a button.
    QPalette palette = sgStringGrid->palette();
    for (const QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText})
        palette.setColor(QPalette::Inactive, role, palette.color(QPalette::Active, role));
    sgStringGrid->setPalette(palette);
    connect(sgStringGrid->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TStringGridSelectionForm::sgStringGridSelChanged);
    // The viewport also shrinks when a scroll bar appears.
    sgStringGrid->viewport()->installEventFilter(this);

    btOK = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), QStringLiteral("OK"), this);
    btOK->setObjectName(QStringLiteral("btOK"));
    // Stays disabled until sgStringGridSelChanged sees a chosen row; as the default button it then
    // also answers Enter.
    btOK->setEnabled(false);
    btOK->setDefault(true);
    connect(btOK, &QPushButton::clicked, this, &QDialog::accept);
    btCancel = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton), QStringLiteral(u"Отмена"), this);
    btCancel->setObjectName(QStringLiteral("btCancel"));
    connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btOK);
    buttons->addWidget(btCancel);
    auto* layout = new QVBoxLayout(this);
    // The toolbar spans the full width, while the grid row and the button row are inset by
    // CGridSideMargin on each side; the bottom margin keeps the buttons off the edge.
    layout->setContentsMargins(0, 0, 0, CGridSideMargin);
    layout->addWidget(tbCheckControl);
    auto* grid = new QHBoxLayout;
    grid->setContentsMargins(CGridSideMargin, 0, CGridSideMargin, 0);
    grid->addWidget(sgStringGrid);
    layout->addLayout(grid, 1);
    buttons->setContentsMargins(CGridSideMargin, 0, CGridSideMargin, 0);
    layout->addLayout(buttons);
}

void TStringGridSelectionForm::sgStringGridSelChanged()
{
    btOK->setEnabled(SelectedRow(*sgStringGrid) >= 0);
}

void TStringGridSelectionForm::sgStringGridResize()
{
    const int columns = sgStringGrid->columnCount();
    // With no columns there is nothing to size, and the division below would be by zero.
    if (columns == 0)
        return;
    // Integer share, so leftover pixels stay unused: a 450 px viewport over 4 columns gives 112 px
    // each, with 2 px spare.
    const int width = sgStringGrid->viewport()->width() / columns;
    for (int column = 0; column < columns; ++column)
        sgStringGrid->setColumnWidth(column, width);
}

void TStringGridSelectionForm::sbCheckAllClick()
{
    SetCheckColumn(QStringLiteral("True"));
}

void TStringGridSelectionForm::sbUncheckAllClick()
{
    SetCheckColumn(QStringLiteral("False"));
}

void TStringGridSelectionForm::SetCheckColumn(const QString& aText)
{
    if (sgStringGrid->columnCount() == 0)
        return;
    // Each row's column-0 item is replaced by a new one holding aText, and other columns are
    // untouched; a table with no columns is left as it is.
    for (int row = 0; row < sgStringGrid->rowCount(); ++row)
        sgStringGrid->setItem(row, 0, new QTableWidgetItem(aText));
}

bool TStringGridSelectionForm::eventFilter(QObject* aWatched, QEvent* aEvent)
{
    // Only resizes of the grid's viewport are acted on; every event still goes on to QDialog's
    // filter, so none is consumed.
    if (aWatched == sgStringGrid->viewport() && aEvent->type() == QEvent::Resize)
        sgStringGridResize();
    return QDialog::eventFilter(aWatched, aEvent);
}

bool SelectStringGridRow(const QString& aCaption, const QStringList& aColumnTitles,
                         const QList<QStringList>& aRows, int& aSelectedRow)
{
    // Centred over the window the user works in; deleted here, or with that window should
    // it go away meanwhile.
    QPointer<TStringGridSelectionForm> form = new TStringGridSelectionForm(QApplication::activeWindow());
    form->setWindowTitle(aCaption);
    QTableWidget& grid = *form->sgStringGrid;
    grid.setColumnCount(static_cast<int>(aColumnTitles.size()));
    grid.setHorizontalHeaderLabels(aColumnTitles);
    grid.setRowCount(static_cast<int>(aRows.size()));
    // The inner loop stops at whichever ends first, the titles or the row: a row of 2 cells under
    // 3 titles fills columns 0 and 1 and leaves column 2 without an item.
    for (int row = 0; row < grid.rowCount(); ++row)
        for (int column = 0; column < grid.columnCount() && column < aRows[row].size(); ++column)
            grid.setItem(row, column, new QTableWidgetItem(aRows[row][column]));
    // selectRow fires selectionChanged, which enables OK; an out-of-range aSelectedRow such as -1
    // leaves no row chosen and OK disabled.
    if (aSelectedRow >= 0 && aSelectedRow < grid.rowCount())
        grid.selectRow(aSelectedRow);
    form->tbCheckControl->hide();
    // The dialog is the connection's context, so the connection ends with it; the double-click
    // accepts only while OK is enabled, that is while a row is chosen.
    QObject::connect(&grid, &QTableWidget::cellDoubleClicked, form.data(), [&form = *form] {
        if (form.btOK->isEnabled())
            form.accept();
    });

    // The QPointer is null if the dialog was destroyed with its parent during exec; the selection
    // is read only while the dialog still exists, and deleting a null QPointer does nothing.
    const bool confirmed = form->exec() == QDialog::Accepted && form;
    if (confirmed)
        aSelectedRow = SelectedRow(*form->sgStringGrid);
    delete form;
    return confirmed;
}
