// Screenshot files without a device: display bytes to picture bytes, and saving them.
#include "EnvironmentVariable.h"
#include "TemporaryFolder.h"

#include "ExceptionUnit.h"
#include "QRCMConstantsUnit.h"
#include "SpecialFunctionsLinuxUnit.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

TEST(ScreenshotFileTest, EachDisplayBitIsOnePixelOfItsColumn)
{
    // Column x, row y: bit y mod 8 of byte 8x + y div 8.
    struct TCase {
        size_t Byte;
        uint8_t Value;
        int X;
        int Y;
    };
    for (const TCase& testCase : {TCase {0, 0x01, 0, 0}, TCase {0, 0x80, 0, 7}, TCase {1, 0x01, 0, 8},
                                  TCase {8, 0x01, 1, 0}, TCase {1023, 0x80, 127, 63}}) {
        // 1024 bytes is 128 columns × 64 rows at one bit per pixel.
        std::vector<uint8_t> display(1024, 0);
        display[testCase.Byte] = testCase.Value;
        const auto file = BuildScreenshotWEMO3(display);
        // 66 header bytes plus 128 × 64 pixels at two bytes each: 66 + 16384 = 16450.
        ASSERT_EQ(file.size(), 16450u);
        EXPECT_TRUE(std::equal(C_BMP_TEMPLATE_128x64.begin(), C_BMP_TEMPLATE_128x64.end(), file.begin()));
        // Worked case: byte 1023 = 8 × 127 + 63 div 8, and 0x80 is bit 7 = 63 mod 8, so the last
        // pixel lights. Pixels follow the header two bytes each, row 0 first.
        const size_t pixel = 66 + 2 * (size_t(testCase.Y) * 128 + testCase.X);
        for (size_t i = 66; i < file.size(); ++i)
            EXPECT_EQ(file[i], (i == pixel || i == pixel + 1) ? 0xFF : 0x00) << testCase.Byte << " at " << i;
    }
}

TEST(ScreenshotFileTest, TheLargePictureFollowsItsHeaderUnchanged)
{
    // 768000 bytes is 800 × 480 pixels at two bytes each.
    std::vector<uint8_t> pixels(768000);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(i * 7 + 3);
    const auto file = BuildScreenshotSARD8K2(pixels);
    ASSERT_EQ(file.size(), 768066u);
    // The expected header is the small template with only its size fields rewritten.
    std::vector<uint8_t> header(C_BMP_TEMPLATE_128x64.begin(), C_BMP_TEMPLATE_128x64.end());
    const uint8_t sizes[] = {0x20, 0x03, 0, 0, 0x20, 0xFE, 0xFF, 0xFF};  // 800, -480
    // Width and height start at byte 18, little-endian as BMP stores them. The negative height
    // marks rows stored top down.
    std::copy(std::begin(sizes), std::end(sizes), header.begin() + 18);
    const uint8_t fileSize[] = {0x42, 0xB8, 0x0B, 0x00};  // 768066
    // The total file size starts at byte 2.
    std::copy(std::begin(fileSize), std::end(fileSize), header.begin() + 2);
    EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 66), header);
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), file.begin() + 66));
}

TEST(ScreenshotFileTest, PicturesOfAnotherSizeAreRefused)
{
    // Each size is refused when it is one byte short or one byte over.
    EXPECT_THROW(BuildScreenshotWEMO3(std::vector<uint8_t>(1023)), Exception);
    EXPECT_THROW(BuildScreenshotSARD8K2(std::vector<uint8_t>(768001)), Exception);
}

class ScreenshotSaveTest : public ::testing::Test {
protected:
    // Pointing TMPDIR at the temporary folder is what makes SaveScreenshot write there, so each
    // test sees only its own files.
    void SetUp() override { TemporaryVariable.Set(Folder.Path().string()); }

    std::vector<std::filesystem::path> Files() const
    {
        return {std::filesystem::directory_iterator(Folder.Path()), std::filesystem::directory_iterator()};
    }

    TTemporaryFolder Folder;
    TEnvironmentVariable TemporaryVariable {"TMPDIR"};
};

TEST_F(ScreenshotSaveTest, ANewPrivateFileEachTime)
{
    const std::vector<uint8_t> bytes = {'B', 'M', 1, 2, 3};
    const std::string first = SaveScreenshot(bytes);
    const std::string second = SaveScreenshot(bytes);
    // Two saves of the same bytes get different names.
    EXPECT_NE(first, second);
    for (const auto& path : {first, second}) {
        EXPECT_EQ(std::filesystem::path(path).parent_path(), Folder.Path());
        EXPECT_EQ(std::filesystem::path(path).extension(), ".bmp");
        struct stat status {};
        ASSERT_EQ(::stat(path.c_str(), &status), 0);
        // Only the owner's read and write bits may be set.
        EXPECT_EQ(status.st_mode & 07777, 0600u);
        std::ifstream file(path, std::ios::binary);
        EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()), bytes);
    }
}

// A write the file system refuses (here: past the file-size limit, in a child process) removes
// the file and names it and the reason.
TEST_F(ScreenshotSaveTest, AFailedWriteLeavesNothing)
{
    // The file-size limit and the ignored signal are set only in the child, so the test process
    // keeps its own settings.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // 100 bytes is well under the 1000 bytes the save writes.
        const rlimit limit {100, 100};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // _exit leaves the child without running the exit handlers of the copied test process. The
        // status reports the outcome: 0 for the expected message, 2 for another message, 1 when no
        // exception came.
        try {
            SaveScreenshot(std::vector<uint8_t>(1000, 0));
        } catch (const Exception& error) {
            const std::string text = error.what();
            const bool named = text.rfind("Не удалось сохранить снимок экрана \"" + Folder.Path().string(), 0) == 0 &&
                               text.find(".bmp\": File too large") != std::string::npos;
            ::_exit(named ? 0 : 2);
        }
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child ended by a signal fails this check.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // An empty folder shows that the partly written file was removed.
    EXPECT_TRUE(Files().empty());
}

} // namespace
