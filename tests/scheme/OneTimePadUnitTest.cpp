// Protected schemes: the pad is its own inverse, and a protected text loads as its plain text would.
#include "OneTimePadUnit.h"

#include "ExceptionUnit.h"
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>

namespace {

std::vector<uint8_t> Bytes(const std::string& aText)
{
    return std::vector<uint8_t>(aText.begin(), aText.end());
}

TEST(OneTimePadTest, ThePadTwiceGivesTheInputAndRepeatsEvery32Bytes)
{
    std::vector<uint8_t> input(33);
    // The 33 bytes run 7 through 39, one more than the 32-byte repeat, so byte 32 is masked by key
    // byte 0 again, as the check below it expects.
    std::iota(input.begin(), input.end(), uint8_t{7});
    const std::vector<uint8_t> protectedBytes = ApplyOneTimePad(input, COneTimePadKey);
    ASSERT_EQ(protectedBytes.size(), 33u);
    EXPECT_NE(protectedBytes, input);
    EXPECT_EQ(protectedBytes[0], input[0] ^ COneTimePadKey[0]);
    EXPECT_EQ(protectedBytes[32], input[32] ^ COneTimePadKey[0]);
    // The pad is applied by XOR with the repeating key, so a second pass restores the input
    // exactly.
    EXPECT_EQ(ApplyOneTimePad(protectedBytes, COneTimePadKey), input);
    EXPECT_TRUE(ApplyOneTimePad({}, COneTimePadKey).empty());
}

TEST(OneTimePadTest, AProtectedStreamLosesItsLeadingBlankAndCommentLines)
{
    // A byte-order mark, a comment and a blank line lead here with CR LF ends: the load drops
    // those leading lines and the line ends, but keeps the later "; kept" comment.
    const std::string plain = "\xEF\xBB\xBF; comment\r\n\r\n[TechNumber]\r\nAddr=$10\r\n; kept\r\n";
    const auto iniFile = LoadOneTimePadIniStream(ApplyOneTimePad(Bytes(plain), COneTimePadKey));
    EXPECT_EQ(iniFile->Strings(), (std::vector<std::string>{"[TechNumber]", "Addr=$10", "; kept"}));
    // "$10" is read as hexadecimal, so 16.
    EXPECT_EQ(iniFile->ReadInteger("TechNumber", "Addr", -1), 16);
    EXPECT_TRUE(iniFile->FileName().empty());
}

TEST(OneTimePadTest, AProtectedFileLoadsAndAMissingOneRaisesNamingThePath)
{
    const TTemporaryFolder folder;
    const std::string path = folder.File("scheme.otp");
    const std::vector<uint8_t> protectedBytes = ApplyOneTimePad(Bytes("[A]\nK=Значение\n"), COneTimePadKey);
    // Written in binary so the protected bytes reach the file unchanged.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(protectedBytes.data()),
                                                static_cast<std::streamsize>(protectedBytes.size()));
    EXPECT_EQ(LoadOneTimePadIniFile(path)->ReadString("A", "K", ""), "Значение");

    const std::string missing = folder.File("missing.otp");
    try {
        LoadOneTimePadIniFile(missing);
        ADD_FAILURE() << "a missing file must raise";
    } catch (const Exception& error) {
        // The message must carry both the missing path and the system's error text.
        EXPECT_NE(std::string(error.what()).find(missing), std::string::npos) << error.what();
        EXPECT_NE(std::string(error.what()).find("No such file"), std::string::npos) << error.what();
    }
}

}  // namespace
