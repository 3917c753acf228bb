// Screenshots of a converter under rd6emu (USB): the 128 x 64 display read from area 'y', the
// 800 x 480 picture handed out by area 'z', the files they become.
#include "ProcedureFixture.h"

#include "ExceptionUnit.h"
#include "QRCMConstantsUnit.h"
#include "SeededBytes.h"
#include "SpecialFunctionsLinuxUnit.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

// The whole file as bytes, or empty when it cannot be opened.
std::vector<uint8_t> FileBytes(const std::string& aPath)
{
    std::ifstream file(aPath, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class ScreenshotTest : public TProcedureTest {
protected:
    // A special variable carrying only a name and the keyword.
    TVariable& LoadScreenshot(const std::string& aKeyword)
    {
        return Load("[Variable]\nType=special\nName=Снимок экрана\nOnClick=" + aKeyword + "\n");
    }

    // The one file the procedure made and opened.
    std::string OpenedFile()
    {
        // Expects exactly one user call: "Open: " followed by the path, which substr(6) strips.
        // That file must be the only one in the temporary folder, a .bmp with mode 0600. Returns
        // empty when there is no such call.
        const auto calls = UserCalls();
        EXPECT_EQ(calls.size(), 1u);
        if (calls.empty() || calls.back().rfind("Open: ", 0) != 0)
            return {};
        const std::string path = calls.back().substr(6);
        EXPECT_EQ(TemporaryFiles(), std::vector<std::string> {path});
        EXPECT_EQ(std::filesystem::path(path).extension(), ".bmp");
        struct stat status {};
        EXPECT_EQ(::stat(path.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0600u);
        return path;
    }
};

// 1024 bytes of area y hold 128 x 64 one-bit pixels. Each row zeroes the display, then sets its
// first bytes.
TEST_F(ScreenshotTest, TheSmallDisplayBecomesA16BitPicture)
{
    struct TCase {
        const char* Name;
        std::vector<uint8_t> FirstBytes;
        size_t WhitePixels;
    };
    for (const TCase& testCase : {TCase {"all dark", {}, 0}, TCase {"byte 0 = 01", {0x01}, 1}}) {
        SCOPED_TRACE(testCase.Name);
        Side->WriteArea("y", 0, std::vector<uint8_t>(1024, 0));
        if (!testCase.FirstBytes.empty())
            Side->WriteArea("y", 0, testCase.FirstBytes);
        Side->ClearRequests();
        Progress.clear();
        TVariable& variable = LoadScreenshot("TakeScreenshotWEMO3");
        User().ExpectOpen();
        EXPECT_FALSE(ExecuteSpecialFunction(variable, Link, ProgressEvent));
        const std::string path = OpenedFile();
        const auto file = FileBytes(path);
        // Pixels start at byte 66, two bytes each: 66 + 128 * 64 * 2 = 16450.
        ASSERT_EQ(file.size(), 16450u);
        EXPECT_TRUE(std::equal(C_BMP_TEMPLATE_128x64.begin(), C_BMP_TEMPLATE_128x64.end(), file.begin()));
        // A white pixel is two 0xFF bytes, so one set bit counts 2.
        EXPECT_EQ(size_t(std::count(file.begin() + 66, file.end(), 0xFF)), 2 * testCase.WhitePixels);
        if (testCase.WhitePixels == 1) {
            EXPECT_EQ(file[66] & file[67], 0xFF);  // the top-left pixel
        }
        const auto journal = Journal();
        // 1024 bytes come in 16 reads of 64, the last at 0x3C0 = 960.
        ASSERT_EQ(journal.size(), 16u);
        EXPECT_EQ(journal.front(), "read y:0x0000 64");
        EXPECT_EQ(journal.back(), "read y:0x03C0 64");
        ASSERT_EQ(Progress.size(), 16u);
        EXPECT_EQ(Progress.front(), "Получение снимка экрана (0 %)...");
        // 16 texts step by 1/15 of the way, so the second shows 6.67 % rounded to 7.
        EXPECT_EQ(Progress[1], "Получение снимка экрана (7 %)...");
        EXPECT_EQ(Progress.back(), "Получение снимка экрана (100 %)...");
        // Removed so the next row's OpenedFile finds a single file.
        std::filesystem::remove(path);
        NewUser();
    }
}

TEST_F(ScreenshotTest, AFailedBlockLeavesNoFile)
{
    // The seed fixes the picture that area z hands out.
    Side->LoadScreen(7);
    TVariable& variable = LoadScreenshot("TakeScreenshotSARD8K2");
    RefuseExchange(3);  // the command and block 0, in two reports as the transport sends 80 bytes
    try {
        ExecuteSpecialFunction(variable, Link, ProgressEvent);
        ADD_FAILURE() << "no error";
    } catch (const Exception& failure) {
        EXPECT_STREQ(failure.what(), RSDeviceExchangeError);
    }
    // Every 80-byte block is read from address 0 of z. So the refused fourth exchange, the start
    // of the next block, shows as a second "read z:0x0000 64".
    EXPECT_EQ(Journal(), (std::vector<std::string> {"command 0x79", "read z:0x0000 64", "read z:0x0040 16",
                                                    "read z:0x0000 64"}));
    // No file is left behind and nothing is opened.
    EXPECT_TRUE(TemporaryFiles().empty());
    EXPECT_TRUE(UserCalls().empty());
    Side->ClearFaults();
}

TEST_F(ScreenshotTest, LongTheLargePictureIsTheFrameAsHandedOut)
{
    constexpr uint64_t CSeed = 2024;
    Side->LoadScreen(CSeed);
    TVariable& variable = LoadScreenshot("TakeScreenshotSARD8K2");
    User().ExpectOpen();
    EXPECT_FALSE(ExecuteSpecialFunction(variable, Link, ProgressEvent));
    const auto file = FileBytes(OpenedFile());
    // 800 x 480 pixels at two bytes each make 768000 bytes, the frame this seed produces. The file
    // must be what BuildScreenshotSARD8K2 makes of it.
    const auto frame = rd6emu::SeededBytes(CSeed).Take(768000);
    EXPECT_EQ(file, BuildScreenshotSARD8K2(frame));
    const auto requests = Side->Requests();
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(), [](const auto& r) { return r.Kind == "command"; }), 1);
    EXPECT_EQ(requests.front().Kind, "command");
    // 768000 / 80 = 9600 blocks, each sent as two requests, after one command. Progress comes once
    // per block.
    EXPECT_EQ(requests.size(), 1u + 9600 * 2);  // 80 bytes go as reports of 64 and 16
    ASSERT_EQ(Progress.size(), 9600u);
    EXPECT_EQ(Progress.back(), "Получение снимка экрана (100 %)...");
}

}  // namespace
