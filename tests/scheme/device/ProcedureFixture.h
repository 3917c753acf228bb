#pragma once
// A special procedure against an emulated converter: a scheme of the procedure stand-ins with
// the tech number 12345678, the scripted user, HOME and TMPDIR in a fresh folder, and a clock
// whose sleeps are only counted.
#include "DeviceSide.h"
#include "EnvironmentVariable.h"
#include "ScriptedUserInterface.h"
#include "TemporaryFolder.h"

#include "CMSchemeUnit.h"
#include "SchemeClockUnit.h"
#include "VariableUnit.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class TProcedureTest : public ::testing::Test {
public:  // the case tables arrange through it
    void SetUp() override;
    void TearDown() override;

    // The scheme holding one [Variable] section; returns that variable.
    TVariable& Load(const std::string& aVariableSection);
    // What the converter saw, a transport's retries of one request folded: "read I:0x0010 2",
    // "write I:0x0010 09 80", "command 0x42".
    std::vector<std::string> Journal();
    // The exchange after aGoodBefore good ones is refused.
    void RefuseExchange(int aGoodBefore);
    void WriteFloat(const std::string& aArea, uint32_t aAddress, float aValue);
    float ReadFloat(const std::string& aArea, uint32_t aAddress);
    // The user's calls without the progress texts.
    std::vector<std::string> UserCalls() const;
    std::string ReportText() const;
    // The files in the temporary folder procedures use.
    std::vector<std::string> TemporaryFiles() const;

    std::unique_ptr<TDeviceSide> Side;
    TExchangeInterface Link;
    TTemporaryFolder Folder;
    std::string TemporaryFolderPath;
    TEnvironmentVariable HomeVariable {"HOME"};
    TEnvironmentVariable ConfigVariable {"XDG_CONFIG_HOME"};
    TEnvironmentVariable TemporaryVariable {"TMPDIR"};
    // The scripted user of the scheme; NewUser checks the last one's script used up and starts
    // another, for the next row of a table.
    TScriptedUserInterface& User() { return *FUser; }
    void NewUser();
    std::unique_ptr<TCMScheme> Scheme;
    int Sleeps = 0;
    std::vector<std::string> Progress;
    // Called with each progress text before it is recorded.
    std::function<void(const std::string&)> OnProgress;
    TOnExchangeProgress ProgressEvent;

private:
    TSchemeClock FOldClock;
    std::unique_ptr<TScriptedUserInterface> FUser = std::make_unique<TScriptedUserInterface>();
};

// Little-endian bytes of a 32-bit float.
std::vector<uint8_t> FloatBytes(float aValue);
// "AB CD" of bytes.
std::string HexText(const std::vector<uint8_t>& aBytes);

inline constexpr const char* CTestTechNumber = "12345678";
