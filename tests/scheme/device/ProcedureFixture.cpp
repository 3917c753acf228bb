/*
 * Test fixture that runs special procedures against an emulated converter and records what they
 * do. SetUp makes one throwaway read so the converter's identifying exchange stays out of the
 * journal, points HOME, XDG_CONFIG_HOME and TMPDIR into a fresh folder, and swaps in a scheme
 * clock whose sleeps are only counted; TearDown puts the old clock back. Load attaches the current
 * scripted user, so a replacement user must be attached again.
 */
#include "ProcedureFixture.h"

#include "SchemeTestVariables.h"

#include "BytesRecordHelperUnit.h"
#include "SchemeEnvironmentUnit.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Reads use codes 0x80..0x84 and other kinds 0..4 for R, F, I, P, D in that order, so read code
// 0x82 and write code 2 both give "I"; any other code shows as its own character.
std::string AreaName(const TDeviceRequest& aRequest)
{
    constexpr const char* CNamedAreas = "RFIPD";
    const bool read = aRequest.Kind == "read";
    const int first = read ? 0x80 : 0;
    if (aRequest.Code >= first && aRequest.Code < first + 5)
        return std::string(1, CNamedAreas[aRequest.Code - first]);
    return std::string(1, static_cast<char>(aRequest.Code));
}

// Commands show only their code, reads end with the byte count and every other kind with its data
// bytes; the chosen form depends on Kind alone.
std::string RequestText(const TDeviceRequest& aRequest)
{
    char text[64];
    if (aRequest.Kind == "command") {
        std::snprintf(text, sizeof text, "command 0x%02X", aRequest.Code);
        return text;
    }
    std::snprintf(text, sizeof text, "%s %s:0x%04X", aRequest.Kind.c_str(), AreaName(aRequest).c_str(),
                  aRequest.Address);
    if (aRequest.Kind == "read")
        return std::string(text) + " " + std::to_string(aRequest.Count);
    return std::string(text) + " " + HexText(aRequest.Data);
}

} // namespace

std::vector<uint8_t> FloatBytes(float aValue)
{
    std::vector<uint8_t> bytes(4);
    std::memcpy(bytes.data(), &aValue, 4);
    return bytes;
}

std::string HexText(const std::vector<uint8_t>& aBytes)
{
    return TBytesRecordHelper::ToHexString(aBytes, " ");
}

void TProcedureTest::SetUp()
{
    Side = MakeDeviceSide();
    Link = Side->Link();
    // The first exchange of a USB converter identifies it; keep that out of the journal.
    std::vector<uint8_t> byte(1);
    // A fatal failure here skips the test body, so no test runs against a link that does not
    // answer.
    ASSERT_TRUE(ReadDeviceMemory(Link, 'R', 0, byte, 64));
    // Without this, the identifying read would head every Journal.
    Side->ClearRequests();

    const std::string root = Folder.Path().string();
    std::filesystem::create_directories(root + "/home");
    std::filesystem::create_directories(root + "/tmp");
    HomeVariable.Set(root + "/home");
    ConfigVariable.Set(root + "/config");
    TemporaryFolderPath = root + "/tmp";
    TemporaryVariable.Set(TemporaryFolderPath);
    SetProgramPath("/usr/bin/RD6L");

    // Now is fixed and every sleep must last 100 ms. Sleeps only counts them, so a procedure's
    // waits cost no real time.
    FOldClock = SetSchemeClock({.Now = [] { return 46000.5; }, .Sleep = [this](std::chrono::milliseconds aSpan) {
                                    EXPECT_EQ(aSpan.count(), 100);
                                    ++Sleeps;
                                }});
    // OnProgress runs before the text is recorded, so a test can change device memory at a chosen
    // stage.
    ProgressEvent = [this](const std::string& aText) {
        if (OnProgress)
            OnProgress(aText);
        Progress.push_back(aText);
    };
}

void TProcedureTest::TearDown()
{
    SetSchemeClock(FOldClock);
}

// The dynamic_cast throws std::bad_cast if the tech number is not a test string variable. at
// throws std::out_of_range when the scheme has no variables.
TVariable& TProcedureTest::Load(const std::string& aVariableSection)
{
    Scheme = LoadProcedureTestScheme("[TechNumber]\nName=Технологический номер\nMemory=R\nAddr=$10\nSize=8\n" +
                                     aVariableSection);
    dynamic_cast<TTestStringVariable&>(*Scheme->FTechNumber).FValue = CTestTechNumber;
    Scheme->SetUserInterface(FUser.get());
    return *Scheme->FVariables.at(0);
}

// Only adjacent equal requests are folded, so a request repeated after another one appears again.
// Without any, the first request would be compared with a default-built one.
std::vector<std::string> TProcedureTest::Journal()
{
    std::vector<std::string> lines;
    TDeviceRequest last;
    bool any = false;
    for (const auto& request : Side->Requests()) {
        if (any && request == last)
            continue;
        lines.push_back(RequestText(request));
        last = request;
        any = true;
    }
    return lines;
}

// With aGoodBefore 2, the script is "good,good," followed by the refusal, so the third exchange
// fails. With 0, the very first one fails.
void TProcedureTest::RefuseExchange(int aGoodBefore)
{
    std::string script;
    for (int i = 0; i < aGoodBefore; ++i)
        script += "good,";
    Side->Script(script + Side->Refusal());
}

void TProcedureTest::WriteFloat(const std::string& aArea, uint32_t aAddress, float aValue)
{
    Side->WriteArea(aArea, aAddress, FloatBytes(aValue));
}

float TProcedureTest::ReadFloat(const std::string& aArea, uint32_t aAddress)
{
    const auto bytes = Side->ReadArea(aArea, aAddress, 4);
    float value = 0;
    std::memcpy(&value, bytes.data(), 4);
    return value;
}

// Replacing FUser destroys the old user, so a loaded scheme is handed the new one at once.
void TProcedureTest::NewUser()
{
    FUser = std::make_unique<TScriptedUserInterface>();
    if (Scheme)
        Scheme->SetUserInterface(FUser.get());
}

std::vector<std::string> TProcedureTest::UserCalls() const
{
    return FUser->Calls();
}

std::string TProcedureTest::ReportText() const
{
    std::ifstream file(Scheme->GetReportFile());
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Entries come in unspecified directory order.
std::vector<std::string> TProcedureTest::TemporaryFiles() const
{
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(TemporaryFolderPath))
        files.push_back(entry.path().string());
    return files;
}
