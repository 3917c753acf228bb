#include "EditVariableNumberUnit.h"

#include "DialogOwnerUnit.h"
#include "Int64SpinBoxUnit.h"

#include <QDoubleSpinBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>
#include <limits>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int CClientWidth = 320;
constexpr int CClientHeight = 80;
constexpr int CMargin = 8;
constexpr float CFloatLimit = std::numeric_limits<float>::max();
constexpr std::int64_t CIntegerMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t CIntegerMax = std::numeric_limits<std::int32_t>::max();

QLocale NumberLocale()
{
    QLocale locale = QLocale::c();
    locale.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
    return locale;
}

}  // namespace

TEditVariableNumberForm::TEditVariableNumberForm(QWidget* aOwner)
    : QDialog(aOwner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint)
{
    setObjectName(u"EditVariableNumberForm"_s);
    setWindowTitle(u"Edit Variable Number Form"_s);
    setModal(true);
    resize(CClientWidth, CClientHeight);
    setMaximumWidth(CClientWidth);
    setMinimumHeight(CClientHeight);

    sbValue = new QDoubleSpinBox(this);
    sbValue->setObjectName(u"sbValue"_s);
    sbValue->setLocale(NumberLocale());
    sbValue->setKeyboardTracking(true);
    sbIntegerValue = new TInt64SpinBox(this);
    sbIntegerValue->hide();

    pnControl = new QFrame(this);
    pnControl->setObjectName(u"pnControl"_s);
    btOK = new QPushButton(u"OK"_s, pnControl);
    btOK->setObjectName(u"btOK"_s);
    btOK->setDefault(true);
    btCancel = new QPushButton(u"Отмена"_s, pnControl);
    btCancel->setObjectName(u"btCancel"_s);
    auto* buttons = new QHBoxLayout(pnControl);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->addStretch();
    buttons->addWidget(btOK);
    buttons->addWidget(btCancel);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(CMargin, CMargin, CMargin, CMargin);
    layout->addWidget(sbValue);
    layout->addWidget(sbIntegerValue);
    layout->addStretch();
    layout->addWidget(pnControl);

    connect(btOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TEditVariableNumberForm::SetFloatValue(const QString& aCaption, float aValue, float aMin, float aMax,
                                            int aDecimals)
{
    setWindowTitle(aCaption);
    // Decimals first: the box rounds its range and value to them.
    sbValue->setDecimals(aDecimals);
    sbValue->setSingleStep(std::pow(10.0, -aDecimals));
    sbValue->setRange(aMin == 0 ? -CFloatLimit : aMin, aMax == 0 ? CFloatLimit : aMax);
    sbValue->setValue(aValue);
}

void TEditVariableNumberForm::SetIntegerValue(const QString& aCaption, std::int64_t aValue, std::int64_t aMin,
                                              std::int64_t aMax, bool aHexadecimal)
{
    setWindowTitle(aCaption);
    sbValue->hide();
    sbValue->setObjectName(QString());
    sbIntegerValue->setObjectName(u"sbValue"_s);
    sbIntegerValue->show();
    sbIntegerValue->SetHexadecimal(aHexadecimal);
    sbIntegerValue->SetRange(aMin == 0 ? CIntegerMin : aMin, aMax == 0 ? CIntegerMax : aMax);
    sbIntegerValue->SetValue(aValue);
}

std::int64_t TEditVariableNumberForm::IntegerValue()
{
    sbIntegerValue->ApplyText();
    return sbIntegerValue->Value();
}

float TEditVariableNumberForm::FloatValue()
{
    // OK may come straight after typing: take in the text before reading the value.
    sbValue->interpretText();
    return static_cast<float>(sbValue->value());
}

bool EditSingleValue(float& aValue, const QString& aPrompt, float aMin, float aMax, int aDecimals)
{
    const auto form = std::make_unique<TEditVariableNumberForm>();
    PlaceAboveTopmostWindow(*form);
    form->SetFloatValue(aPrompt, aValue, aMin, aMax, aDecimals);
    if (form->exec() != QDialog::Accepted)
        return false;
    aValue = form->FloatValue();
    return true;
}
