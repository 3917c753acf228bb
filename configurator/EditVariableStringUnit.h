#pragma once
// The text dialog: one edit field over OK and Cancel, for texts and IPv4 addresses. The field
// is checked on every change: black and OK enabled when valid, red and OK disabled when not.
// OK starts disabled, so that only a checked text is stored.
#include "EditVariableFormUnit.h"

#include <QString>

#include <functional>

class QLineEdit;
class TVariableIP;
class TVariableString;

// The error of an address text that does not convert.
inline const QString RSValueIsNotIP = QStringLiteral(u"Введённое значение не является IP-адресом");

class TEditVariableStringForm : public TEditVariableForm {
    Q_OBJECT
public:
    TEditVariableStringForm();

    // FValue, at most GetMaxLength characters (digits only when FNumbersOnly); valid from
    // FMinLength characters on.
    void GetValues(const TVariableString& aVariable);
    bool SetValues(TVariableString& aVariable);
    // FValue as dotted decimal; valid when it is an address in its usual form.
    void GetValues(const TVariableIP& aVariable);
    // Raises RSValueIsNotIP, FValue unchanged, when the text is no address.
    bool SetValues(TVariableIP& aVariable);

    QLineEdit* edValue;
    // The least number of characters accepted.
    int FMinLength = 0;

private:
    // Fills the field with its caption, length and allowed characters; aIsValid judges it.
    void ShowText(const QString& aCaption, const QString& aText, int aMaxLength, const QString& aAllowedCharacters,
                  std::function<bool(const QString&)> aIsValid);
    void edValueValidate();

    std::function<bool(const QString&)> FIsValid;
};

// The entry routines: True exactly when the user confirmed with OK and the value was stored.
bool EditStringVariable(TVariableString& aVariable);
// Raises RSValueIsNotIP, the variable unchanged, for a text that does not convert.
bool EditIPVariable(TVariableIP& aVariable);
