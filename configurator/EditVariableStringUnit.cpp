/*
 * Edits a text or an IPv4 address in one line edit. A checker function chosen per variable
 * rechecks the content on every change; its answer colours the field and enables OK. ShowText sets
 * the caption, length limit, allowed characters and checker, then fills the field. SetValues
 * stores the text, or for an address parses it and stores it as a host-order number.
 */
#include "EditVariableStringUnit.h"

#include "ExceptionUnit.h"
#include "ExchangeInterfaceSettingsLFrame.h"
#include "ExchangeUtilityUnit.h"
#include "NetSocketUnit.h"
#include "Utf8TextUnit.h"
#include "VariableIPUnit.h"
#include "VariableStringUnit.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

#include <arpa/inet.h>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int CIPMaxLength = 16;

}  // namespace

TEditVariableStringForm::TEditVariableStringForm()
    : TEditVariableForm(u"EditVariableStringForm"_s, u"Edit Variable String Form"_s)
{
    edValue = new QLineEdit(this);
    edValue->setObjectName(u"edValue"_s);
    AddInputControl(*edValue);
    // OK starts disabled; only a text the checker accepts enables it.
    btOK->setEnabled(false);
    // Every change to the text, typed or set, reruns the check.
    connect(edValue, &QLineEdit::textChanged, this, &TEditVariableStringForm::edValueValidate);
}

void TEditVariableStringForm::ShowText(const QString& aCaption, const QString& aText, int aMaxLength,
                                       const QString& aAllowedCharacters, std::function<bool(const QString&)> aIsValid)
{
    setWindowTitle(aCaption);
    FIsValid = std::move(aIsValid);
    // A text with no device room (informational) has no length to keep to.
    if (aMaxLength > 0)
        edValue->setMaxLength(aMaxLength);
    if (!aAllowedCharacters.isEmpty()) {
        // The characters are escaped so that ones such as '.' or '-' count literally inside the
        // class. The trailing * accepts any run of them, the empty text included.
        const QRegularExpression allowed(u'[' + QRegularExpression::escape(aAllowedCharacters) + u"]*"_s);
        // The validator is parented to the field, which deletes it.
        edValue->setValidator(new QRegularExpressionValidator(allowed, edValue));
    }
    edValue->setText(aText);
    // setText emits textChanged only when the text changes, so the field is coloured explicitly
    // here for an unchanged or empty text.
    edValueValidate();
    // Nothing the user has typed has been checked yet.
    btOK->setEnabled(false);
}

void TEditVariableStringForm::edValueValidate()
{
    // Without a checker the text counts as invalid.
    const bool valid = FIsValid && FIsValid(edValue->text());
    MarkFieldValid(*edValue, valid);
    btOK->setEnabled(valid);
}

void TEditVariableStringForm::GetValues(const TVariableString& aVariable)
{
    // This is set before ShowText, because the first check inside ShowText already reads it.
    FMinLength = aVariable.FMinLength;
    // A text read from the device is padded with zeros up to its size: the field shows it up
    // to the first zero, so that the padding neither shows as blanks nor takes the room left.
    const std::string& value = aVariable.FValue;
    // A value with no zero keeps its full length: find returns npos and substr takes everything.
    ShowText(FromUtf8(aVariable.FName), FromUtf8(value.substr(0, value.find('\0'))), aVariable.GetMaxLength(),
             aVariable.FNumbersOnly ? u"1234567890"_s : QString(),
             [this](const QString& aText) { return aText.size() >= FMinLength; });
}

bool TEditVariableStringForm::SetValues(TVariableString& aVariable)
{
    aVariable.FValue = ToUtf8(edValue->text());
    return true;
}

void TEditVariableStringForm::GetValues(const TVariableIP& aVariable)
{
    ShowText(FromUtf8(aVariable.FName), FromUtf8(TVariableIP::GetForList(aVariable.FValue)), CIPMaxLength,
             u"1234567890."_s, [](const QString& aText) { return IsValidIPAddress(ToUtf8(aText)); });
}

bool TEditVariableStringForm::SetValues(TVariableIP& aVariable)
{
    const std::string text = ToUtf8(edValue->text());
    in_addr address {};
    // The text is checked again on OK, and both the format check and the conversion must pass.
    // Otherwise the Exception leaves SetValues before FValue is touched.
    if (!IsValidIPAddress(text) || !ParseIPv4Address(text, address))
        throw Exception(ToUtf8(RSValueIsNotIP));
    aVariable.FValue = ntohl(address.s_addr);
    return true;
}

bool EditStringVariable(TVariableString& aVariable)
{
    return EditVariableInForm<TEditVariableStringForm>(aVariable);
}

bool EditIPVariable(TVariableIP& aVariable)
{
    return EditVariableInForm<TEditVariableStringForm>(aVariable);
}
