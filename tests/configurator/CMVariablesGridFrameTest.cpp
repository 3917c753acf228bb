// The variables grid frame over the embedded converter scheme: the grid's name and columns,
// the width rule, collapsing and expanding by double click with the current cell kept, and
// the colours the delegate keeps on the selected row.
#include "CMSchemeUnit.h"
#include "CMVariablesGridLUnit.h"
#include "ConfiguratorTestMain.h"
#include "EmbeddedConverterScheme.h"
#include "ModalDialogDriverUnit.h"
#include "SeparatorUnit.h"
#include "VariableUnit.h"

#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>

#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

void DoubleClickCell(QTableView& aGrid, int aRow, int aColumn)
{
    DoubleClickThroughWindow(*aGrid.viewport(), aGrid.visualRect(aGrid.model()->index(aRow, aColumn)).center());
}

// Double-clicks a cell and answers the message box that must open, giving its text.
QString MessageOnDoubleClick(QTableView& aGrid, int aRow, int aColumn)
{
    QString text;
    WhenModalDialogShownAs<QMessageBox>([&text](QMessageBox& aBox) {
        text = aBox.text();
        QCOMPARE(aBox.textFormat(), Qt::PlainText);
        aBox.button(QMessageBox::Ok)->click();
    });
    DoubleClickCell(aGrid, aRow, aColumn);
    return text;
}

// Opens the delegate's cell options to the test.
class TInspectedDelegate : public TCMVariablesGridDelegate {
public:
    using TCMVariablesGridDelegate::TCMVariablesGridDelegate;
    QStyleOptionViewItem Options(const QModelIndex& aIndex, bool aSelected) const
    {
        QStyleOptionViewItem option;
        if (aSelected)
            option.state |= QStyle::State_Selected;
        initStyleOption(&option, aIndex);
        return option;
    }
};

}  // namespace

class TCMVariablesGridFrameTest : public QObject {
    Q_OBJECT

private slots:
    void GridColumnsAndWidths();
    void DoubleClickCollapsesAndExpandsKeepingTheCell();
    void VariablesThatCannotBeEditedSayWhy();
    void SelectedRowKeepsItsColours();
};

void TCMVariablesGridFrameTest::GridColumnsAndWidths()
{
    const auto scheme = EmbeddedConverterScheme();
    TCMVariablesGridFrame frame;
    frame.SetCMScheme(scheme.get());
    frame.ShowGridVariables();
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));

    auto* grid = frame.findChild<QTableView*>(u"sgVariables"_s);
    QVERIFY(grid != nullptr);
    QCOMPARE(grid->model()->rowCount(), 28);
    QCOMPARE(grid->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(grid->selectionBehavior(), QAbstractItemView::SelectRows);

    struct TCase {
        int FrameWidth;
        int TextWidth;
    };
    for (const TCase c : {TCase{490, 136}, TCase{700, 206}}) {
        frame.resize(c.FrameWidth, 371);
        QTRY_COMPARE(frame.width(), c.FrameWidth);
        for (const int column : {gcName, gcValue, gcDescription})
            QCOMPARE(grid->columnWidth(column), 22);
        for (const int column : {scName, scValue, scDescription})
            QCOMPARE(grid->columnWidth(column), c.TextWidth);
    }
    QCOMPARE(grid->horizontalHeader()->sectionResizeMode(gcValue), QHeaderView::Fixed);
}

void TCMVariablesGridFrameTest::DoubleClickCollapsesAndExpandsKeepingTheCell()
{
    const auto scheme = EmbeddedConverterScheme();
    TCMVariablesGridFrame frame;
    int updates = 0;
    frame.FOnVariablesUpdated = [&updates] { ++updates; };
    frame.SetCMScheme(scheme.get());
    frame.ShowGridVariables();
    QCOMPARE(updates, 1);
    frame.resize(490, 800);
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    QTableView& grid = *frame.Grid();

    // The RS-232 heading, clicked in its value column: the group folds away.
    DoubleClickCell(grid, 6, scValue);
    QCOMPARE(grid.model()->rowCount(), 18);
    QCOMPARE(updates, 2);
    QCOMPARE(grid.currentIndex(), grid.model()->index(6, scValue));
    QCOMPARE(grid.model()->index(6, scValue).data().toString(), u"Нажмите два раза ЛКМ чтобы развернуть секцию"_s);

    DoubleClickCell(grid, 6, scName);
    QCOMPARE(grid.model()->rowCount(), 28);
    QCOMPARE(updates, 3);
    QCOMPARE(grid.currentIndex(), grid.model()->index(6, scName));

    // The last row current, the RS-485 group folded from outside: the last row stays current.
    grid.setCurrentIndex(grid.model()->index(27, scDescription));
    frame.Model()->SeparatorAt(18)->FExpanded = false;
    frame.ShowGridVariables();
    QCOMPARE(grid.model()->rowCount(), 19);
    QCOMPARE(grid.currentIndex(), grid.model()->index(18, scDescription));
    QCOMPARE(grid.selectionModel()->selectedRows().size(), 1);

    // A double click on a variable folds nothing.
    DoubleClickCell(grid, 1, scName);
    QCOMPARE(grid.model()->rowCount(), 19);
    QCOMPARE(updates, 4);
}

void TCMVariablesGridFrameTest::VariablesThatCannotBeEditedSayWhy()
{
    const auto scheme = EmbeddedConverterScheme();
    TCMVariablesGridFrame frame;
    frame.SetCMScheme(scheme.get());
    frame.ShowGridVariables();
    frame.resize(490, 800);
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    QTableView& grid = *frame.Grid();

    // A greyed divider, then a read-only address: the message, and the grid as it was.
    QCOMPARE(MessageOnDoubleClick(grid, 10, scValue), u"Параметр не используется в текущей конфигурации"_s);
    frame.Model()->VariableAt(1)->FReadOnly = true;
    QCOMPARE(MessageOnDoubleClick(grid, 1, scName), u"Только для чтения"_s);
    QCOMPARE(grid.model()->rowCount(), 28);
    QCOMPARE(grid.currentIndex(), grid.model()->index(1, scName));
}

void TCMVariablesGridFrameTest::SelectedRowKeepsItsColours()
{
    const auto scheme = EmbeddedConverterScheme();
    TCMVariablesGridFrame frame;
    frame.SetCMScheme(scheme.get());
    frame.ShowGridVariables();
    TInspectedDelegate delegate;
    const TCMVariablesGridModel& model = *frame.Model();

    const QColor grey = QColor::fromRgba(CConditionFailedColor);
    QCOMPARE(delegate.Options(model.index(10, scName), true).palette.color(QPalette::HighlightedText), grey);
    QCOMPARE(delegate.Options(model.index(10, scValue), true).palette.color(QPalette::HighlightedText), grey);
    model.VariableAt(1)->FDisplayColor.SetColor(false);
    QCOMPARE(delegate.Options(model.index(1, scValue), true).palette.color(QPalette::HighlightedText),
             QColor(200, 0, 0));

    const QStyleOptionViewItem description = delegate.Options(model.index(1, scDescription), true);
    QCOMPARE(description.palette.color(QPalette::HighlightedText), description.palette.color(QPalette::Text));

    const QStyleOptionViewItem glyph = delegate.Options(model.index(1, gcName), true);
    QVERIFY(glyph.features & QStyleOptionViewItem::HasDecoration);
    QCOMPARE(glyph.decorationAlignment, Qt::AlignCenter);
    QVERIFY(glyph.text.isEmpty());
}

RD6_CONFIGURATOR_TEST_MAIN(TCMVariablesGridFrameTest)
#include "CMVariablesGridFrameTest.moc"
