// The variables grid's rows over the embedded converter scheme at its defaults: the rows and
// their cells, the rows greyed by conditions, collapsing and expanding, refreshing one row,
// and where the current cell goes when the rows are rebuilt.
#include "CMSchemeUnit.h"
#include "CMVariablesGridModelUnit.h"
#include "ConfiguratorTestMain.h"
#include "EmbeddedConverterScheme.h"
#include "SeparatorUnit.h"
#include "VariableUnit.h"

#include <QFont>
#include <QSignalSpy>

#include <array>
#include <cstdint>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// The six cells of a row: glyph cells by their index text, text cells by their text.
using TCells = std::array<QString, CCMVariablesGridColumnCount>;

// Reads glyph columns through CGridGlyphIndexRole and text columns through DisplayRole; toString
// turns missing data into an empty string, which compares equal to the {} cells in the expected
// rows.
TCells Cells(const TCMVariablesGridModel& aModel, int aRow)
{
    TCells cells;
    for (int column = 0; column < CCMVariablesGridColumnCount; ++column) {
        // Glyph and text columns alternate in pairs: gcName with scName, and so on.
        const bool glyph = column == gcName || column == gcValue || column == gcDescription;
        cells[size_t(column)] = aModel.data(aModel.index(aRow, column), glyph ? CGridGlyphIndexRole : Qt::DisplayRole)
                                    .toString();
    }
    return cells;
}

// Reads the colour the model gives a cell through ForegroundRole.
QColor Foreground(const TCMVariablesGridModel& aModel, int aRow, int aColumn)
{
    return aModel.data(aModel.index(aRow, aColumn), Qt::ForegroundRole).value<QColor>();
}

// The value and comment texts of a row greyed by its condition.
const QString CNotUsed = u"<Не используется>"_s;
const QString CNotUsedHere = u"Параметр не используется в текущей конфигурации"_s;
const QColor CGrey = QColor::fromRgba(CConditionFailedColor);

// The grid of the scheme at its defaults: separator rows, blank rows, variable rows.
struct TExpectedRow {
    int Row;
    TCells Cells;
};
// Only these rows are checked cell by cell. A variable's glyph index is 2, or 4 with -1 in the
// value glyph when greyed; an unfolded heading's glyph is 0.
const TExpectedRow CDefaultRows[] = {
    {0, {u"0"_s, u"Настройки Ethernet"_s, {}, {}, {}, {}}},
    {1, {u"2"_s, u"IP-адрес"_s, {}, u"192.168.1.240"_s, {}, {}}},
    {2, {u"2"_s, u"Маска"_s, {}, u"255.255.255.0"_s, {}, {}}},
    {3, {u"2"_s, u"Шлюз"_s, {}, u"192.168.1.1"_s, {}, {}}},
    {4, {u"2"_s, u"Использовать DHCP"_s, {}, u"Нет"_s, {}, {}}},
    {5, {}},
    {6, {u"0"_s, u"Настройки преобразователя RS-232"_s, {}, {}, {}, {}}},
    {7, {u"2"_s, u"Размер буфера"_s, {}, u"0"_s, {}, {}}},
    {9, {u"2"_s, u"Использовать разделитель 1 (232)"_s, {}, u"Нет"_s, {}, {}}},
    {10, {u"4"_s, u"Разделитель 1 (hex)"_s, u"-1"_s, CNotUsed, {}, CNotUsedHere}},
    {12, {u"4"_s, u"Разделитель 2 (hex)"_s, u"-1"_s, CNotUsed, {}, CNotUsedHere}},
    {13, {u"2"_s, u"Скорость"_s, {}, u"9600"_s, {}, {}}},
    {16, {u"2"_s, u"Контроль потока"_s, {}, u"Нет"_s, {}, {}}},
    {17, {}},
    {18, {u"0"_s, u"Настройки преобразователя RS-485"_s, {}, {}, {}, {}}},
    {21, {u"2"_s, u"Использовать разделитель 1 (485)"_s, {}, u"Нет"_s, {}, {}}},
    {22, {u"4"_s, u"Разделитель 1 (hex)"_s, u"-1"_s, CNotUsed, {}, CNotUsedHere}},
    {23, {u"2"_s, u"Использовать разделитель 2 (485)"_s, {}, u"Нет"_s, {}, {}}},
    {24, {u"4"_s, u"Разделитель 2 (hex)"_s, u"-1"_s, CNotUsed, {}, CNotUsedHere}},
    {27, {u"2"_s, u"Стоповые биты"_s, {}, u"1"_s, {}, {}}},
};

}  // namespace

class TCMVariablesGridModelTest : public QObject {
    Q_OBJECT

private slots:
    void EmbeddedSchemeRowsCellByCell();
    void FactoryViewShowsTheMACAndTheDescriptorColumn();
    void ConditionsGreyRowsAndRefreshOneRow();
    void HiddenUnconditionalRows();
    void CollapseAndExpand();
    void RebuildKeepsColumnAndClampsRow();
    void FlashColourIsReadAtEachPaint();
};

// With the scheme at its defaults, this pins the whole row layout and the cells of the rows listed
// above.
void TCMVariablesGridModelTest::EmbeddedSchemeRowsCellByCell()
{
    const auto scheme = EmbeddedConverterScheme();
    TCMVariablesGridModel model;
    model.SetCMScheme(scheme.get());
    model.ShowGridVariables();

    // Three groups, a blank row before the second and third; the factory-only MAC is hidden.
    QCOMPARE(model.rowCount(), 28);
    // Six columns: three glyph and three text.
    QCOMPARE(model.columnCount(), 6);
    for (int row = 0; row < model.rowCount(); ++row) {
        // The three headings sit at rows 0, 6 and 18, and the blank rows at 5 and 17; every other
        // row holds a variable.
        const bool separator = row == 0 || row == 6 || row == 18;
        const bool blank = row == 5 || row == 17;
        QCOMPARE(model.SeparatorAt(row) != nullptr, separator);
        // No variable on the grid has "MAC" in its name.
        QCOMPARE(model.VariableAt(row) != nullptr, !separator && !blank);
        if (TVariable* variable = model.VariableAt(row))
            QVERIFY(variable->FName.find("MAC") == std::string::npos);
    }
    for (const TExpectedRow& expected : CDefaultRows) {
        const TCells cells = Cells(model, expected.Row);
        for (size_t column = 0; column < cells.size(); ++column)
            QVERIFY2(cells[column] == expected.Cells[column],
                     qPrintable(u"row %1 column %2: \"%3\""_s.arg(expected.Row).arg(column).arg(cells[column])));
    }

    // Text columns have headers; glyph columns have none.
    QCOMPARE(model.headerData(scName, Qt::Horizontal).toString(), u"Параметр"_s);
    QCOMPARE(model.headerData(scValue, Qt::Horizontal).toString(), u"Значение"_s);
    QCOMPARE(model.headerData(scDescription, Qt::Horizontal).toString(), u"Комментарий"_s);
    QCOMPARE(model.headerData(gcName, Qt::Horizontal).toString(), QString());

    // Glyph cells show a picture and no text; "-1" shows none.
    QVERIFY(!model.data(model.index(1, gcName), Qt::DecorationRole).value<QIcon>().isNull());
    // A glyph cell shows a picture and no text, a glyph index of -1 shows no picture, and text
    // cells show no picture.
    QVERIFY(model.data(model.index(1, gcName), Qt::DisplayRole).isNull());
    QVERIFY(model.data(model.index(10, gcValue), Qt::DecorationRole).isNull());
    QVERIFY(model.data(model.index(1, scName), Qt::DecorationRole).isNull());

    // Names black, greyed rows grey, the group of greyed dividers still black (some pass).
    QCOMPARE(Foreground(model, 1, scName), QColor(Qt::black));
    // The grey of a greyed row covers the whole row, but heading row 6 stays black.
    QCOMPARE(Foreground(model, 10, scName), CGrey);
    QCOMPARE(Foreground(model, 10, scValue), CGrey);
    QCOMPARE(Foreground(model, 6, scName), QColor(Qt::black));
    // No cell is editable in place.
    QVERIFY(!(model.flags(model.index(1, scValue)) & Qt::ItemIsEditable));
}

// With factory-only variables shown, the MAC appears, and every variable row gets a descriptor
// glyph index.
void TCMVariablesGridModelTest::FactoryViewShowsTheMACAndTheDescriptorColumn()
{
    const auto scheme = EmbeddedConverterScheme();
    // Set before the model sees the scheme, so the first build already includes the MAC.
    scheme->FIgnoreFactoryOnly = true;
    TCMVariablesGridModel model;
    model.SetCMScheme(scheme.get());
    model.ShowGridVariables();

    // One more row than the usual 28, the MAC at row 4.
    QCOMPARE(model.rowCount(), 29);
    // The MAC runs its generator on a double click; the scheme declares no descriptor, so the
    // descriptor column holds "no picture" on every variable row.
    const TCells mac = Cells(model, 4);
    // The MAC row has glyph 7 in its value column and a comment saying its value is generated on
    // write.
    QCOMPARE(mac[scName], u"Последние 3 байта MAC"_s);
    QCOMPARE(mac[gcValue], u"7"_s);
    QCOMPARE(mac[scDescription], u"Будет сгенерировано автоматически при записи"_s);
    // Every variable row holds -1 in the descriptor glyph column; headings and blank rows hold
    // nothing.
    for (int row = 0; row < model.rowCount(); ++row)
        QCOMPARE(Cells(model, row)[gcDescription], model.VariableAt(row) != nullptr ? u"-1"_s : QString());
}

// Parsing new values changes nothing on screen until UpdateVariableValue refreshes a row, and each
// refresh also re-evaluates that row's condition.
void TCMVariablesGridModelTest::ConditionsGreyRowsAndRefreshOneRow()
{
    const auto scheme = EmbeddedConverterScheme();
    TCMVariablesGridModel model;
    model.SetCMScheme(scheme.get());
    model.ShowGridVariables();

    // I:0x50 as read from a converter with the first RS-485 divider on (bit 7), the second off
    // (bit 8).
    const std::array<uint8_t, 4> register50{0x80, 0x00, 0x00, 0x00};
    // Rows 21 and 23 hold the two RS-485 use flags; the dividers they control are rows 22 and 24.
    TVariable* useFirst = model.VariableAt(21);
    TVariable* useSecond = model.VariableAt(23);
    // Both flags parse the same word, each picking out its own bit.
    useFirst->Parse(register50);
    useSecond->Parse(register50);

    // Cells are kept: nothing changes until the rows are refreshed.
    QCOMPARE(Cells(model, 22)[scValue], CNotUsed);

    // Counts refreshes: one dataChanged for each row updated.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.UpdateVariableValue(useFirst);
    model.UpdateVariableValue(model.VariableAt(22));
    model.UpdateVariableValue(model.VariableAt(24));
    QCOMPARE(changed.count(), 3);
    // The second refresh, of divider 1, reports row 22.
    QCOMPARE(changed.at(1).at(0).value<QModelIndex>().row(), 22);

    // Divider 1's condition now holds: glyph 2, no -1, value 0x00, empty comment, and black text.
    const TCells on = Cells(model, 22);
    const TCells expectedOn{u"2"_s, u"Разделитель 1 (hex)"_s, {}, u"0x00"_s, {}, {}};
    for (size_t column = 0; column < on.size(); ++column)
        QCOMPARE(on[column], expectedOn[column]);
    // Row 21 shows the flag's new value, Да.
    QCOMPARE(Cells(model, 21)[scValue], u"Да"_s);
    QCOMPARE(Foreground(model, 22, scName), QColor(Qt::black));

    // Divider 2's flag is still off, so it stays greyed with the same cells as before.
    const TCells off = Cells(model, 24);
    const TCells expectedOff{u"4"_s, u"Разделитель 2 (hex)"_s, u"-1"_s, CNotUsed, {}, CNotUsedHere};
    for (size_t column = 0; column < off.size(); ++column)
        QCOMPARE(off[column], expectedOff[column]);
    QCOMPARE(Foreground(model, 24, scValue), CGrey);

    // A variable that is not on the grid changes nothing.
    changed.clear();
    // The tech number is not a grid row, so refreshing it emits nothing and leaves the rows alone.
    model.UpdateVariableValue(scheme->FTechNumber.get());
    QCOMPARE(changed.count(), 0);
    QCOMPARE(model.rowCount(), 28);
}

// With FHideUnconditional, rows whose condition fails are left out instead of being greyed.
void TCMVariablesGridModelTest::HiddenUnconditionalRows()
{
    const auto scheme = EmbeddedConverterScheme();
    TCMVariablesGridModel model;
    model.SetCMScheme(scheme.get());
    // Set before the build, which is when rows are chosen.
    model.FHideUnconditional = true;
    model.ShowGridVariables();

    // The four dividers are off by default.
    QCOMPARE(model.rowCount(), 24);
    // 28 - 4 = 24, and no row shows the not-used text.
    for (int row = 0; row < model.rowCount(); ++row)
        QVERIFY(Cells(model, row)[scValue] != CNotUsed);
    // Row 10 now holds the variable that came after the removed divider.
    QCOMPARE(Cells(model, 10)[scName], u"Использовать разделитель 2 (232)"_s);
}

// Folding a group keeps its heading, with glyph 1 and an unfold hint in the value cell, and keeps
// the blank row after it.
void TCMVariablesGridModelTest::CollapseAndExpand()
{
    const auto scheme = EmbeddedConverterScheme();
    TCMVariablesGridModel model;
    model.SetCMScheme(scheme.get());
    model.ShowGridVariables();

    TSeparator* rs232 = model.SeparatorAt(6);
    // Folding takes effect at the next ShowGridVariables.
    rs232->FExpanded = false;
    model.ShowGridVariables();
    // 28 - 10 = 18 rows.
    QCOMPARE(model.rowCount(), 18);
    const TCells collapsed = Cells(model, 6);
    const TCells expectedCollapsed{u"1"_s, u"Настройки преобразователя RS-232"_s, {},
                                   u"Нажмите два раза ЛКМ чтобы развернуть секцию"_s, {}, {}};
    for (size_t column = 0; column < collapsed.size(); ++column)
        QCOMPARE(collapsed[column], expectedCollapsed[column]);
    // Row 7 is the blank row that follows the folded group.
    QVERIFY(model.VariableAt(7) == nullptr && model.SeparatorAt(7) == nullptr);
    // The RS-485 heading moves up to row 8, and its first variable to row 9.
    QCOMPARE(Cells(model, 8)[scName], u"Настройки преобразователя RS-485"_s);
    QCOMPARE(Cells(model, 9)[scName], u"Размер буфера"_s);

    // A collapsed first group: its row stays first, the blank row follows it.
    TSeparator* ethernet = model.SeparatorAt(0);
    // Folding the first group too: 18 - 4 = 14, with the Ethernet heading still first and the
    // blank row kept.
    ethernet->FExpanded = false;
    model.ShowGridVariables();
    QCOMPARE(model.rowCount(), 14);
    QCOMPARE(Cells(model, 0)[gcName], u"1"_s);
    // The RS-232 heading is now at row 2, after the Ethernet heading and the blank row.
    QVERIFY(model.SeparatorAt(2) == rs232);

    // Unfolding both restores all 28 rows, with glyph 0 and an empty value cell on the heading.
    ethernet->FExpanded = true;
    rs232->FExpanded = true;
    model.ShowGridVariables();
    QCOMPARE(model.rowCount(), 28);
    QCOMPARE(Cells(model, 6)[gcName], u"0"_s);
    QCOMPARE(Cells(model, 6)[scValue], QString());
}

// ShowGridVariables can take the current cell before the rebuild and return where it lands: same
// row and column when the row still exists, otherwise the last row in the same column.
void TCMVariablesGridModelTest::RebuildKeepsColumnAndClampsRow()
{
    const auto scheme = EmbeddedConverterScheme();
    TCMVariablesGridModel model;
    model.SetCMScheme(scheme.get());
    model.ShowGridVariables();
    // Counts resets; each rebuild resets the model once.
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

    // RS-485 collapsed: 19 rows.
    struct TCase {
        int Row, Column;
        int ExpectedRow, ExpectedColumn;
    };
    // Folding RS-485 leaves 19 rows, so row 27 clamps to 18; rows up to 18, whether heading, blank
    // or variable, keep their place and column.
    const TCase cases[] = {{27, scValue, 18, scValue}, {5, scName, 5, scName}, {18, gcName, 18, gcName},
                           {0, scDescription, 0, scDescription}};
    TSeparator* rs485 = model.SeparatorAt(18);
    // Each case unfolds and rebuilds first, so the index passed in belongs to the full 28-row
    // grid.
    for (const TCase& c : cases) {
        rs485->FExpanded = true;
        model.ShowGridVariables();
        rs485->FExpanded = false;
        // The index is taken from the 28-row model before the folding rebuild.
        const QModelIndex current = model.ShowGridVariables(model.index(c.Row, c.Column));
        QCOMPARE(model.rowCount(), 19);
        QVERIFY(current.isValid());
        QCOMPARE(current.row(), c.ExpectedRow);
        QCOMPARE(current.column(), c.ExpectedColumn);
    }
    // Two rebuilds per case, so 2 * 4 = 8 resets.
    QCOMPARE(reset.count(), 2 * int(std::size(cases)));

    // Nothing current stays nothing; no rows leave nothing current.
    QVERIFY(!model.ShowGridVariables().isValid());
    // With no scheme the model has no rows, so even a given index comes back invalid.
    model.SetCMScheme(nullptr);
    QVERIFY(!model.ShowGridVariables(model.index(3, scValue)).isValid());
    QCOMPARE(model.rowCount(), 0);
}

// Flash colours are read from the variable each time data is asked for, with no signal needed;
// AnimateExchange repaints the whole value column with one signal.
void TCMVariablesGridModelTest::FlashColourIsReadAtEachPaint()
{
    const auto scheme = EmbeddedConverterScheme();
    TCMVariablesGridModel model;
    model.SetCMScheme(scheme.get());
    model.ShowGridVariables();

    // Row 1 starts black with no flash.
    TVariable* address = model.VariableAt(1);
    QCOMPARE(Foreground(model, 1, scValue), QColor(Qt::black));
    // A true flash shows green, 50, 200, 0, straight away.
    address->FDisplayColor.SetColor(true);
    QCOMPARE(Foreground(model, 1, scValue), QColor(50, 200, 0));
    // A greyed row stays grey whatever its flash.
    model.VariableAt(10)->FDisplayColor.SetColor(false);
    // Grey wins over a false flash on a greyed row.
    QCOMPARE(Foreground(model, 10, scValue), CGrey);

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // One dataChanged covers the value column from the first row to the last.
    model.AnimateExchange();
    QCOMPARE(changed.count(), 1);
    const QModelIndex from = changed.at(0).at(0).value<QModelIndex>();
    const QModelIndex to = changed.at(0).at(1).value<QModelIndex>();
    QCOMPARE(from, model.index(0, scValue));
    // Row 27 is the last of the 28 rows.
    QCOMPARE(to, model.index(27, scValue));
}

RD6_CONFIGURATOR_TEST_MAIN(TCMVariablesGridModelTest)
#include "CMVariablesGridModelTest.moc"
