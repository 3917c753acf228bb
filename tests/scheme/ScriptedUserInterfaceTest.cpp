// The scripted user the engine's tests talk to: answers in order, logs everything, and fails a
// test on any call it was not told to expect.
#include "ScriptedUserInterface.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace {

TEST(ScriptedUserInterfaceTest, AnswersInOrderAndLogsEveryCall)
{
    TScriptedUserInterface user;
    // Answers are queued in the order they will be used, and each one must meet a call of its own
    // kind.
    user.ExpectYesNo(true);
    user.ExpectValue(4.25f);
    user.ExpectValueCancelled();
    user.ExpectMessage();
    user.ExpectOpen();
    // Calls go through the base interface the engine sees, not the scripted class.
    TSchemeUserInterface& engineSide = user;
    const TOnExchangeProgress progress = user.ProgressRecorder();

    EXPECT_TRUE(engineSide.AskYesNo("Записать?"));
    progress("Запись...");
    float value = 4.0f;
    EXPECT_TRUE(engineSide.EditSingleValue(value, "Введите измеренное значение, мА", 0, 0, 3));
    EXPECT_EQ(value, 4.25f);
    // A cancelled edit returns false and leaves the value as it was.
    EXPECT_FALSE(engineSide.EditSingleValue(value, "U", -1.5f, 2.5f, 4));
    EXPECT_EQ(value, 4.25f);
    engineSide.ShowMessage("Запись успешна");
    engineSide.OpenWithDefaultApplication("/tmp/x.bmp");

    // Each EditSingleValue entry logs the prompt, the bounds, the decimals and the value passed
    // in, before any answer is applied.
    EXPECT_EQ(user.Calls(), (std::vector<std::string>{
                                "AskYesNo: Записать?",
                                "Progress: Запись...",
                                "EditSingleValue: Введите измеренное значение, мА [0, 0] 3 4",
                                "EditSingleValue: U [-1.5, 2.5] 4 4.25",
                                "ShowMessage: Запись успешна",
                                "Open: /tmp/x.bmp",
                            }));
}

TEST(ScriptedUserInterfaceTest, AnUnexpectedCallFailsAndIsRefused)
{
    // An unexpected call is refused with false and records one nonfatal failure naming the call.
    EXPECT_NONFATAL_FAILURE(
        {
            TScriptedUserInterface user;
            EXPECT_FALSE(user.AskYesNo("?"));
        },
        "unexpected user interface call: AskYesNo: ?");
    // The queued message answer does not match EditSingleValue. The later ShowMessage uses it up,
    // so the block has exactly the one failure that EXPECT_NONFATAL_FAILURE expects.
    EXPECT_NONFATAL_FAILURE(
        {
            TScriptedUserInterface user;
            user.ExpectMessage();
            float value = 1;
            EXPECT_FALSE(user.EditSingleValue(value, "p", 0, 0, 1));
            user.ShowMessage("m");
        },
        "unexpected user interface call: EditSingleValue");
}

TEST(ScriptedUserInterfaceTest, AnAnswerLeftUnusedFails)
{
    // The unused answer fails when the object is destroyed at the end of the block.
    EXPECT_NONFATAL_FAILURE(
        {
            TScriptedUserInterface user;
            user.ExpectYesNo(true);
        },
        "never asked for");
}

}  // namespace
