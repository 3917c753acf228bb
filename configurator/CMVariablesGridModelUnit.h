#pragma once
// TCMVariablesGridModel: the rows of the variables grid built from a configuration scheme.
// Variables stand under their collapsible separators, a blank row before every separator but
// the first. Every cell is worked out from the scheme when its row is built or when
// UpdateVariableValue refreshes it, and kept: data() reads only these cells and the
// variables' flash colour, so painting never runs the engine (conditions and all).
#include <QAbstractTableModel>
#include <QColor>
#include <QIcon>
#include <QString>

#include <array>
#include <map>
#include <vector>

class TCMScheme;
class TSeparator;
class TVariable;

// The grid's columns, in order.
enum TCMVariablesGridColumn : int {
    gcName = 0,         // state glyph
    scName = 1,         // "Параметр"
    gcValue = 2,        // value glyph
    scValue = 3,        // "Значение"
    gcDescription = 4,  // descriptor glyph
    scDescription = 5,  // "Комментарий"
};
inline constexpr int CCMVariablesGridColumnCount = 6;
// Width of the glyph columns, kept when the user drags them.
inline constexpr int CCMVariablesGridGlyphWidth = 22;

// The grid's image list, by index.
enum TCMVariablesGridImage : int {
    CGridImageOpenFolder = 0,
    CGridImageClosedFolder = 1,
    CGridImageGreen = 2,
    CGridImageRed = 3,
    CGridImageGray = 4,
    CGridImageRead = 5,
    CGridImageWrite = 6,
    CGridImageRun = 7,
    CGridImageLock = 8,
    CGridImageFixed = 9,
    CGridImageInfo = 10,
    CGridImageDescriptor = 11,
};
inline constexpr int CCMVariablesGridImageCount = 12;

// A glyph cell's image index as text ("-1" or empty: no picture).
inline constexpr int CGridGlyphIndexRole = Qt::UserRole;

inline constexpr const char* RSNotUsed = "<Не используется>";
inline constexpr const char* RSOpenSectionHint = "Нажмите два раза ЛКМ чтобы развернуть секцию";
inline constexpr const char* RSParameterNotUsedInCurrentConfiguration =
    "Параметр не используется в текущей конфигурации";

// The picture of a grid image index; a null icon for "-1" or anything outside the list.
QIcon CMVariablesGridImage(int aIndex);

class TCMVariablesGridModel : public QAbstractTableModel {
    Q_OBJECT

public:
    explicit TCMVariablesGridModel(QObject* aParent = nullptr);

    // The scheme shown (not owned); null shows nothing. Takes effect at the next rebuild.
    void SetCMScheme(TCMScheme* aCMScheme) { FCMScheme = aCMScheme; }
    TCMScheme* CMScheme() const { return FCMScheme; }
    // Hide variables whose condition fails, and separators without a visible variable whose
    // condition passes.
    bool FHideUnconditional = false;

    // Rebuilds every row from the scheme (a model reset). aCurrent is the view's current cell;
    // the answer is the cell to make current afterwards: the same column and
    // min(row, row count - 1), invalid when there is no row or nothing was current.
    QModelIndex ShowGridVariables(const QModelIndex& aCurrent = {});
    // Rewrites the state glyph, value glyph, value and description of aVariable's row, and its
    // colours; nothing when it is not on the grid. Adds and removes no rows.
    void UpdateVariableValue(const TVariable* aVariable);
    // The value column again, for the fading flash colours.
    void AnimateExchange();

    // What a row shows; null for the other kinds of row and for rows outside the grid.
    TVariable* VariableAt(int aRow) const;
    TSeparator* SeparatorAt(int aRow) const;
    // The row of aVariable, or -1.
    int RowOf(const TVariable* aVariable) const;

    int rowCount(const QModelIndex& aParent = {}) const override;
    int columnCount(const QModelIndex& aParent = {}) const override;
    QVariant data(const QModelIndex& aIndex, int aRole = Qt::DisplayRole) const override;
    QVariant headerData(int aSection, Qt::Orientation aOrientation, int aRole = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& aIndex) const override;

private:
    // One row as built: its texts and the colours and style of its name and value.
    struct TRow {
        std::array<QString, CCMVariablesGridColumnCount> FCells;
        const TVariable* FVariable = nullptr;  // the value's flash colour, while the condition passes
        QColor FNameColor;                     // invalid: the view's own
        QColor FValueColor;                    // used when FVariable is null or its condition fails
        bool FConditionPassed = true;
        bool FNameBold = false;
    };

    void AddVariableRow(TVariable* aVariable);
    void AddSeparatorRow(TSeparator* aSeparator);
    // The variable row rules for the cells UpdateVariableValue refreshes (state glyph, value
    // glyph, value, description), and the colours.
    void FillVariableCells(const TVariable& aVariable, TRow& aRow) const;
    bool VariableShown(const TVariable& aVariable) const;
    bool SeparatorShown(const TSeparator& aSeparator) const;

    TCMScheme* FCMScheme = nullptr;
    std::vector<TRow> FRows;
    std::map<int, TVariable*> FVariablesOnGrid;
    std::map<int, TSeparator*> FSeparatorsOnGrid;
};
