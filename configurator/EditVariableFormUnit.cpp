/*
 * Lays out the shared modal editor: a bottom frame holding OK, which is the default button and
 * accepts, and Cancel, which rejects. A stretch sits above that frame. Subclasses insert their
 * input controls above the stretch through AddInputControl, in the order they call it.
 */
#include "EditVariableFormUnit.h"

#include "DialogButtonUnit.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int CClientWidth = 320;
constexpr int CClientHeight = 80;
constexpr int CMargin = 8;

}  // namespace

TEditVariableForm::TEditVariableForm(const QString& aObjectName, const QString& aCaption)
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint)
{
    setObjectName(aObjectName);
    setWindowTitle(aCaption);
    setModal(true);
    // The width is capped at its starting 320 while the height may grow from 80, so the window can
    // get taller for its controls but never wider.
    resize(CClientWidth, CClientHeight);
    setMaximumWidth(CClientWidth);
    setMinimumHeight(CClientHeight);

    pnControl = new QFrame(this);
    pnControl->setObjectName(u"pnControl"_s);
    btOK = NewDialogButton(*pnControl, u"btOK"_s, u"OK"_s, QStyle::SP_DialogOkButton);
    // As the default button, OK is pressed by Enter in the input control.
    btOK->setDefault(true);
    btCancel = NewDialogButton(*pnControl, u"btCancel"_s, u"Отмена"_s, QStyle::SP_DialogCancelButton);
    auto* buttons = new QHBoxLayout(pnControl);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->addStretch();
    buttons->addWidget(btOK);
    buttons->addWidget(btCancel);

    FLayout = new QVBoxLayout(this);
    FLayout->setContentsMargins(CMargin, CMargin, CMargin, CMargin);
    FLayout->addStretch();
    FLayout->addWidget(pnControl);

    connect(btOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// With only the stretch and the button frame, count is 2 and the first control goes to index 0.
// The next one goes to 1 (count 3 − 2), which keeps the controls in call order.
void TEditVariableForm::AddInputControl(QWidget& aControl)
{
    // Above the stretch and the buttons.
    FLayout->insertWidget(FLayout->count() - 2, &aControl);
}
