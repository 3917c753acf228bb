// The analog-output calibration against an emulated converter: every way out leaves the
// calibration mode off. Runs over USB and over UDP.
#include "ProcedureFixture.h"

#include "ExceptionUnit.h"
#include "SpecialFunctionsLinuxUnit.h"

#include <gtest/gtest.h>

namespace {

// Word I:$10 (bit 3 the mode, bits 0 and 15 of others), PWM register R:$20, codes 1000 and 5000.
const std::string CAnalogVariable = "[Variable]\nType=floatarray\nName=Коэффициенты\nMemory=R\nAddr=$60\nSize=8\n"
                                    "Default0=7\nDefault1=9\nDecimal=2\nOnClick=CalibAnalog\n"
                                    "OnClickIntegerArgument=$10\nOnClickIntegerArgument=3\n"
                                    "OnClickIntegerArgument=$20\nOnClickIntegerArgument=1000\n"
                                    "OnClickIntegerArgument=5000\n";

// The expected user calls. The two prompts differ only in their last number, 4 for the first code
// and 20 for the second.
const std::string CQuestion = std::string("AskYesNo: ") + RSCalibAnalogPrompt;
const std::string CFirstPrompt = std::string("EditSingleValue: ") + RSEnterMeasuredIValuePrompt + " [0, 0] 3 4";
const std::string CSecondPrompt = std::string("EditSingleValue: ") + RSEnterMeasuredIValuePrompt + " [0, 0] 3 20";

// The config word reads as 01 80, that is 0x8001. Setting bit 3 gives 0x8009 ("09 80") and mode
// off restores 01 80, keeping bits 0 and 15.
const std::string CReadWord = "read I:0x0010 2";
const std::string CModeOn = "write I:0x0010 09 80";
// Code 1000 is 0x03E8 and code 5000 is 0x1388, both written little-endian into the same PWM
// register.
const std::string CFirstCode = "write R:0x0020 E8 03";
const std::string CSecondCode = "write R:0x0020 88 13";
const std::string CModeOff = "write I:0x0010 01 80";

class CalibAnalogTest : public TProcedureTest {
public:
    TVariable& Prepare()
    {
        // The config word is seeded with bits 0 and 15 set and the mode bit clear, so every case
        // can check that the word is restored exactly.
        Side->WriteArea("I", 0x10, {0x01, 0x80});
        return Load(CAnalogVariable);
    }
};

// A user interface whose number prompt fails like a closed window.
class TFailingPromptUser : public TScriptedUserInterface {
public:
    // A cancel is reported by the return value; this prompt throws instead, so only exception
    // handling can switch the mode off again.
    bool EditSingleValue(float&, const std::string&, float, float, int) override { throw Exception("окно закрыто"); }
};

TEST_F(CalibAnalogTest, TwoCodesAndTheirCurrentsGiveTheCoefficients)
{
    TVariable& variable = Prepare();
    User().ExpectYesNo(true);
    User().ExpectValue(4.0f);
    User().ExpectValue(20.0f);
    EXPECT_TRUE(ExecuteSpecialFunction(variable, Link, ProgressEvent));
    // The slope is (5000 - 1000) / (20 - 4) = 250 and the intercept is 1000 - 250 * 4 = 0, which
    // gives "0.00 | 250.00".
    EXPECT_EQ(variable.GetValueForList(), "0.00 | 250.00");
    EXPECT_EQ(UserCalls(), (std::vector<std::string> {CQuestion, CFirstPrompt, CSecondPrompt}));
    EXPECT_EQ(Journal(), (std::vector<std::string> {CReadWord, CModeOn, CFirstCode, CSecondCode, CModeOff}));
    EXPECT_EQ(HexText(Side->ReadArea("I", 0x10, 2)), "01 80");
}

TEST_F(CalibAnalogTest, EveryWayOutLeavesTheModeOff)
{
    struct TCase {
        const char* Name;
        std::function<void(CalibAnalogTest&)> Arrange;
        // "!" means false with no exception. Any other text is the expected exception message.
        std::string Error;  // empty: True
        std::vector<std::string> Calls;
        std::vector<std::string> Journal;
        std::string Word = "01 80";  // afterwards
    };
    // As the journals show, RefuseExchange(n) fails the exchange counted from 0. Mode off follows
    // only once mode on has succeeded. A cancel returns true, yet the coefficients stay unchanged.
    const std::vector<TCase> cases = {
        {"No", [](auto& t) { t.User().ExpectYesNo(false); }, "!", {CQuestion}, {}},
        {"refused word read", [](auto& t) { t.User().ExpectYesNo(true); t.RefuseExchange(0); },
         RSErrorReadingConfigWord, {CQuestion}, {CReadWord}},
        {"refused mode on", [](auto& t) { t.User().ExpectYesNo(true); t.RefuseExchange(1); },
         RSCouldNotTurnOnCalibMode, {CQuestion}, {CReadWord, CModeOn}},
        {"refused first code", [](auto& t) { t.User().ExpectYesNo(true); t.RefuseExchange(2); },
         RSCouldNotWriteFirstCode, {CQuestion}, {CReadWord, CModeOn, CFirstCode, CModeOff}},
        {"refused second code",
         [](auto& t) { t.User().ExpectYesNo(true); t.User().ExpectValue(4.0f); t.RefuseExchange(3); },
         RSCouldNotWriteSecondCode, {CQuestion, CFirstPrompt}, {CReadWord, CModeOn, CFirstCode, CSecondCode, CModeOff}},
        {"equal currents",
         [](auto& t) { t.User().ExpectYesNo(true); t.User().ExpectValue(4.0f); t.User().ExpectValue(4.0f); },
         RSDivisionByZero, {CQuestion, CFirstPrompt, CSecondPrompt},
         {CReadWord, CModeOn, CFirstCode, CSecondCode, CModeOff}},
        {"first prompt cancelled", [](auto& t) { t.User().ExpectYesNo(true); t.User().ExpectValueCancelled(); },
         "", {CQuestion, CFirstPrompt}, {CReadWord, CModeOn, CFirstCode, CModeOff}},
        {"second prompt cancelled",
         [](auto& t) { t.User().ExpectYesNo(true); t.User().ExpectValue(4.0f); t.User().ExpectValueCancelled(); },
         "", {CQuestion, CFirstPrompt, CSecondPrompt}, {CReadWord, CModeOn, CFirstCode, CSecondCode, CModeOff}},
        {"mode off refused after a refused code",
         [](auto& t) {
             t.User().ExpectYesNo(true);
             // The two "good" entries let the word read and mode on through. The first refusal
             // fails the first code and the second fails mode off, so the word stays 09 80.
             t.Side->Script("good,good," + t.Side->Refusal() + "," + t.Side->Refusal());
         },
         RSCouldNotTurnOffCalibMode, {CQuestion}, {CReadWord, CModeOn, CFirstCode, CModeOff}, "09 80"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.Name);
        TVariable& variable = Prepare();
        Side->ClearRequests();
        testCase.Arrange(*this);
        std::string error;
        bool result = false;
        try {
            result = ExecuteSpecialFunction(variable, Link, ProgressEvent);
        } catch (const Exception& failure) {
            error = failure.what();
        }
        if (testCase.Error == "!") {
            EXPECT_FALSE(result);
            EXPECT_EQ(error, "");
        } else if (testCase.Error.empty()) {
            EXPECT_TRUE(result);
            EXPECT_EQ(error, "");
        } else {
            EXPECT_EQ(error, testCase.Error);
        }
        // In every case the coefficients keep their defaults of 7 and 9.
        EXPECT_EQ(variable.GetValueForList(), "7.00 | 9.00");
        EXPECT_EQ(UserCalls(), testCase.Calls);
        EXPECT_EQ(Journal(), testCase.Journal);
        // Faults are cleared before the word is inspected, so leftover script entries cannot
        // refuse that read or the next case.
        Side->ClearFaults();
        EXPECT_EQ(HexText(Side->ReadArea("I", 0x10, 2)), testCase.Word);
        // Each case gets a fresh scripted user, so expectations and recorded calls do not carry
        // over.
        NewUser();
    }
}

TEST_F(CalibAnalogTest, AFailingPromptLeavesTheModeOff)
{
    TVariable& variable = Prepare();
    TFailingPromptUser user;
    user.ExpectYesNo(true);
    Scheme->SetUserInterface(&user);
    // The inner catch checks the message and then rethrows, so EXPECT_THROW still sees the
    // Exception.
    EXPECT_THROW(
        {
            try {
                ExecuteSpecialFunction(variable, Link, ProgressEvent);
            } catch (const Exception& failure) {
                EXPECT_STREQ(failure.what(), "окно закрыто");
                throw;
            }
        },
        Exception);
    // Mode off still follows the first code although the prompt threw.
    EXPECT_EQ(Journal(), (std::vector<std::string> {CReadWord, CModeOn, CFirstCode, CModeOff}));
    EXPECT_EQ(variable.GetValueForList(), "7.00 | 9.00");
}

TEST_F(CalibAnalogTest, UnusableArgumentsAskNothingAndSendNothing)
{
    // Each section lacks something the procedure needs: five integer arguments, a bit inside a
    // 16-bit word (0-15), or two float elements (Size=8). The procedure returns false before it
    // asks anything or sends any request.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"four integers", "[Variable]\nType=floatarray\nName=К\nMemory=R\nAddr=$60\nSize=8\nOnClick=CalibAnalog\n"
                          "OnClickIntegerArgument=$10\nOnClickIntegerArgument=3\nOnClickIntegerArgument=$20\n"
                          "OnClickIntegerArgument=1000\n"},
        {"bit 16", "[Variable]\nType=floatarray\nName=К\nMemory=R\nAddr=$60\nSize=8\nOnClick=CalibAnalog\n"
                   "OnClickIntegerArgument=$10\nOnClickIntegerArgument=16\nOnClickIntegerArgument=$20\n"
                   "OnClickIntegerArgument=1000\nOnClickIntegerArgument=5000\n"},
        {"one element", "[Variable]\nType=floatarray\nName=К\nMemory=R\nAddr=$60\nSize=4\nOnClick=CalibAnalog\n"
                        "OnClickIntegerArgument=$10\nOnClickIntegerArgument=3\nOnClickIntegerArgument=$20\n"
                        "OnClickIntegerArgument=1000\nOnClickIntegerArgument=5000\n"},
    };
    for (const auto& [name, section] : cases) {
        SCOPED_TRACE(name);
        TVariable& variable = Load(section);
        EXPECT_FALSE(ExecuteSpecialFunction(variable, Link, ProgressEvent));
        EXPECT_TRUE(UserCalls().empty());
        EXPECT_TRUE(Journal().empty());
    }
}

}  // namespace
