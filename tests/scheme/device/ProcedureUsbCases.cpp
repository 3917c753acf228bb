// The heater, reference-voltage, division and voltage-shift procedures, the command byte and
// the keyword dispatcher against a converter under rd6emu (USB).
#include "ProcedureFixture.h"

#include "ExceptionUnit.h"
#include "SpecialFunctionsLinuxUnit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <tuple>

namespace {

// Returns the text of an Exception, or an empty string when the action does not throw. Other
// exception types pass through.
std::string ErrorOf(const std::function<void()>& aAction)
{
    try {
        aAction();
    } catch (const Exception& failure) {
        return failure.what();
    }
    return {};
}

// Same form as the scripted user's call records.
std::string Asked(const std::string& aText)
{
    return "AskYesNo: " + aText;
}

std::string Shown(const std::string& aText)
{
    return "ShowMessage: " + aText;
}

// ---- Heater ------------------------------------------------------------------------------------

// Word I:$10 with bits A 0 and B 1 (and bit 8 of something else), temperature R:$30, heating R:$34.
const std::string CHeaterVariable = "[Variable]\nType=float\nName=Подогрев\nMemory=R\nAddr=$70\nSize=4\n"
                                    "Default=5\nDecimal=3\nOnClick=CalibHeater\nOnClickIntegerArgument=$10\n"
                                    "OnClickIntegerArgument=0\nOnClickIntegerArgument=1\n"
                                    "OnClickIntegerArgument=$30\nOnClickIntegerArgument=$34\n";

// Prepare sets word I:$10 to 03 01 (bits 0 and 1 of the first byte, plus bit 8), temperature 20
// and heating 50. It then loads the heater variable with default 5.
class CalibHeaterTest : public TProcedureTest {
protected:
    TVariable& Prepare(float aSecondHeating)
    {
        Side->WriteArea("I", 0x10, {0x03, 0x01});
        WriteFloat("R", 0x30, 20.0f);
        WriteFloat("R", 0x34, 50.0f);
        // The device's heating reading changes once the heater is on.
        OnProgress = [this, aSecondHeating](const std::string& aText) {
            // The first text of the heating-on phase comes after the heater is switched on and
            // before heating is read again, so that second read sees aSecondHeating.
            if (aText == "Включение нагрева (0 %)...")
                WriteFloat("R", 0x34, aSecondHeating);
        };
        return Load(CHeaterVariable);
    }
};

// The same heating of 50 before and after gives a correction under 0.01. The word is read as 03
// 01, written 00 01 (both bits cleared, bit 8 kept), then 02 01 with the heater on, and ends at 01
// 01.
TEST_F(CalibHeaterTest, EqualHeatingBeforeAndAfterGivesNoCorrection)
{
    TVariable& variable = Prepare(50.0f);
    User().ExpectYesNo(true);
    EXPECT_TRUE(ExecuteSpecialFunction(variable, Link, ProgressEvent));
    EXPECT_LT(std::fabs(variable.AsSingle()), 0.01f);
    EXPECT_EQ(UserCalls(), (std::vector<std::string> {Asked(RSCalibHeaterPrompt)}));
    EXPECT_EQ(Journal(), (std::vector<std::string> {"read I:0x0010 2", "write I:0x0010 00 01", "read R:0x0030 4",
                                                    "read R:0x0034 4", "write I:0x0010 02 01", "read R:0x0034 4",
                                                    "write I:0x0010 01 01"}));
    // Each phase reports 0..100 % over 1301 steps with one 100 ms sleep per step. Index 650 of
    // 1300 is 50 %, and index 1301 starts the second phase.
    EXPECT_EQ(Sleeps, 2 * 1301);
    ASSERT_EQ(Progress.size(), 2u * 1301);
    EXPECT_EQ(Progress[0], "Выключение нагрева (0 %)...");
    EXPECT_EQ(Progress[650], "Выключение нагрева (50 %)...");
    EXPECT_EQ(Progress[1300], "Выключение нагрева (100 %)...");
    EXPECT_EQ(Progress[1301], "Включение нагрева (0 %)...");
    EXPECT_EQ(Progress.back(), "Включение нагрева (100 %)...");
}

// GoodBefore counts the exchanges that pass: 2 lets the word read and the clearing write through,
// so the temperature read is refused. In every row a last write puts back 03 01 as first read, and
// the variable keeps its default 5.
TEST_F(CalibHeaterTest, AFailureAfterTheFirstWriteRestoresTheWordAsRead)
{
    struct TCase {
        const char* Name;
        int GoodBefore;
        std::vector<std::string> Journal;
    };
    const std::vector<TCase> cases = {
        {"refused temperature read", 2, {"read I:0x0010 2", "write I:0x0010 00 01", "read R:0x0030 4",
                                         "write I:0x0010 03 01"}},
        {"refused heater on", 4, {"read I:0x0010 2", "write I:0x0010 00 01", "read R:0x0030 4", "read R:0x0034 4",
                                  "write I:0x0010 02 01", "write I:0x0010 03 01"}},
        {"refused second heating read", 5,
         {"read I:0x0010 2", "write I:0x0010 00 01", "read R:0x0030 4", "read R:0x0034 4", "write I:0x0010 02 01",
          "read R:0x0034 4", "write I:0x0010 03 01"}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.Name);
        TVariable& variable = Prepare(50.0f);
        // Drops the previous row's traffic, since Journal reads every recorded request.
        Side->ClearRequests();
        User().ExpectYesNo(true);
        RefuseExchange(testCase.GoodBefore);
        // The refused request itself still shows in the journal; only its retries are folded.
        EXPECT_EQ(ErrorOf([&] { ExecuteSpecialFunction(variable, Link, ProgressEvent); }), RSDeviceExchangeError);
        EXPECT_EQ(variable.AsSingle(), 5.0f);
        EXPECT_EQ(Journal(), testCase.Journal);
        // Faults are cleared first so this check read is answered.
        Side->ClearFaults();
        EXPECT_EQ(HexText(Side->ReadArea("I", 0x10, 2)), "03 01");
        // A fresh scripted user for the next row, attached to the scheme just loaded.
        NewUser();
    }
}

// ---- Reference voltage ---------------------------------------------------------------------------

const std::string CUrefVariable = "[Variable]\nType=float\nName=Коэффициент опорного\nMemory=R\nAddr=$40\nSize=4\n"
                                  "Default=3\nDecimal=7\nOnClick=CalibUrefHUGR4B\n";
// 1.2 and 1.235 as 32-bit floats give 1.02916658 (the exact quotient, 1.0291667, is not a float).
const std::string CUrefQuestion = "AskYesNo: Записать получившееся значение 1.0291666 в прибор?";

// P:8 holds the measured voltage 1.2 and R:$40 the stored coefficient 1.0, as the read-failure
// rows name them.
class CalibUrefTest : public TProcedureTest {
protected:
    TVariable& Prepare(const std::string& aSection = CUrefVariable)
    {
        WriteFloat("P", 8, 1.2f);
        WriteFloat("R", 0x40, 1.0f);
        return Load(aSection);
    }

    // The calls every run makes up to the value entry, plus aLast when it is not empty.
    std::vector<std::string> CallsUpTo(const std::string& aLast)
    {
        std::vector<std::string> calls = {Asked(RSCalibUrefHUGR4BPrompt), Shown(RSPlugInMeasuringDeviceHint),
                                          std::string("EditSingleValue: ") + RSEnterMeasuredUValue + " [0, 0] 4 1.235"};
        if (!aLast.empty())
            calls.push_back(aLast);
        return calls;
    }
};

// After yes, the written bytes are exactly those of 1.0291666f. The report line gives name, area,
// address, size, value, bytes and OK. Measuring reports 0..100 % with 101 sleeps.
TEST_F(CalibUrefTest, TheCorrectedCoefficientIsOfferedAndWritten)
{
    TVariable& variable = Prepare();
    User().ExpectYesNo(true);
    User().ExpectMessage();
    User().ExpectValue(1.235f);
    User().ExpectYesNo(true);
    User().ExpectMessage();
    EXPECT_TRUE(ExecuteSpecialFunction(variable, Link, ProgressEvent));
    auto calls = CallsUpTo(CUrefQuestion);
    calls.push_back(Shown(RSWriteSuccessful));
    EXPECT_EQ(UserCalls(), calls);
    const std::string bytes = HexText(FloatBytes(1.0291666f));
    EXPECT_EQ(Journal(), (std::vector<std::string> {"read P:0x0008 4", "read R:0x0040 4", "write R:0x0040 " + bytes}));
    EXPECT_EQ(ReadFloat("R", 0x40), 1.0291666f);
    EXPECT_EQ(ReportText(), "Коэффициент опорного @ R:0x40 (4) = 1.0291666 {" + bytes + "} -> OK\n");
    EXPECT_EQ(Sleeps, 101);
    EXPECT_EQ(Progress.front(), "Измерение напряжения (0 %)...");
    EXPECT_EQ(Progress.back(), "Измерение напряжения (100 %)...");
}

// Declining the write keeps the new value in the variable. The device keeps 1.0 and no write is
// sent.
TEST_F(CalibUrefTest, NoAtTheWriteKeepsTheNewValueAndTheDevice)
{
    TVariable& variable = Prepare();
    User().ExpectYesNo(true);
    User().ExpectMessage();
    User().ExpectValue(1.235f);
    User().ExpectYesNo(false);
    EXPECT_TRUE(ExecuteSpecialFunction(variable, Link, ProgressEvent));
    EXPECT_EQ(variable.GetValueForList(), "1.0291666");
    EXPECT_EQ(UserCalls(), CallsUpTo(CUrefQuestion));
    EXPECT_EQ(Journal(), (std::vector<std::string> {"read P:0x0008 4", "read R:0x0040 4"}));
    EXPECT_EQ(ReadFloat("R", 0x40), 1.0f);
}

// RefuseExchange(2) passes both reads and refuses the write. The report keeps its old text, then a
// blank line, then the entry marked as an error, and the device keeps 1.0.
TEST_F(CalibUrefTest, ARefusedWriteIsLoggedAsAnErrorAfterTheOldReport)
{
    TVariable& variable = Prepare();
    // The old text has no trailing newline, yet the new entry still follows a blank line.
    std::ofstream(Scheme->GetReportFile()) << "старый блок";
    User().ExpectYesNo(true);
    User().ExpectMessage();
    User().ExpectValue(1.235f);
    User().ExpectYesNo(true);
    RefuseExchange(2);
    EXPECT_EQ(ErrorOf([&] { ExecuteSpecialFunction(variable, Link, ProgressEvent); }), RSDeviceExchangeError);
    const std::string bytes = HexText(FloatBytes(1.0291666f));
    EXPECT_EQ(ReportText(), "старый блок\n\nКоэффициент опорного @ R:0x40 (4) = 1.0291666 {" + bytes + "} -> ошибка!\n");
    EXPECT_EQ(ReadFloat("R", 0x40), 1.0f);
}

// A refused read names its area pair and address. With 0 good exchanges the P read fails before
// the value is asked, so no value is queued. With 1, the user enters 1.235 and then the R read
// fails. Either way the variable keeps its default 3.
TEST_F(CalibUrefTest, FailedReadsNameTheirPlace)
{
    const std::vector<std::tuple<const char*, int, std::string, std::vector<std::string>>> cases = {
        {"measured voltage", 0, "Ошибка связи с прибором (RP @ 0x0008)", {"read P:0x0008 4"}},
        {"stored coefficient", 1, "Ошибка связи с прибором (RR @ 0x0040)", {"read P:0x0008 4", "read R:0x0040 4"}},
    };
    for (const auto& [name, goodBefore, error, journal] : cases) {
        SCOPED_TRACE(name);
        TVariable& variable = Prepare();
        Side->ClearRequests();
        User().ExpectYesNo(true);
        User().ExpectMessage();
        if (goodBefore > 0)
            User().ExpectValue(1.235f);
        RefuseExchange(goodBefore);
        EXPECT_EQ(ErrorOf([&] { ExecuteSpecialFunction(variable, Link, ProgressEvent); }), error);
        EXPECT_EQ(Journal(), journal);
        EXPECT_EQ(variable.AsSingle(), 3.0f);
        Side->ClearFaults();
        NewUser();
    }
}

// ProtectedAddr in place of Addr, or Size 8, makes the procedure return false before its first
// question.
TEST_F(CalibUrefTest, AVariableThatIsNotOneAddressedFloatAsksNothing)
{
    for (const std::string& section :
         {std::string("[Variable]\nType=float\nName=К\nMemory=R\nProtectedAddr=$40\nSize=4\nOnClick=CalibUrefHUGR4B\n"),
          std::string("[Variable]\nType=float\nName=К\nMemory=R\nAddr=$40\nSize=8\nOnClick=CalibUrefHUGR4B\n")}) {
        SCOPED_TRACE(section);
        TVariable& variable = Prepare(section);
        Side->ClearRequests();
        EXPECT_FALSE(ExecuteSpecialFunction(variable, Link, ProgressEvent));
        EXPECT_TRUE(UserCalls().empty());
        EXPECT_TRUE(Journal().empty());
    }
}

// ---- Division ------------------------------------------------------------------------------------

std::string DivisionVariable(const std::string& aArguments)
{
    // Arguments are appended after OnClick, so each row can supply any set of them.
    return "[Variable]\nType=float\nName=Отношение\nMemory=R\nAddr=$58\nSize=4\nDefault=3\nDecimal=2\n"
           "OnClick=DividePromptByRead\n" +
           aArguments;
}

// Address $50, float 10, area R and the prompt text.
const std::string CDivisionArguments = "OnClickIntegerArgument=$50\nOnClickFloatArgument=10\n"
                                       "OnClickStringArgument=R\nOnClickStringArgument=Введите значение\n";

// 4.0 is read from R:$50 and 10 is entered, so 10 / 4 = 2.5 is offered as 2.50 (Decimal=2). It is
// written to R:$58, the variable's own address.
TEST_F(TProcedureTest, DividePromptByReadDividesTheEntryByTheReading)
{
    WriteFloat("R", 0x50, 4.0f);
    TVariable& variable = Load(DivisionVariable(CDivisionArguments));
    User().ExpectValue(10.0f);
    User().ExpectYesNo(true);
    User().ExpectMessage();
    EXPECT_TRUE(ExecuteSpecialFunction(variable, Link, ProgressEvent));
    EXPECT_EQ(UserCalls(), (std::vector<std::string> {"EditSingleValue: Введите значение [-3.40282e+38, 3.40282e+38] 3 10",
                                                      Asked("Записать получившееся значение 2.50 в прибор?"),
                                                      Shown(RSWriteSuccessful)}));
    EXPECT_EQ(Journal(), (std::vector<std::string> {"read R:0x0050 4", "write R:0x0058 " + HexText(FloatBytes(2.5f))}));
}

// Each row breaks one condition: an extra integer, no float, a missing text, an empty area, or
// Size 8 with otherwise valid arguments. All return false with no question and no traffic.
TEST_F(TProcedureTest, DividePromptByReadRefusesArgumentsItCannotUse)
{
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"two integers", "OnClickIntegerArgument=$50\n" + CDivisionArguments},
        {"no float", "OnClickIntegerArgument=$50\nOnClickStringArgument=R\nOnClickStringArgument=Введите\n"},
        {"one text", "OnClickIntegerArgument=$50\nOnClickFloatArgument=10\nOnClickStringArgument=R\n"},
        {"empty area", "OnClickIntegerArgument=$50\nOnClickFloatArgument=10\nOnClickStringArgument=\n"
                       "OnClickStringArgument=Введите\n"},
        {"size 8", CDivisionArguments},
    };
    for (const auto& [name, arguments] : cases) {
        SCOPED_TRACE(name);
        std::string section = DivisionVariable(arguments);
        // 6 is the length of "Size=4".
        if (std::string(name) == "size 8")
            section.replace(section.find("Size=4"), 6, "Size=8");
        TVariable& variable = Load(section);
        EXPECT_FALSE(ExecuteSpecialFunction(variable, Link, ProgressEvent));
        EXPECT_TRUE(UserCalls().empty());
        EXPECT_TRUE(Journal().empty());
    }
}

// The old report must be readable before anything is written, so a write is never left out
// of the log.
TEST_F(TProcedureTest, AnUnreadableReportStopsTheWriteBeforeAnyTraffic)
{
    WriteFloat("R", 0x50, 4.0f);
    TVariable& variable = Load(DivisionVariable(CDivisionArguments));
    std::filesystem::create_directories(Scheme->GetReportFile());  // a folder where the file should be
    Side->ClearRequests();
    User().ExpectValue(10.0f);
    User().ExpectYesNo(true);
    // Any error text will do. The R:$50 read has happened, but no write reaches R:$58, which still
    // reads 0.
    EXPECT_NE(ErrorOf([&] { ExecuteSpecialFunction(variable, Link, ProgressEvent); }), "");
    EXPECT_EQ(Journal(), (std::vector<std::string> {"read R:0x0050 4"}));
    EXPECT_EQ(ReadFloat("R", 0x58), 0.0f);
}

// A zero reading throws RSDivisionByZero after the entry and before the write question, so no
// YesNo is queued and the variable keeps 3.
TEST_F(TProcedureTest, DividePromptByReadOfAZeroReadingStoresNothing)
{
    WriteFloat("R", 0x50, 0.0f);
    TVariable& variable = Load(DivisionVariable(CDivisionArguments));
    User().ExpectValue(10.0f);
    EXPECT_EQ(ErrorOf([&] { ExecuteSpecialFunction(variable, Link, ProgressEvent); }), RSDivisionByZero);
    EXPECT_EQ(variable.AsSingle(), 3.0f);
    EXPECT_EQ(Journal(), (std::vector<std::string> {"read R:0x0050 4"}));
}

// ---- Voltage shift -------------------------------------------------------------------------------

const std::string CShiftVariable = "[Variable]\nType=float\nName=V shift\nMemory=R\nAddr=$74\nSize=4\nDefault=-1\n"
                                   "Decimal=3\nOnClick=CalibVShiftQMT62\n";

// Word I:$1800 starts at 81 00. The procedure sets 04 in its second byte for the mode, reads the
// shift 0.25 from R:4, then writes 81 00 back. Its 101 sleeps carry progress from 0 to 100 %.
TEST_F(TProcedureTest, CalibVShiftReadsTheShiftWithItsModeOnAndClearsIt)
{
    Side->WriteArea("I", 0x1800, {0x81, 0x00});
    WriteFloat("R", 4, 0.25f);
    TVariable& variable = Load(CShiftVariable);
    User().ExpectYesNo(true);
    User().ExpectMessage();
    EXPECT_TRUE(ExecuteSpecialFunction(variable, Link, ProgressEvent));
    EXPECT_EQ(variable.AsSingle(), 0.25f);
    EXPECT_EQ(UserCalls(), (std::vector<std::string> {Asked(RSCalibVShiftQMT62Prompt), Shown(RSShortTheContactsHind)}));
    EXPECT_EQ(Journal(), (std::vector<std::string> {"read I:0x1800 2", "write I:0x1800 81 04", "read R:0x0004 4",
                                                    "write I:0x1800 81 00"}));
    EXPECT_EQ(Sleeps, 101);
    EXPECT_EQ(Progress.back(), "Калибровка (100 %)...");
}

// With 2 good exchanges the shift read is refused. The mode is still cleared by writing 81 00, and
// the variable keeps -1.
TEST_F(TProcedureTest, CalibVShiftClearsItsModeAfterARefusedRead)
{
    Side->WriteArea("I", 0x1800, {0x81, 0x00});
    TVariable& variable = Load(CShiftVariable);
    User().ExpectYesNo(true);
    User().ExpectMessage();
    RefuseExchange(2);
    EXPECT_EQ(ErrorOf([&] { ExecuteSpecialFunction(variable, Link, ProgressEvent); }), RSDeviceExchangeError);
    EXPECT_EQ(variable.AsSingle(), -1.0f);
    EXPECT_EQ(Journal(), (std::vector<std::string> {"read I:0x1800 2", "write I:0x1800 81 04", "read R:0x0004 4",
                                                    "write I:0x1800 81 00"}));
    Side->ClearFaults();
    EXPECT_EQ(HexText(Side->ReadArea("I", 0x1800, 2)), "81 00");
}

// ---- First question, command byte, dispatcher -----------------------------------------------------

TEST_F(TProcedureTest, NoAtTheFirstQuestionSendsNothing)
{
    // Each procedure's first question is answered no. The call must return false after only that
    // question, with the value unchanged, no traffic and no sleeps.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {CHeaterVariable, RSCalibHeaterPrompt},
        {CUrefVariable, RSCalibUrefHUGR4BPrompt},
        {CShiftVariable, RSCalibVShiftQMT62Prompt},
    };
    for (const auto& [section, question] : cases) {
        SCOPED_TRACE(question);
        TVariable& variable = Load(section);
        const std::string before = variable.GetValueForList();
        User().ExpectYesNo(false);
        EXPECT_FALSE(ExecuteSpecialFunction(variable, Link, ProgressEvent));
        EXPECT_EQ(UserCalls(), (std::vector<std::string> {Asked(question)}));
        EXPECT_EQ(variable.GetValueForList(), before);
        EXPECT_TRUE(Journal().empty());
        EXPECT_EQ(Sleeps, 0);
        NewUser();
    }
}

// Type special with CommandByte=$56, which is sent as "command 0x56".
const std::string CCommandVariable = "[Variable]\nType=special\nName=Сброс\nOnClick=CommandByte\nCommandByte=$56\n";

TEST_F(TProcedureTest, TheCommandByteIsSentAndReportsNothing)
{
    TVariable& variable = Load(CCommandVariable);
    // Sending the byte does not count as a change.
    EXPECT_FALSE(ExecuteSpecialFunction(variable, Link, ProgressEvent));
    EXPECT_EQ(Journal(), (std::vector<std::string> {"command 0x56"}));
    EXPECT_TRUE(UserCalls().empty());
}

// The grid does nothing more after the command byte, answered or not: no message, no error.
TEST_F(TProcedureTest, AnUnansweredCommandByteShowsNothing)
{
    TVariable& variable = Load(CCommandVariable);
    // Silence makes the converter stop answering. The result must still be false, with no error
    // and no message.
    Side->Silence();
    // Starts true so EXPECT_FALSE proves the call returned and assigned.
    bool changed = true;
    EXPECT_NO_THROW(changed = ExecuteSpecialFunction(variable, Link, ProgressEvent));
    EXPECT_FALSE(changed);
    EXPECT_TRUE(UserCalls().empty());
    Side->ClearFaults();
}

// A keyword runs only on the type it needs; the procedure's first question shows that it ran.
TEST_F(TProcedureTest, KeywordsRunOnTheirTypesOnly)
{
    // Question is the expected first question, empty when the keyword must not run.
    struct TCase {
        std::string Type;
        std::string Keyword;
        std::string Question;  // empty: nothing runs
    };
    const std::string anyFloat = "Memory=R\nAddr=$40\nSize=4\n";
    // Keywords match regardless of case. CalibAnalog needs floatarray and the others need float.
    // CommandByte, an unknown name and an empty OnClick run nothing here.
    const std::vector<TCase> cases = {
        {"float", "CALIBHEATER", RSCalibHeaterPrompt},
        {"floatarray", "CalibHeater", ""},
        {"float", "caliburefhugr4b", RSCalibUrefHUGR4BPrompt},
        {"raw", "CalibUrefHUGR4B", ""},
        {"float", "CalibVShiftQMT62", RSCalibVShiftQMT62Prompt},
        {"floatarray", "CalibVShiftQMT62", ""},
        {"floatarray", "CalibAnalog", RSCalibAnalogPrompt},
        {"float", "CalibAnalog", ""},
        {"float", "CommandByte", ""},
        {"float", "Unknown", ""},
        {"float", "", ""},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.Type + " " + testCase.Keyword);
        std::string section = "[Variable]\nType=" + testCase.Type + "\nName=П\n" + anyFloat +
                              "OnClick=" + testCase.Keyword + "\n";
        // The heater's five arguments go on every row so CalibHeater has what it needs on its own
        // type.
        for (const char* argument : {"$10", "0", "1", "$30", "$34"})
            section += std::string("OnClickIntegerArgument=") + argument + "\n";
        // floatarray rows get Size 8.
        if (testCase.Type == "floatarray")
            section.replace(section.find("Size=4"), 6, "Size=8");
        TVariable& variable = Load(section);
        // No is queued only where a question is expected, so the scripted user gets no call it did
        // not expect.
        if (!testCase.Question.empty())
            User().ExpectYesNo(false);
        // Either nothing ran or the answer was no, so the call returns false and nothing is sent.
        EXPECT_FALSE(ExecuteSpecialFunction(variable, Link, ProgressEvent));
        EXPECT_EQ(UserCalls(), testCase.Question.empty() ? std::vector<std::string> {}
                                                         : std::vector<std::string> {Asked(testCase.Question)});
        EXPECT_TRUE(Journal().empty());
        NewUser();
    }
}

}  // namespace
