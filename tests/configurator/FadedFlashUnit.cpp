/*
 * Runs events until every value cell of the window's "sgVariables" grid has a grey foreground or
 * none. A grey is a colour with equal red, green and blue.
 */
#include "FadedFlashUnit.h"

#include "CMVariablesGridModelUnit.h"

#include <QColor>
#include <QTableView>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

bool NoValueColoured(const QAbstractItemModel& aModel)
{
    for (int row = 0; row < aModel.rowCount(); ++row) {
        const QVariant colour = aModel.index(row, scValue).data(Qt::ForegroundRole);
        // A cell whose foreground role holds no colour counts as faded.
        if (!colour.canConvert<QColor>())
            continue;
        const QColor cell = colour.value<QColor>();
        if (cell.red() != cell.green() || cell.green() != cell.blue())
            return false;
    }
    return true;
}

}  // namespace

bool WaitUntilFlashFaded(QWidget& aWindow, int aTimeoutMs)
{
    const auto* grid = aWindow.findChild<QTableView*>(u"sgVariables"_s);
    if (grid == nullptr || grid->model() == nullptr)
        return false;
    // NoValueColoured is checked again on each poll until it holds or aTimeoutMs runs out.
    return QTest::qWaitFor([grid] { return NoValueColoured(*grid->model()); }, aTimeoutMs);
}
