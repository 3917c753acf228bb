#pragma once
// The user, played from a script: each expected call is queued with its answer; every call is
// logged; a call that is not the next one expected fails the test (and gets No / Cancel), and
// answers left unused when the object goes fail it too.
#include "SchemeUserInterfaceUnit.h"

#include <deque>
#include <string>
#include <vector>

class TScriptedUserInterface : public TSchemeUserInterface {
public:
    ~TScriptedUserInterface() override;

    // The next call is AskYesNo, answered aAnswer.
    void ExpectYesNo(bool aAnswer);
    // The next call is ShowMessage.
    void ExpectMessage();
    // The next call is EditSingleValue, answered OK with aValue.
    void ExpectValue(float aValue);
    // The next call is EditSingleValue, answered Cancel.
    void ExpectValueCancelled();
    // The next call is OpenWithDefaultApplication.
    void ExpectOpen();

    // Every call so far, in order: "AskYesNo: <text>", "ShowMessage: <text>",
    // "EditSingleValue: <prompt> [<min>, <max>] <decimals> <value shown>", "Open: <path>",
    // and "Progress: <text>" from ProgressRecorder.
    const std::vector<std::string>& Calls() const { return FCalls; }
    // A progress callback that logs into Calls().
    TOnExchangeProgress ProgressRecorder();

    bool AskYesNo(const std::string& aText) override;
    void ShowMessage(const std::string& aText) override;
    bool EditSingleValue(float& aValue, const std::string& aPrompt, float aMin, float aMax, int aDecimals) override;
    void OpenWithDefaultApplication(const std::string& aPath) override;

private:
    enum class TCallKind { YesNo, Message, Value, Open };
    struct TAnswer {
        TCallKind Kind;
        bool Accept = false;  // Yes, or OK
        float Value = 0;
    };

    // Logs aCall and takes the queued answer for a call of aKind; False, and a test failure,
    // when that is not the next one expected.
    bool TakeAnswer(TCallKind aKind, const std::string& aCall, TAnswer& aAnswer);

    std::deque<TAnswer> FAnswers;
    std::vector<std::string> FCalls;
};
