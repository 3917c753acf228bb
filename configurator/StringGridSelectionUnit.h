#pragma once
// The pick list: a modal table of strings from which the user chooses one row (a converter
// found by a discovery, for instance).
#include <QDialog>
#include <QList>
#include <QStringList>

class QPushButton;
class QTableWidget;
class QToolBar;
class QToolButton;

class TStringGridSelectionForm : public QDialog {
    Q_OBJECT
public:
    explicit TStringGridSelectionForm(QWidget* aParent = nullptr);

    // Check-box tools, for lists whose column 0 marks rows; hidden when picking one row.
    QToolBar* tbCheckControl;
    QToolButton* sbCheckAll;
    QToolButton* sbUncheckAll;
    // No rows at start; rows are chosen whole, one at a time.
    QTableWidget* sgStringGrid;
    // Disabled until a row is chosen.
    QPushButton* btOK;
    QPushButton* btCancel;

public slots:
    void sgStringGridSelChanged();
    // Shares the grid's width equally among its columns.
    void sgStringGridResize();
    void sbCheckAllClick();
    void sbUncheckAllClick();

protected:
    bool eventFilter(QObject* aWatched, QEvent* aEvent) override;

private:
    // Column 0 of every row := aText, the text of a checked or unchecked box.
    void SetCheckColumn(const QString& aText);
};

// Shows aRows under aColumnTitles, with row aSelectedRow chosen when it exists (-1: none).
// True when the user confirmed a row, which is then stored in aSelectedRow; False (Cancel,
// Escape, closing the window) leaves aSelectedRow as it was. Cells beyond the titles are
// not shown; a short row leaves its last cells empty.
bool SelectStringGridRow(const QString& aCaption, const QStringList& aColumnTitles,
                         const QList<QStringList>& aRows, int& aSelectedRow);
