/*
 * Builds and serves the rows of the variables grid. ShowGridVariables walks the scheme's element
 * list in order, keeps the variables and separators that VariableShown and SeparatorShown accept,
 * and turns each into a TRow whose texts, colours and boldness are fixed then; FVariablesOnGrid
 * and FSeparatorsOnGrid map row numbers back to the shown objects. UpdateVariableValue redoes one
 * variable row in place through the same FillVariableCells, and AnimateExchange only asks views to
 * re-read value colours. data() turns the stored cells into roles: the glyph columns hold an image
 * index as text, which becomes an icon there.
 */
#include "CMVariablesGridModelUnit.h"

#include "CMSchemeUnit.h"
#include "GUILImagesUnit.h"
#include "SeparatorUnit.h"
#include "Utf8TextUnit.h"
#include "VariableUnit.h"

#include <QFont>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

// Glyph cells store the image index as decimal text so that they fit the same QString array as the
// text cells; data() turns it back with toInt, so "7" gives CGridImageRun.
QString GlyphText(int aIndex)
{
    return QString::number(aIndex);
}

// Draws a fresh pixmap on each call; nothing in this file caches it. Indexes outside the enum give
// a null pixmap.
QPixmap DrawGridImage(int aIndex)
{
    switch (aIndex) {
    case CGridImageOpenFolder: return SignPicture(QColor(190, 140, 30), u"−"_s);
    case CGridImageClosedFolder: return SignPicture(QColor(190, 140, 30), u"+"_s);
    case CGridImageGreen: return LightPicture(QColor(0, 170, 0));
    case CGridImageRed: return LightPicture(QColor(200, 0, 0));
    case CGridImageGray: return LightPicture(QColor(140, 140, 140));
    case CGridImageRead: return SignPicture(QColor(0, 90, 170), u"↓"_s);
    case CGridImageWrite: return SignPicture(QColor(190, 60, 0), u"↑"_s);
    case CGridImageRun: return SignPicture(QColor(0, 130, 0), u"▶"_s);
    case CGridImageLock: return SignPicture(QColor(90, 90, 90), u"L"_s);
    case CGridImageFixed: return SignPicture(QColor(120, 60, 160), u"F"_s);
    case CGridImageInfo: return SignPicture(QColor(0, 120, 160), u"i"_s);
    case CGridImageDescriptor: return SignPicture(QColor(160, 0, 90), u"D"_s);
    default: return {};
    }
}

bool IsGlyphColumn(int aColumn)
{
    // The even columns 0, 2 and 4 carry glyphs; the odd ones carry text.
    return aColumn == gcName || aColumn == gcValue || aColumn == gcDescription;
}

}  // namespace

QIcon CMVariablesGridImage(int aIndex)
{
    // Checked here as well as in DrawGridImage's default, so "-1" from a glyph cell yields a null
    // icon.
    if (aIndex < 0 || aIndex >= CCMVariablesGridImageCount)
        return {};
    return QIcon(DrawGridImage(aIndex));
}

TCMVariablesGridModel::TCMVariablesGridModel(QObject* aParent) : QAbstractTableModel(aParent) {}

QModelIndex TCMVariablesGridModel::ShowGridVariables(const QModelIndex& aCurrent)
{
    // Saved before the reset, since beginResetModel invalidates aCurrent.
    const int column = aCurrent.isValid() ? aCurrent.column() : -1;
    const int row = aCurrent.isValid() ? aCurrent.row() : -1;

    beginResetModel();
    FRows.clear();
    FVariablesOnGrid.clear();
    FSeparatorsOnGrid.clear();
    if (FCMScheme != nullptr) {
        for (const TSchemeListElement& element : FCMScheme->FListElements) {
            // A separator is judged on its own, so a collapsed separator still shows while its
            // variables, whose parent is not expanded, are skipped.
            if (element.Variable != nullptr && VariableShown(*element.Variable))
                AddVariableRow(element.Variable);
            else if (element.Separator != nullptr && SeparatorShown(*element.Separator))
                AddSeparatorRow(element.Separator);
        }
    }
    endResetModel();

    // Column and row are both -1 or both valid, so row is never negative past this point.
    if (column < 0)
        return {};
    // With 5 rows left and row 7 current, min(7, 4) selects row 4; with no rows min gives -1 and
    // index() answers an invalid cell.
    return index(std::min(row, rowCount() - 1), column);
}

bool TCMVariablesGridModel::VariableShown(const TVariable& aVariable) const
{
    if (!aVariable.IsVisible())
        return false;
    // With hiding on, a failed condition drops the variable even when its separator is open.
    if (FHideUnconditional && !aVariable.CheckCondition())
        return false;
    const TSeparator* parent = aVariable.GetParentSeparator();
    // Variables outside any separator always show; those under one show only while it is expanded.
    return parent == nullptr || parent->FExpanded;
}

bool TCMVariablesGridModel::SeparatorShown(const TSeparator& aSeparator) const
{
    if (!aSeparator.IsVisible())
        return false;
    // With hiding on, a separator needs at least one visible variable whose condition passes, even
    // when collapsed.
    return !FHideUnconditional || aSeparator.ContainedVisibleVariablesPassedConditionCount() != 0;
}

void TCMVariablesGridModel::AddVariableRow(TVariable* aVariable)
{
    // The key is the index the row is about to take, since push_back comes last.
    FVariablesOnGrid[int(FRows.size())] = aVariable;
    TRow row;
    row.FCells[scName] = FromUtf8(aVariable->FName);
    // The descriptor mark is for those who may see the factory's view of the scheme.
    const TCMScheme* scheme = aVariable->FCMScheme;
    // When the scheme is absent or this test fails, the description glyph cell stays empty and
    // data() shows no picture there.
    if (scheme != nullptr && (!scheme->FDecrypted || scheme->FIgnoreFactoryOnly)) {
        const bool marked = aVariable->CheckCondition() && scheme->VariableIsUsedInDescriptorInConfig(*aVariable);
        row.FCells[gcDescription] = GlyphText(marked ? CGridImageDescriptor : CNoImage);
    }
    FillVariableCells(*aVariable, row);
    FRows.push_back(std::move(row));
}

void TCMVariablesGridModel::AddSeparatorRow(TSeparator* aSeparator)
{
    // The blank row is pushed first, so the separator's key already counts it: with 3 rows, the
    // blank takes row 3 and the separator row 4. Blank rows are in neither map.
    if (!FRows.empty())
        FRows.emplace_back();  // the blank row between groups
    FSeparatorsOnGrid[int(FRows.size())] = aSeparator;
    TRow row;
    row.FCells[gcName] = GlyphText(aSeparator->FExpanded ? CGridImageOpenFolder : CGridImageClosedFolder);
    row.FCells[scName] = FromUtf8(aSeparator->FText);
    // Only a collapsed separator shows the hint in the value column.
    if (!aSeparator->FExpanded)
        row.FCells[scValue] = QString::fromUtf8(RSOpenSectionHint);
    row.FNameColor = QColor::fromRgba(aSeparator->GetNameColorForList());
    FRows.push_back(std::move(row));
}

void TCMVariablesGridModel::FillVariableCells(const TVariable& aVariable, TRow& aRow) const
{
    const bool passed = aVariable.CheckCondition();

    // Order matters: correct or not gives green or red, special replaces that with run, otherwise
    // informational with info, and a failed condition turns any of them gray, so a special
    // variable whose condition fails shows gray.
    int state = aVariable.IsCorrect() ? CGridImageGreen : CGridImageRed;
    if (aVariable.IsSpecial())
        state = CGridImageRun;
    else if (aVariable.FInformational)
        state = CGridImageInfo;
    if (!passed)
        state = CGridImageGray;
    aRow.FCells[gcName] = GlyphText(state);

    // Later rules override earlier ones; none of them leaves the cell empty.
    QString valueGlyph;
    if (aVariable.FReadOnly || aVariable.FInformational)
        valueGlyph = GlyphText(CGridImageLock);
    if (aVariable.FFixed || aVariable.FPerserved)
        valueGlyph = GlyphText(CGridImageFixed);
    if (!aVariable.FOnClick.empty())
        valueGlyph = GlyphText(CGridImageRun);
    if (!passed)
        valueGlyph = GlyphText(CNoImage);
    aRow.FCells[gcValue] = valueGlyph;

    // A failed condition replaces the value and description by fixed texts, so no value is read
    // for an unused variable.
    aRow.FCells[scValue] = passed ? FromUtf8(aVariable.GetValueForList()) : QString::fromUtf8(RSNotUsed);

    aRow.FCells[scDescription] = passed ? FromUtf8(aVariable.FDescription)
                                        : QString::fromUtf8(RSParameterNotUsedInCurrentConfiguration);

    // Only a pointer is kept; data() reads the live flash colour through it, so the variable must
    // outlive the row until the next rebuild.
    aRow.FVariable = &aVariable;
    aRow.FConditionPassed = passed;
    aRow.FNameColor = QColor::fromRgba(aVariable.GetNameColorForList());
    aRow.FValueColor = QColor::fromRgba(aVariable.GetValueColorForList());
    aRow.FNameBold = aVariable.GetNameStyleForList() == TNameStyle::Bold;
}

void TCMVariablesGridModel::UpdateVariableValue(const TVariable* aVariable)
{
    // RowOf scans the map linearly, so this costs one pass over the shown variables.
    const int row = RowOf(aVariable);
    if (row < 0)
        return;
    FillVariableCells(*aVariable, FRows[size_t(row)]);
    // Every column is announced because the glyphs, texts and colours may all change.
    emit dataChanged(index(row, 0), index(row, CCMVariablesGridColumnCount - 1));
}

void TCMVariablesGridModel::AnimateExchange()
{
    if (FRows.empty())
        return;
    // Only the value column's foreground role is announced, so views re-read the flash colour
    // without rebuilding rows.
    emit dataChanged(index(0, scValue), index(rowCount() - 1, scValue), {Qt::ForegroundRole});
}

TVariable* TCMVariablesGridModel::VariableAt(int aRow) const
{
    const auto found = FVariablesOnGrid.find(aRow);
    return found == FVariablesOnGrid.end() ? nullptr : found->second;
}

TSeparator* TCMVariablesGridModel::SeparatorAt(int aRow) const
{
    const auto found = FSeparatorsOnGrid.find(aRow);
    return found == FSeparatorsOnGrid.end() ? nullptr : found->second;
}

int TCMVariablesGridModel::RowOf(const TVariable* aVariable) const
{
    for (const auto& [row, variable] : FVariablesOnGrid)
        if (variable == aVariable)
            return row;
    return -1;
}

int TCMVariablesGridModel::rowCount(const QModelIndex& aParent) const
{
    // Flat table: any valid parent has no children.
    return aParent.isValid() ? 0 : int(FRows.size());
}

int TCMVariablesGridModel::columnCount(const QModelIndex& aParent) const
{
    return aParent.isValid() ? 0 : CCMVariablesGridColumnCount;
}

QVariant TCMVariablesGridModel::data(const QModelIndex& aIndex, int aRole) const
{
    // Negative rows and columns cannot reach here, since an invalid index is refused first.
    if (!aIndex.isValid() || aIndex.row() >= rowCount() || aIndex.column() >= CCMVariablesGridColumnCount)
        return {};
    const TRow& row = FRows[size_t(aIndex.row())];
    const QString& cell = row.FCells[size_t(aIndex.column())];
    const bool glyph = IsGlyphColumn(aIndex.column());
    switch (aRole) {
    case Qt::DisplayRole:
        // Glyph columns give no display text; their index goes out through CGridGlyphIndexRole and
        // as a picture through DecorationRole.
        return glyph ? QVariant() : QVariant(cell);
    case CGridGlyphIndexRole:
        return glyph ? QVariant(cell) : QVariant();
    case Qt::DecorationRole: {
        if (!glyph || cell.isEmpty())
            return {};
        const QIcon icon = CMVariablesGridImage(cell.toInt());
        return icon.isNull() ? QVariant() : QVariant(icon);
    }
    case Qt::ForegroundRole:
        if (aIndex.column() == scName && row.FNameColor.isValid())
            return row.FNameColor;
        // Separator and blank rows have no variable, so their value cell gets no colour from this
        // role.
        if (aIndex.column() == scValue && row.FVariable != nullptr) {
            // The flash colour is read live: it fades between rebuilds.
            if (row.FConditionPassed)
                return QColor::fromRgba(row.FVariable->FDisplayColor.GetColor());
            return row.FValueColor;
        }
        return {};
    case Qt::FontRole:
        if (aIndex.column() == scName && row.FNameBold) {
            QFont font;
            font.setBold(true);
            return font;
        }
        return {};
    case Qt::TextAlignmentRole:
        // Glyphs are centred in their narrow columns; texts sit left and vertically centred.
        return glyph ? QVariant(Qt::AlignCenter) : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    default:
        return {};
    }
}

QVariant TCMVariablesGridModel::headerData(int aSection, Qt::Orientation aOrientation, int aRole) const
{
    // Vertical headers and other roles are left to the base class.
    if (aOrientation != Qt::Horizontal || aRole != Qt::DisplayRole)
        return QAbstractTableModel::headerData(aSection, aOrientation, aRole);
    switch (aSection) {
    case scName: return u"Параметр"_s;
    case scValue: return u"Значение"_s;
    case scDescription: return u"Комментарий"_s;
    // The glyph columns get an empty title.
    default: return QString();
    }
}

Qt::ItemFlags TCMVariablesGridModel::flags(const QModelIndex& aIndex) const
{
    if (!aIndex.isValid())
        return Qt::NoItemFlags;
    // No ItemIsEditable: the grid cannot be edited through this model.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}
