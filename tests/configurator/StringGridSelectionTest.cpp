// The pick list, driven as a user would: opening state, choosing, double click, the ways
// out without a choice, and the column widths.
#include "ConfiguratorTestMain.h"
#include "ModalDialogDriverUnit.h"
#include "StringGridSelectionUnit.h"

#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QToolBar>
#include <QToolButton>
#include <QWindow>

using namespace Qt::Literals::StringLiterals;

namespace {

// Two titles, so every grid built from them has two columns; RowsFitTheTitles relies on this count
// to drop extra cells.
const QStringList CTitles{u"IP-адрес"_s, u"Тех. номер"_s};
// Each row has as many cells as CTitles, giving a 2×2 grid: row 1 is the last row, and 2 is past
// the end.
const QList<QStringList> CTwoRows{{u"127.0.0.2"_s, u"12345678"_s}, {u"127.0.0.3"_s, u"87654321"_s}};

// What one SelectStringGridRow call leaves behind: its return value, and its in/out row argument
// after it returned.
struct TPick {
    bool Confirmed;
    int SelectedRow;
};

// Runs SelectStringGridRow with aUser acting in the open pick list. A test failure inside
// aUser still ends the dialog, so the test reports it instead of hanging.
TPick Pick(const QList<QStringList>& aRows, int aSelectedRow,
           const std::function<void(TStringGridSelectionForm&)>& aUser,
           const QStringList& aTitles = CTitles)
{
    // The handler must be registered before the call, because SelectStringGridRow blocks until the
    // dialog closes; aUser runs while the dialog is open.
    WhenModalDialogShownAs<TStringGridSelectionForm>(aUser);
    // A separate copy is passed so the caller can compare the row after the call with
    // aSelectedRow; the tests that leave without OK expect them to be equal.
    int selectedRow = aSelectedRow;
    const bool confirmed = SelectStringGridRow(u"Найденные приборы"_s, aTitles, aRows, selectedRow);
    return {confirmed, selectedRow};
}

// visualRect is in viewport coordinates, so the centre is a point to click on the viewport, not on
// the table widget.
QPoint CellCentre(const QTableWidget& aGrid, int aRow, int aColumn)
{
    return aGrid.visualRect(aGrid.model()->index(aRow, aColumn)).center();
}

void ClickCell(QTableWidget& aGrid, int aRow, int aColumn)
{
    // Cells are painted on the viewport, so the click goes there for CellCentre's coordinates to
    // hit the cell.
    ClickThroughWindow(*aGrid.viewport(), CellCentre(aGrid, aRow, aColumn));
}

// Returns only fully selected rows, in selection order; an empty list means no row is chosen.
QList<int> SelectedRows(const QTableWidget& aGrid)
{
    QList<int> rows;
    for (const QModelIndex& index : aGrid.selectionModel()->selectedRows())
        rows << index.row();
    return rows;
}

QString CellText(const QTableWidget& aGrid, int aRow, int aColumn)
{
    const QTableWidgetItem* item = aGrid.item(aRow, aColumn);
    // A cell that was never set has no item, so it reads as a null QString; RowsFitTheTitles
    // compares it with QString().
    return item == nullptr ? QString() : item->text();
}

}  // namespace

class StringGridSelectionTest : public QObject {
    Q_OBJECT
private slots:
    void ChoosingTheSecondRowEnablesOKAndReturnsIt()
    {
        bool okEnabledAtStart = true;
        bool okEnabledAfterClick = false;
        // {-2} is a value no real selection produces, so the comparison fails if aUser never runs.
        QList<int> selectedAtStart{-2};
        QList<int> selectedAfterClick;
        int selectedCells = 0;
        const TPick pick = Pick(CTwoRows, -1, [&](TStringGridSelectionForm& aForm) {
            QTableWidget& grid = *aForm.sgStringGrid;
            QCOMPARE(aForm.windowTitle(), u"Найденные приборы"_s);
            QVERIFY(aForm.tbCheckControl->isHidden());
            QCOMPARE(aForm.btOK->text(), u"OK"_s);
            QCOMPARE(aForm.btCancel->text(), u"Отмена"_s);
            QCOMPARE(grid.rowCount(), 2);
            QCOMPARE(grid.columnCount(), 2);
            QCOMPARE(grid.horizontalHeaderItem(0)->text(), u"IP-адрес"_s);
            QCOMPARE(grid.horizontalHeaderItem(1)->text(), u"Тех. номер"_s);
            QCOMPARE(CellText(grid, 1, 0), u"127.0.0.3"_s);
            QCOMPARE(CellText(grid, 1, 1), u"87654321"_s);
            okEnabledAtStart = aForm.btOK->isEnabled();
            selectedAtStart = SelectedRows(grid);
            ClickCell(grid, 1, 1);
            okEnabledAfterClick = aForm.btOK->isEnabled();
            selectedAfterClick = SelectedRows(grid);
            // Counts cells, not rows: 2 here means the click selected the whole row (both
            // columns), not only the clicked cell.
            selectedCells = static_cast<int>(grid.selectedItems().size());
            ClickThroughWindow(*aForm.btOK);
        });
        QVERIFY(!okEnabledAtStart);
        QCOMPARE(selectedAtStart, QList<int>{});
        QVERIFY(okEnabledAfterClick);
        QCOMPARE(selectedAfterClick, QList<int>{1});
        QCOMPARE(selectedCells, 2);
        QVERIFY(pick.Confirmed);
        QCOMPARE(pick.SelectedRow, 1);
    }

    void OpensWithTheGivenRowChosenWhenItExists_data()
    {
        QTest::addColumn<int>("given");
        QTest::addColumn<QList<int>>("selected");
        // Indexes 0 and 1 exist and are selected at open; -1, 2 (equal to rowCount) and -7 leave
        // no row selected.
        QTest::newRow("first") << 0 << QList<int>{0};
        QTest::newRow("last") << 1 << QList<int>{1};
        QTest::newRow("none") << -1 << QList<int>{};
        QTest::newRow("past the end") << 2 << QList<int>{};
        QTest::newRow("below -1") << -7 << QList<int>{};
    }
    void OpensWithTheGivenRowChosenWhenItExists()
    {
        QFETCH(int, given);
        QFETCH(QList<int>, selected);
        QList<int> selectedAtStart{-2};
        bool okEnabledAtStart = false;
        const TPick pick = Pick(CTwoRows, given, [&](TStringGridSelectionForm& aForm) {
            selectedAtStart = SelectedRows(*aForm.sgStringGrid);
            okEnabledAtStart = aForm.btOK->isEnabled();
            // Enter is sent to the window, as from the keyboard. With a row chosen it confirms the
            // dialog; without one the dialog stays open, and reject ends it so exec returns.
            QTest::keyClick(aForm.windowHandle(), Qt::Key_Return);
            if (aForm.isVisible())
                aForm.reject();
        });
        QCOMPARE(selectedAtStart, selected);
        QCOMPARE(okEnabledAtStart, !selected.isEmpty());
        // Enter confirms the chosen row, and does nothing without one.
        QCOMPARE(pick.Confirmed, !selected.isEmpty());
        // This holds in every row: a confirmed dialog returns the preselected row unchanged, and a
        // rejected one keeps the argument.
        QCOMPARE(pick.SelectedRow, given);
    }

    void DoubleClickReturnsThatRowAtOnce()
    {
        const QList<QStringList> rows{{u"a"_s, u"1"_s}, {u"b"_s, u"2"_s}, {u"c"_s, u"3"_s}};
        const TPick pick = Pick(rows, 0, [](TStringGridSelectionForm& aForm) {
            // Row 0 is preselected; the double click on row 2 alone yields Confirmed with row 2,
            // with no OK click, so it both chooses and confirms.
            DoubleClickThroughWindow(*aForm.sgStringGrid->viewport(), CellCentre(*aForm.sgStringGrid, 2, 0));
        });
        QVERIFY(pick.Confirmed);
        QCOMPARE(pick.SelectedRow, 2);
    }

    void LeavingWithoutOKKeepsTheArgument_data()
    {
        QTest::addColumn<int>("way");
        QTest::newRow("Cancel") << 0;
        QTest::newRow("Escape") << 1;
        QTest::newRow("closing the window") << 2;
    }
    void LeavingWithoutOKKeepsTheArgument()
    {
        QFETCH(int, way);
        const TPick pick = Pick(CTwoRows, 1, [way](TStringGridSelectionForm& aForm) {
            // Row 0 is clicked first so the choice differs from the argument 1; SelectedRow
            // staying 1 then shows that leaving discards the click.
            ClickCell(*aForm.sgStringGrid, 0, 0);
            switch (way) {
            case 0:
                ClickThroughWindow(*aForm.btCancel);
                break;
            case 1:
                QTest::keyClick(aForm.windowHandle(), Qt::Key_Escape);
                break;
            case 2:
                // Closes through the QWindow, as a title-bar close would, rather than through the
                // dialog's reject.
                aForm.windowHandle()->close();
                break;
            }
        });
        QVERIFY(!pick.Confirmed);
        QCOMPARE(pick.SelectedRow, 1);
    }

    void WithoutRowsItCanOnlyBeCancelled()
    {
        bool okEnabled = true;
        bool openAfterDoubleClick = false;
        bool openAfterEnter = false;
        // With no rows, the given row 0 does not exist, so nothing can be selected.
        const TPick pick = Pick({}, 0, [&](TStringGridSelectionForm& aForm) {
            okEnabled = aForm.btOK->isEnabled();
            // A point in the empty viewport: the double click hits no cell.
            DoubleClickThroughWindow(*aForm.sgStringGrid->viewport(), QPoint(20, 10));
            openAfterDoubleClick = aForm.isVisible();
            QTest::keyClick(aForm.windowHandle(), Qt::Key_Return);
            openAfterEnter = aForm.isVisible();
            // OK is disabled, so this click does nothing; the isVisible check sends Cancel only
            // while the dialog is still open.
            ClickThroughWindow(*aForm.btOK);
            if (aForm.isVisible())
                ClickThroughWindow(*aForm.btCancel);
        });
        QVERIFY(!okEnabled);
        QVERIFY(openAfterDoubleClick);
        QVERIFY(openAfterEnter);
        QVERIFY(!pick.Confirmed);
        // Cancel keeps the argument 0 even though no row 0 exists.
        QCOMPARE(pick.SelectedRow, 0);
    }

    // Short rows leave cells empty; cells beyond the titles are not shown.
    void RowsFitTheTitles()
    {
        QStringList cells;
        int columns = 0;
        // Rows of one and three cells against two titles: read row by row, this gives "a", empty,
        // "b", "c", and "d" is dropped.
        Pick({{u"a"_s}, {u"b"_s, u"c"_s, u"d"_s}}, -1, [&](TStringGridSelectionForm& aForm) {
            const QTableWidget& grid = *aForm.sgStringGrid;
            columns = grid.columnCount();
            for (int row = 0; row < grid.rowCount(); ++row)
                for (int column = 0; column < grid.columnCount(); ++column)
                    cells << CellText(grid, row, column);
            aForm.reject();
        });
        QCOMPARE(columns, 2);
        QCOMPARE(cells, (QStringList{u"a"_s, QString(), u"b"_s, u"c"_s}));
    }

    void ColumnsShareTheGridWidth()
    {
        QList<int> widthsAtStart;
        QList<int> widthsWider;
        int viewportAtStart = 0;
        int viewportWider = 0;
        const QStringList titles{u"Адрес"_s, u"Номер"_s, u"Версия"_s};
        Pick({{u"a"_s, u"b"_s, u"c"_s}}, -1, [&](TStringGridSelectionForm& aForm) {
            const QTableWidget& grid = *aForm.sgStringGrid;
            const auto widths = [&grid] {
                QList<int> result;
                for (int column = 0; column < grid.columnCount(); ++column)
                    result << grid.columnWidth(column);
                return result;
            };
            viewportAtStart = grid.viewport()->width();
            widthsAtStart = widths();
            // The 150-pixel widening is applied, then processEvents delivers the resize and layout
            // so the widths are read after the grid has adjusted.
            aForm.resize(aForm.width() + 150, aForm.height());
            QCoreApplication::processEvents();
            viewportWider = grid.viewport()->width();
            widthsWider = widths();
            aForm.reject();
        }, titles);
        QVERIFY(viewportWider > viewportAtStart);
        // In both states each of the three columns is viewport / 3 by integer division; for
        // example, a 400-pixel viewport expects 133, 133, 133.
        for (const auto& [widths, viewport] : {std::pair{widthsAtStart, viewportAtStart}, std::pair{widthsWider, viewportWider}}) {
            QCOMPARE(widths.size(), 3);
            QCOMPARE(widths, QList<int>(3, viewport / 3));
        }
    }

    void CheckToolsSetTheFirstColumn()
    {
        // The form is built directly, without SelectStringGridRow or exec, so the button clicks
        // below act synchronously.
        TStringGridSelectionForm form;
        form.sgStringGrid->setColumnCount(2);
        form.sgStringGrid->setRowCount(2);
        // Only cell (0, 1) has an item; column 0 starts empty, so reading text there proves the
        // tools create or fill those items.
        form.sgStringGrid->setItem(0, 1, new QTableWidgetItem(u"x"_s));
        QCOMPARE(form.sbCheckAll->toolTip(), u"Отметить все приборы"_s);
        QCOMPARE(form.sbUncheckAll->toolTip(), u"Снять отметку со всех приборов"_s);
        // Check all writes "True" and then uncheck all writes "False" into column 0 of every row.
        // Column 1 keeps "x", and the second pass overwrites the first.
        for (const auto& [button, text] : {std::pair{form.sbCheckAll, u"True"_s}, std::pair{form.sbUncheckAll, u"False"_s}}) {
            button->click();
            QCOMPARE(CellText(*form.sgStringGrid, 0, 0), text);
            QCOMPARE(CellText(*form.sgStringGrid, 1, 0), text);
            QCOMPARE(CellText(*form.sgStringGrid, 0, 1), u"x"_s);
        }
    }
};

RD6_CONFIGURATOR_TEST_MAIN(StringGridSelectionTest)
#include "StringGridSelectionTest.moc"
