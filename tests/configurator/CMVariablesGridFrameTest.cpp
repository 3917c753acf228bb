// The variables grid frame over the embedded converter scheme: the grid's name and columns,
// the width rule, collapsing and expanding by double click with the current cell kept, the
// colours the delegate keeps on the selected row, and the right-click menus and F5/F9 keys.
#include "CMSchemeUnit.h"
#include "CMVariablesGridLUnit.h"
#include "ConfiguratorTestMain.h"
#include "EmbeddedConverterScheme.h"
#include "ExchangeInterfaceLinuxUnit.h"
#include "ModalDialogDriverUnit.h"
#include "SeparatorUnit.h"
#include "VariableUnit.h"

#include <QAction>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>

#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// Double-clicks the centre of a cell's visual rectangle, going through the window as a real click
// would.
void DoubleClickCell(QTableView& aGrid, int aRow, int aColumn)
{
    DoubleClickThroughWindow(*aGrid.viewport(), aGrid.visualRect(aGrid.model()->index(aRow, aColumn)).center());
}

// Double-clicks a cell and answers the message box that must open, giving its text.
QString MessageOnDoubleClick(QTableView& aGrid, int aRow, int aColumn)
{
    // Left empty if no message box opens, so a missing box shows up as an empty text in the
    // comparison.
    QString text;
    WhenModalDialogShownAs<QMessageBox>([&text](QMessageBox& aBox) {
        text = aBox.text();
        // A failure here returns only from the handler; the box must show plain text, so the text
        // is not interpreted as markup.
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
    // Builds the style options the delegate would paint a cell with, without painting anything.
    QStyleOptionViewItem Options(const QModelIndex& aIndex, bool aSelected) const
    {
        QStyleOptionViewItem option;
        // The Selected state is set before initStyleOption, so the delegate adjusts the palette
        // exactly as it would for a selected row.
        if (aSelected)
            option.state |= QStyle::State_Selected;
        initStyleOption(&option, aIndex);
        return option;
    }
};

}  // namespace

// Each slot builds its own frame over a fresh embedded scheme, so no state carries over between
// tests.
class TCMVariablesGridFrameTest : public QObject {
    Q_OBJECT

private slots:
    void GridColumnsAndWidths();
    void DoubleClickCollapsesAndExpandsKeepingTheCell();
    void VariablesThatCannotBeEditedSayWhy();
    void SelectedRowKeepsItsColours();
    void MenusAndKeysRunThePasses();
    void SwitchedOffMenusAndKeysDoNothing();
    void RequiredVariableAtItsDefaultIsNotWritten();
};

namespace {

// The exchanges the frame ran, one line per End. The link is of a kind no transport serves, so
// each exchange fails at once and sends nothing; the device check is off, as in the window.
struct TExchangesRun {
    // Lets section passes run without device checks and makes every exchange end at once, so F5,
    // F9 and menu items can be counted by their end comments.
    explicit TExchangesRun(TCMVariablesGridFrame& aFrame, TCMScheme& aScheme)
    {
        // The requirement check is turned off, so a pass is not refused before it starts.
        aScheme.FIgnoreRequirements = true;
        // 99 is a link kind no transport serves, so the exchange fails and nothing is sent.
        FLink.FInterface = 99;
        // Only the comment is kept; the success flag is ignored, since every exchange here fails.
        aFrame.FOnExchangeEnd = [this](bool, const std::string& aComment) { Ends << QString::fromStdString(aComment); };
    }
    // Converts the variable's name with fromStdString, which decodes it as UTF-8, so it compares
    // equal to the frame's comments.
    static QString FromName(const TVariable& aVariable) { return QString::fromStdString(aVariable.FName); }
    TExchangeInterface FLink;
    QStringList Ends;
};

// Shows aFrame over aScheme, tall enough for every row.
void ShowTallOver(TCMVariablesGridFrame& aFrame, TCMScheme& aScheme)
{
    // QVERIFY returns only from this helper, so a window that is never exposed fails the test but
    // does not stop the caller.
    aFrame.SetCMScheme(&aScheme);
    aFrame.ShowGridVariables();
    // 800 pixels is tall enough for all 28 rows, so every row is clickable.
    aFrame.resize(490, 800);
    aFrame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&aFrame));
}

void RightClickRow(QTableView& aGrid, int aRow)
{
    // Right-clicks the name cell with no modifier keys.
    QTest::mouseClick(aGrid.viewport(), Qt::RightButton, {},
                      aGrid.visualRect(aGrid.model()->index(aRow, scName)).center());
}

void PressOnRow(QTableView& aGrid, int aRow, Qt::Key aKey)
{
    // F5 and F9 act on the current row, so the row is made current before the key is sent.
    aGrid.setCurrentIndex(aGrid.model()->index(aRow, scName));
    QTest::keyClick(&aGrid, aKey);
}

}  // namespace

// The grid keeps 28 rows, row selection and no inline editing, and its columns follow the width
// rule when the frame is resized.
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
    // 28 rows: three headings, two blank rows and 23 variables, with the factory-only MAC hidden.
    QCOMPARE(grid->model()->rowCount(), 28);
    // Cells are never edited in place; changes go through dialogs.
    QCOMPARE(grid->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(grid->selectionBehavior(), QAbstractItemView::SelectRows);

    struct TCase {
        int FrameWidth;
        int TextWidth;
    };
    // Three glyph columns stay at 22 pixels, and the three text columns share the rest equally:
    // widening the frame by 210 pixels, from 490 to 700, adds 70 to each, from 136 to 206.
    for (const TCase c : {TCase{490, 136}, TCase{700, 206}}) {
        frame.resize(c.FrameWidth, 371);
        // QTRY_COMPARE waits until the resize has been applied before the widths are read.
        QTRY_COMPARE(frame.width(), c.FrameWidth);
        for (const int column : {gcName, gcValue, gcDescription})
            QCOMPARE(grid->columnWidth(column), 22);
        for (const int column : {scName, scValue, scDescription})
            QCOMPARE(grid->columnWidth(column), c.TextWidth);
    }
    // The value glyph column is also fixed in the header, so the user cannot drag it.
    QCOMPARE(grid->horizontalHeader()->sectionResizeMode(gcValue), QHeaderView::Fixed);
}

// Double-clicking a heading in any column folds or unfolds its group; each rebuild calls
// FOnVariablesUpdated once and keeps the current cell where it can.
void TCMVariablesGridFrameTest::DoubleClickCollapsesAndExpandsKeepingTheCell()
{
    const auto scheme = EmbeddedConverterScheme();
    TCMVariablesGridFrame frame;
    int updates = 0;
    // Counts rebuilds; the first ShowGridVariables already counts as one.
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
    // The RS-232 group's 10 rows vanish: 28 - 10 = 18, and the heading stays at row 6 with its
    // cell still current.
    QCOMPARE(grid.model()->rowCount(), 18);
    QCOMPARE(updates, 2);
    QCOMPARE(grid.currentIndex(), grid.model()->index(6, scValue));
    QCOMPARE(grid.model()->index(6, scValue).data().toString(), u"Нажмите два раза ЛКМ чтобы развернуть секцию"_s);

    DoubleClickCell(grid, 6, scName);
    // Unfolding brings back all 28 rows and counts a third update.
    QCOMPARE(grid.model()->rowCount(), 28);
    QCOMPARE(updates, 3);
    QCOMPARE(grid.currentIndex(), grid.model()->index(6, scName));

    // The last row current, the RS-485 group folded from outside: the last row stays current.
    grid.setCurrentIndex(grid.model()->index(27, scDescription));
    // Folding from outside takes effect only when the frame rebuilds at the next line.
    frame.Model()->SeparatorAt(18)->FExpanded = false;
    frame.ShowGridVariables();
    // 28 - 9 = 19 rows; the old current row 27 no longer exists and is clamped to the last row,
    // 18, keeping its column.
    QCOMPARE(grid.model()->rowCount(), 19);
    QCOMPARE(grid.currentIndex(), grid.model()->index(18, scDescription));
    // Only the clamped row is selected, with no leftover selection from row 27.
    QCOMPARE(grid.selectionModel()->selectedRows().size(), 1);

    // A double click on a variable folds nothing; its editor is cancelled.
    WhenModalDialogShown([](QWidget& aEditor) { aEditor.close(); });
    // Any modal window that opens is closed, which cancels the editor.
    DoubleClickCell(grid, 1, scName);
    QCOMPARE(grid.model()->rowCount(), 19);
    // Still 4, the update from the rebuild above, so the cancelled editor caused no rebuild.
    QCOMPARE(updates, 4);
}

// Double clicks on rows that cannot be edited explain why in a message and leave the rows and the
// current cell as they were.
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
    // Row 1 is made read-only by hand; it is not read-only in the scheme.
    frame.Model()->VariableAt(1)->FReadOnly = true;
    QCOMPARE(MessageOnDoubleClick(grid, 1, scName), u"Только для чтения"_s);
    // The messages folded nothing, and the clicked cell stayed current.
    QCOMPARE(grid.model()->rowCount(), 28);
    QCOMPARE(grid.currentIndex(), grid.model()->index(1, scName));
}

// A selected row keeps the text colours the model gives it, instead of the style's highlight
// colour.
void TCMVariablesGridFrameTest::SelectedRowKeepsItsColours()
{
    const auto scheme = EmbeddedConverterScheme();
    TCMVariablesGridFrame frame;
    frame.SetCMScheme(scheme.get());
    frame.ShowGridVariables();
    // The delegate is used on its own, not attached to the grid; only its options are inspected.
    TInspectedDelegate delegate;
    const TCMVariablesGridModel& model = *frame.Model();

    // Greyed row 10 keeps its grey in both the name and value cells while selected.
    const QColor grey = QColor::fromRgba(CConditionFailedColor);
    QCOMPARE(delegate.Options(model.index(10, scName), true).palette.color(QPalette::HighlightedText), grey);
    QCOMPARE(delegate.Options(model.index(10, scValue), true).palette.color(QPalette::HighlightedText), grey);
    // A false flash turns the selected value cell red, at 200, 0, 0.
    model.VariableAt(1)->FDisplayColor.SetColor(false);
    QCOMPARE(delegate.Options(model.index(1, scValue), true).palette.color(QPalette::HighlightedText),
             QColor(200, 0, 0));

    // The comment cell keeps its normal text colour when selected.
    const QStyleOptionViewItem description = delegate.Options(model.index(1, scDescription), true);
    QCOMPARE(description.palette.color(QPalette::HighlightedText), description.palette.color(QPalette::Text));

    // Glyph cells are painted as a centred picture with no text.
    const QStyleOptionViewItem glyph = delegate.Options(model.index(1, gcName), true);
    QVERIFY(glyph.features & QStyleOptionViewItem::HasDecoration);
    QCOMPARE(glyph.decorationAlignment, Qt::AlignCenter);
    QVERIFY(glyph.text.isEmpty());
}

// F5 and F9 and the two right-click menus start read and write passes, for one variable or a whole
// section. Each pass ends at once with an error comment, so run.Ends lists them in order.
void TCMVariablesGridFrameTest::MenusAndKeysRunThePasses()
{
    const auto scheme = EmbeddedConverterScheme();
    TCMVariablesGridFrame frame;
    // Built before the link is handed to the frame, because it sets the link's kind and the
    // frame's end callback.
    TExchangesRun run(frame, *scheme);
    frame.FPExchangeInterface = &run.FLink;
    ShowTallOver(frame, *scheme);
    QTableView& grid = *frame.Grid();
    const QString name = TExchangesRun::FromName(*frame.Model()->VariableAt(1));

    // F5 reads, F9 writes: the variable, or the whole section on its heading.
    PressOnRow(grid, 1, Qt::Key_F5);
    // A variable row names the variable in the comment; a heading row does not, because the whole
    // section is read or written.
    PressOnRow(grid, 1, Qt::Key_F9);
    PressOnRow(grid, 6, Qt::Key_F5);
    PressOnRow(grid, 6, Qt::Key_F9);
    // The blank row between groups starts nothing, so only four ends are listed.
    PressOnRow(grid, 5, Qt::Key_F5);  // a spacer row: nothing
    QCOMPARE(run.Ends, (QStringList {u"Чтение \"%1\": ошибка!"_s.arg(name), u"Запись \"%1\": ошибка!"_s.arg(name),
                                     u"Чтение: ошибка!"_s, u"Запись: ошибка!"_s}));
    run.Ends.clear();
    // With no link, the menus must still open but with their items disabled.
    frame.FPExchangeInterface = nullptr;

    // Without a link the menu items are there but disabled; the click selects the row.
    RightClickRow(grid, 1);
    // The popup shows asynchronously, so the test waits for it; the right click also makes the
    // clicked row current.
    QTRY_VERIFY(frame.VariableMenu()->isVisible());
    QCOMPARE(grid.currentIndex().row(), 1);
    QVERIFY(!frame.findChild<QAction*>(u"miReadVariable"_s)->isEnabled());
    QVERIFY(!frame.findChild<QAction*>(u"miWriteVariable"_s)->isEnabled());
    frame.VariableMenu()->hide();

    // With the link back, both items are enabled, and triggering Read adds exactly one end.
    frame.FPExchangeInterface = &run.FLink;
    RightClickRow(grid, 1);
    QTRY_VERIFY(frame.VariableMenu()->isVisible());
    QAction* read = frame.findChild<QAction*>(u"miReadVariable"_s);
    QCOMPARE(read->text(), u"Прочитать значение из прибора"_s);
    QVERIFY(read->isEnabled());
    QVERIFY(frame.findChild<QAction*>(u"miWriteVariable"_s)->isEnabled());
    read->trigger();
    frame.VariableMenu()->hide();

    // On a heading row the section menu opens instead of the variable menu; its Write item runs a
    // whole-section write.
    RightClickRow(grid, 6);
    QTRY_VERIFY(frame.SeparatorMenu()->isVisible());
    QCOMPARE(grid.currentIndex().row(), 6);
    QAction* write = frame.findChild<QAction*>(u"miWriteVariables"_s);
    QCOMPARE(write->text(), u"Записать значения параметров секции в прибор"_s);
    QVERIFY(write->isEnabled());
    write->trigger();
    frame.SeparatorMenu()->hide();
    // Only the two passes triggered from the menus ended; the earlier entries were cleared at the
    // line after the key checks.
    QCOMPARE(run.Ends, (QStringList {u"Чтение \"%1\": ошибка!"_s.arg(name), u"Запись: ошибка!"_s}));
}

// With FDisableRMB and FDisableF5F9 set, neither the keys nor right clicks on a variable or a
// heading do anything.
void TCMVariablesGridFrameTest::SwitchedOffMenusAndKeysDoNothing()
{
    const auto scheme = EmbeddedConverterScheme();
    TCMVariablesGridFrame frame;
    TExchangesRun run(frame, *scheme);
    frame.FPExchangeInterface = &run.FLink;
    // Set before the frame is shown.
    frame.FDisableRMB = true;
    frame.FDisableF5F9 = true;
    ShowTallOver(frame, *scheme);
    QTableView& grid = *frame.Grid();

    for (const int row : {1, 6}) {
        PressOnRow(grid, row, Qt::Key_F5);
        PressOnRow(grid, row, Qt::Key_F9);
        RightClickRow(grid, row);
    }
    // Lets any queued popup or pass run before checking that none happened.
    QCoreApplication::processEvents();
    QVERIFY(!frame.VariableMenu()->isVisible());
    QVERIFY(!frame.SeparatorMenu()->isVisible());
    QVERIFY(run.Ends.isEmpty());
}

// A required variable still at its default stops F9, both for the variable and for its section,
// with a message and no exchange.
void TCMVariablesGridFrameTest::RequiredVariableAtItsDefaultIsNotWritten()
{
    const auto scheme = EmbeddedConverterScheme();
    TCMVariablesGridFrame frame;
    TExchangesRun run(frame, *scheme);
    frame.FPExchangeInterface = &run.FLink;
    ShowTallOver(frame, *scheme);
    QTableView& grid = *frame.Grid();
    TVariable& variable = *frame.Model()->VariableAt(1);
    // Set by hand on row 1, which is untouched since the scheme loaded.
    variable.FRequired = true;
    const QString name = TExchangesRun::FromName(variable);

    QString message;
    WhenModalDialogShownAs<QMessageBox>([&message](QMessageBox& aBox) {
        message = aBox.text();
        aBox.button(QMessageBox::Ok)->click();
    });
    // F9 on the variable row names the variable in a singular message.
    PressOnRow(grid, 1, Qt::Key_F9);
    QCOMPARE(message, u"Значение переменной "_s + name + u" не было выставлено, запись невозможна!"_s);

    WhenModalDialogShownAs<QMessageBox>([&message](QMessageBox& aBox) {
        message = aBox.text();
        aBox.button(QMessageBox::Ok)->click();
    });
    // F9 on the Ethernet heading lists the unset variables in the section's plural message.
    PressOnRow(grid, 0, Qt::Key_F9);
    QCOMPARE(message, u"Значение переменной(ых) "_s + name + u" не было выставлено, запись невозможна!"_s);
    // Both writes were refused before any exchange started, so no end was recorded.
    QVERIFY(run.Ends.isEmpty());
}

RD6_CONFIGURATOR_TEST_MAIN(TCMVariablesGridFrameTest)
#include "CMVariablesGridFrameTest.moc"
