/*
 * Plays a scripted user. Expect* calls queue answers in order, and each interface method logs one
 * text line and then takes the front of the queue through TakeAnswer. TakeAnswer fails the test
 * when the queue is empty or its front is of another kind, and the call then gets No or Cancel.
 * Answers still queued when the object is destroyed are reported together with the whole call log.
 */
#include "ScriptedUserInterface.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

// Numbers in the log read the same under every locale.
std::string NumberText(double aValue)
{
    // %g gives at most six significant digits, so 0.1f prints "0.1" and 1000000 prints "1e+06".
    // Under a locale with a decimal comma it would print "0,1", which the loop turns back into
    // "0.1".
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%g", aValue);
    std::string text = buffer;
    for (char& c : text)
        if (c == ',')
            c = '.';
    return text;
}

}  // namespace

TScriptedUserInterface::~TScriptedUserInterface()
{
    // ADD_FAILURE records the failure without throwing, which a destructor must not do.
    if (!FAnswers.empty())
        ADD_FAILURE() << FAnswers.size() << " scripted answer(s) never asked for; calls were:\n"
                      << ::testing::PrintToString(FCalls);
}

void TScriptedUserInterface::ExpectYesNo(bool aAnswer)
{
    FAnswers.push_back({TCallKind::YesNo, aAnswer, 0});
}

void TScriptedUserInterface::ExpectMessage()
{
    FAnswers.push_back({TCallKind::Message, true, 0});
}

void TScriptedUserInterface::ExpectValue(float aValue)
{
    FAnswers.push_back({TCallKind::Value, true, aValue});
}

void TScriptedUserInterface::ExpectValueCancelled()
{
    FAnswers.push_back({TCallKind::Value, false, 0});
}

void TScriptedUserInterface::ExpectOpen()
{
    FAnswers.push_back({TCallKind::Open, true, 0});
}

TOnExchangeProgress TScriptedUserInterface::ProgressRecorder()
{
    return [this](const std::string& aComment) { FCalls.push_back("Progress: " + aComment); };
}

bool TScriptedUserInterface::TakeAnswer(TCallKind aKind, const std::string& aCall, TAnswer& aAnswer)
{
    FCalls.push_back(aCall);
    // On a mismatch the front answer stays queued, so one unexpected call does not shift the rest
    // of the script. That answer is still reported as unused at destruction.
    if (FAnswers.empty() || FAnswers.front().Kind != aKind) {
        ADD_FAILURE() << "unexpected user interface call: " << aCall;
        return false;
    }
    aAnswer = FAnswers.front();
    FAnswers.pop_front();
    return true;
}

bool TScriptedUserInterface::AskYesNo(const std::string& aText)
{
    // Accept starts false, so a call that takes no answer returns No.
    TAnswer answer{TCallKind::YesNo};
    return TakeAnswer(TCallKind::YesNo, "AskYesNo: " + aText, answer) && answer.Accept;
}

void TScriptedUserInterface::ShowMessage(const std::string& aText)
{
    TAnswer answer{TCallKind::Message};
    TakeAnswer(TCallKind::Message, "ShowMessage: " + aText, answer);
}

bool TScriptedUserInterface::EditSingleValue(float& aValue, const std::string& aPrompt, float aMin, float aMax,
                                             int aDecimals)
{
    TAnswer answer{TCallKind::Value};
    // The log shows the prompt, the range, the decimals and the value before editing, for example
    // "EditSingleValue: Gain [0, 10] 2 1.5".
    const std::string call = "EditSingleValue: " + aPrompt + " [" + NumberText(aMin) + ", " + NumberText(aMax) + "] " +
                             std::to_string(aDecimals) + " " + NumberText(aValue);
    // On a failed match or on Cancel, aValue keeps the value it came in with.
    if (!TakeAnswer(TCallKind::Value, call, answer) || !answer.Accept)
        return false;
    aValue = answer.Value;
    return true;
}

void TScriptedUserInterface::OpenWithDefaultApplication(const std::string& aPath)
{
    TAnswer answer{TCallKind::Open};
    TakeAnswer(TCallKind::Open, "Open: " + aPath, answer);
}
