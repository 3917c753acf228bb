// Calibration and images entries of a scheme: what an unprotected scheme reads from [Calib]
// and [Images], where calibration files are looked for, the command line handed to a
// calibration program, their conditions; and calibration points in INI files under each locale.
#include "EnvironmentVariable.h"
#include "LocaleTestSupport.h"
#include "SchemeTestVariables.h"
#include "TemporaryFolder.h"

#include "CMSchemeUnit.h"
#include "CalibEntriesUnit.h"
#include "ExceptionUnit.h"
#include "IniFilesUnit.h"
#include "PlainMemIniFiles.h"
#include "QRCMConstantsUnit.h"
#include "SchemeEnvironmentUnit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Every scheme built by the fixture starts with this tech-number variable, and Scheme() sets its
// value to "12345678", the number that calibration files are looked up by in these tests.
const std::string CTechNumberSection = "[TechNumber]\nName=Технологический номер\nMemory=R\nAddr=$10\nSize=8\n";
// Condition tests rely on these defaults. Режим starts as A, so a condition "[Режим]=(B)" fails.
// Канал starts as 1, so "[Канал]=(1)" passes.
const std::string CModeVariable = "[Variable]\nType=string\nName=Режим\nMemory=R\nAddr=$20\nSize=4\nDefault=A\n"
                                  "[Variable]\nType=string\nName=Канал\nMemory=R\nAddr=$30\nSize=4\nDefault=1\n";

// The scheme, calib and exchange paths are each wrapped in double quotes, and the tech number goes
// bare. Each extra argument follows as its own -argument in quotes. Quotes inside an argument are
// kept as they are, so b "c" becomes "b "c"".
TEST(CalibCommandLineTest, PartsInQuotesTheTechNumberBareArgumentsAfter)
{
    // An empty argument list leaves nothing after the -exchange part.
    EXPECT_EQ(TCalib::BuildCommandLine("/s/a b.ini", "/c/1.cal", "12345678", "/tmp/x.ini", {}),
              "-scheme \"/s/a b.ini\" -calib \"/c/1.cal\" -tn 12345678 -exchange \"/tmp/x.ini\"");
    // An empty calib path still gets its pair of quotes.
    EXPECT_EQ(TCalib::BuildCommandLine("s", "", "1", "e", {"a", "b \"c\""}),
              "-scheme \"s\" -calib \"\" -tn 1 -exchange \"e\" -argument \"a\" -argument \"b \"c\"\"");
}

// Each test gets a fresh temporary root. HOME points to root/home and XDG_CONFIG_HOME to
// root/config, so any default folder the code creates lands inside the temporary root.
class CalibEntriesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Root = Folder.Path().string();
        fs::create_directories(Root + "/home");
        HomeVariable.Set(Root + "/home");
        ConfigVariable.Set(Root + "/config");
        // The default calibrations folder expected below, HOME/RD6L/, carries the name of this
        // program path.
        SetProgramPath("/usr/bin/RD6L");
    }

    // Prepends the tech number and the two condition variables to aSections. When aProtected is
    // true the scheme reads neither [Calib] nor [Images]. The cast throws std::bad_cast if the
    // loaded tech number is not a TTestStringVariable.
    std::unique_ptr<TCMScheme> Scheme(const std::string& aSections, bool aProtected = false)
    {
        auto scheme = LoadTestScheme(CTechNumberSection + CModeVariable + aSections, aProtected);
        dynamic_cast<TTestStringVariable&>(*scheme->FTechNumber).FValue = "12345678";
        return scheme;
    }

    // Creates any missing parent folders, writes aText and returns the full path. With the default
    // empty text it just makes an empty file, which is enough for checks that only look at
    // existence.
    std::string Write(const std::string& aName, const std::string& aText = "")
    {
        const std::string path = Root + "/" + aName;
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path) << aText;
        return path;
    }

    TTemporaryFolder Folder;
    std::string Root;
    TEnvironmentVariable HomeVariable {"HOME"};
    TEnvironmentVariable ConfigVariable {"XDG_CONFIG_HOME"};
};

TEST_F(CalibEntriesTest, EachCalibSectionBecomesOneEntryInFileOrder)
{
    // The program scheme's [Folders] section supplies the calibrations folder and two extensions.
    // A repeated CalibExtension key is read as two entries, not one overwriting the other.
    const std::string programScheme =
        Write("calib/program.otp", "[Folders]\nCalibsL=" + Root + "/from-program/\nCalibExtension=pcal\n"
                                   "CalibExtension=qcal\n");
    // There are four entries. The first uses only keys without the L suffix, and those are
    // ignored. The second is full. The third names a scheme file that does not exist. The fourth
    // has an empty CalibFolderL.
    auto scheme = Scheme("[Calib]\nProgramm=/no/l\nScheme=/no/l.ini\n"
                         "[Calib]\nName=Термокалибровка\nProgrammL=/opt/calib\nSchemeL=" + programScheme +
                         "\nStrictCondition=1\nCondition=[Режим]=(A)\nCondition=[Канал]<>(2)\nArgument=first\n"
                         "Argument=second\nCalibExtension=ccal\n"
                         "[Calib]\nName=Без схемы\nSchemeL=/missing/scheme.ini\nCalibExtension=xcal\n"
                         "[Calib]\nName=Пустая папка\nSchemeL=" + programScheme + "\nCalibFolderL=\n");
    ASSERT_EQ(scheme->FCalibs.size(), 4u);

    const TCalib& withoutL = *scheme->FCalibs[0];
    // With no Name key the entry falls back to this placeholder name, and Programm/Scheme without
    // the L suffix stay empty.
    EXPECT_EQ(withoutL.FName, "Неизвестная калибровка");
    EXPECT_EQ(withoutL.FProgramm, "");
    EXPECT_EQ(withoutL.FScheme, "");
    EXPECT_TRUE(withoutL.FCalibExtensions.empty());

    const TCalib& full = *scheme->FCalibs[1];
    EXPECT_EQ(full.FName, "Термокалибровка");
    EXPECT_EQ(full.FProgramm, "/opt/calib");
    EXPECT_TRUE(full.FStrictCondition);
    EXPECT_EQ(full.FCondition, (std::vector<std::string> {"[Режим]=(A)", "[Канал]<>(2)"}));
    EXPECT_EQ(full.FArguments, (std::vector<std::string> {"first", "second"}));
    // The program scheme's extensions come first, in their file order, and the entry's own ccal
    // comes after them. This order later decides which calibration file wins.
    EXPECT_EQ(full.FCalibExtensions, (std::vector<std::string> {"pcal", "qcal", "ccal"}));
    // The entry has no CalibFolderL, so its folder is taken from the program scheme's CalibsL.
    EXPECT_EQ(full.FCalibsFolder, Root + "/from-program/");
    // Each entry keeps a pointer back to the scheme that loaded it.
    EXPECT_EQ(full.FCMScheme, scheme.get());

    const TCalib& missing = *scheme->FCalibs[2];
    // A missing program scheme gives no folder, and only the entry's own extension remains.
    EXPECT_EQ(missing.FCalibsFolder, "");
    EXPECT_EQ(missing.FCalibExtensions, std::vector<std::string> {"xcal"});

    const TCalib& emptyFolder = *scheme->FCalibs[3];
    EXPECT_EQ(emptyFolder.FCalibsFolder, "");
    // An empty folder field makes GetCalibsFolder fall back to HOME/RD6L/ and create that folder,
    // which the next line checks.
    EXPECT_EQ(emptyFolder.GetCalibsFolder(), Root + "/home/RD6L/");
    EXPECT_TRUE(fs::is_directory(Root + "/home/RD6L"));
}

TEST_F(CalibEntriesTest, CalibrationFilesFollowTheExtensionOrderAndNeedADigitTechNumber)
{
    // With the pcal extension from the program scheme before the entry's ccal, a pcal file is
    // preferred whenever both exist.
    const std::string programScheme = Write("calib/program.ini", "[Folders]\nCalibExtension=pcal\n");
    auto scheme = Scheme("[Calib]\nSchemeL=" + programScheme + "\nCalibFolderL=" + Root +
                         "/calibs\nCalibExtension=ccal\n");
    const TCalib& calib = *scheme->FCalibs.at(0);
    // With no file on disk the lookup gives an empty path, and AnyCalibExist is false as well.
    EXPECT_EQ(calib.GetCalibFile("12345678"), "");
    EXPECT_FALSE(scheme->AnyCalibExist());

    const std::string second = Write("calibs/12345678.ccal");
    EXPECT_EQ(calib.GetCalibFile("12345678"), second);
    EXPECT_TRUE(scheme->AnyCalibExist());
    // Once 12345678.pcal appears it takes over from the ccal file, because pcal comes earlier in
    // the extension list.
    const std::string first = Write("calibs/12345678.pcal");
    EXPECT_EQ(calib.GetCalibFile("12345678"), first);

    // This puts a matching file one level above the calibs folder. Then an empty tech number, one
    // starting with "../", one with a letter and one with a trailing space must all find nothing,
    // because only an all-digit tech number is used to build the path.
    Write("calibs/../12345678.pcal");
    for (const char* techNumber : {"", "../12345678", "1234567a", "12345678 "})
        EXPECT_EQ(calib.GetCalibFile(techNumber), "") << techNumber;
    // AnyCalibExist uses the scheme's own tech-number value, so a value that is not all digits
    // finds no file even though a file with that name exists above the folder.
    dynamic_cast<TTestStringVariable&>(*scheme->FTechNumber).FValue = "../12345678";
    EXPECT_FALSE(scheme->AnyCalibExist());
}

TEST_F(CalibEntriesTest, TheCommandLineNamesTheSchemeTheFileAndThePreferences)
{
    const std::string programScheme = Write("calib/program.ini", "");
    auto scheme = Scheme("[Calib]\nSchemeL=" + programScheme + "\nCalibFolderL=" + Root +
                         "/calibs/\nCalibExtension=ccal\nArgument=-v\n");
    const std::string calibFile = Write("calibs/12345678.ccal");
    // The per-entry form fills the parts itself: the scheme comes from SchemeL, the calib file is
    // found for the tech number, the exchange file is the scheme's preferences file, and each
    // Argument key becomes one -argument.
    EXPECT_EQ(scheme->FCalibs.at(0)->BuildCommandLine("12345678"),
              "-scheme \"" + programScheme + "\" -calib \"" + calibFile + "\" -tn 12345678 -exchange \"" +
                  scheme->GetPreferencesFile() + "\" -argument \"-v\"");
}

TEST_F(CalibEntriesTest, ConditionsCombineAsForVariables)
{
    // Without StrictCondition any single passing condition is enough. With StrictCondition=1 every
    // condition must pass, and an entry with no conditions always passes. With the defaults A and
    // 1, Или passes through Канал, И fails on Режим, and Режим B fails.
    auto scheme = Scheme("[Calib]\nName=Всегда\n"
                         "[Calib]\nName=Или\nCondition=[Режим]=(B)\nCondition=[Канал]=(1)\n"
                         "[Calib]\nName=И\nStrictCondition=1\nCondition=[Режим]=(B)\nCondition=[Канал]=(1)\n"
                         "[Calib]\nName=Режим B\nCondition=[Режим]=(B)\n");
    const auto& calibs = scheme->FCalibs;
    ASSERT_EQ(calibs.size(), 4u);
    EXPECT_TRUE(calibs[0]->CheckCondition());
    EXPECT_TRUE(calibs[1]->CheckCondition());
    EXPECT_FALSE(calibs[2]->CheckCondition());
    EXPECT_FALSE(calibs[3]->CheckCondition());
    // FVariables[0] is Режим here, since the tech number is held apart in FTechNumber. Changing
    // its value to B makes both И and Режим B pass on their next check.
    dynamic_cast<TTestStringVariable&>(*scheme->FVariables[0]).FValue = "B";
    EXPECT_TRUE(calibs[2]->CheckCondition());
    EXPECT_TRUE(calibs[3]->CheckCondition());

    TVariable* mode = scheme->FindVariable("Режим");
    TVariable* channel = scheme->FindVariable("Канал");
    // GetConditionVariables gives the variables in the order the conditions name them.
    // GetCalibsWithConditionOf gives, in file order, the entries whose conditions name the
    // variable, so Всегда is never listed and Режим B is not listed for Канал.
    EXPECT_EQ(scheme->GetConditionVariables(*calibs[1]), (std::vector<TVariable*> {mode, channel}));
    EXPECT_EQ(scheme->GetCalibsWithConditionOf(*mode),
              (std::vector<TCalib*> {calibs[1].get(), calibs[2].get(), calibs[3].get()}));
    EXPECT_EQ(scheme->GetCalibsWithConditionOf(*channel), (std::vector<TCalib*> {calibs[1].get(), calibs[2].get()}));
}

TEST_F(CalibEntriesTest, ABadCalibConditionNamesTheEntry)
{
    // The scheme loads without error. An unknown variable in a condition is only reported when
    // CheckCondition runs.
    auto scheme = Scheme("[Calib]\nName=Калибровка\nCondition=[Нет такой]=(1)\n");
    try {
        scheme->FCalibs.at(0)->CheckCondition();
        ADD_FAILURE() << "no error";
    } catch (const Exception& error) {
        // The message names the entry by its Name and quotes the missing variable.
        EXPECT_STREQ(error.what(), "Некорректное условие для объекта \"Калибровка\": переменная \"Нет такой\" не найдена");
    }
}

TEST_F(CalibEntriesTest, ImagesNeedAllThreeFiles)
{
    const std::string program = Write("images/program");
    const std::string imagesScheme = Write("images/scheme.ini");
    const std::string file = Write("images/file.img");
    // Only the first [Images] section counts, so the second section's Programm=/second is not
    // read.
    auto scheme = Scheme("[Images]\nProgramm=" + program + "\nScheme=" + imagesScheme + "\nFile=" + file +
                         "\n[Images]\nProgramm=/second\n");
    const TImages& images = *scheme->FImages;
    EXPECT_EQ(images.FProgramm, program);
    EXPECT_EQ(images.FScheme, imagesScheme);
    EXPECT_EQ(images.FFile, file);
    EXPECT_TRUE(images.IsPresent());
    fs::remove(file);
    // IsPresent looks at the files on disk each time it is called. Removing the image file alone
    // turns it false.
    EXPECT_FALSE(images.IsPresent());

    auto without = Scheme("");
    // A scheme with no [Images] section still has an FImages object. That object only reports
    // itself absent.
    ASSERT_NE(without->FImages, nullptr);
    EXPECT_FALSE(without->FImages->IsPresent());
    EXPECT_TRUE(without->FCalibs.empty());
}

TEST_F(CalibEntriesTest, AProtectedSchemeReadsNeitherCalibNorImages)
{
    // Both sections are present in the text, but a protected scheme ignores them. FImages still
    // exists, with an empty program path.
    auto scheme = Scheme("[Calib]\nName=К\n[Images]\nProgramm=/p\n", true);
    EXPECT_TRUE(scheme->FCalibs.empty());
    EXPECT_EQ(scheme->FImages->FProgramm, "");
    EXPECT_FALSE(scheme->AnyCalibExist());
}

// ---- Calibration points ------------------------------------------------------------------------

class CalibPointTest : public TLocaleTest {};
// Runs every TEST_P below once under each locale, so saving and loading points must give the same
// text whatever the locale's decimal separator is.
INSTANTIATE_LOCALE_TESTS(CalibPointTest);

TEST_P(CalibPointTest, APointSavesWithPointsAndLoadsEitherSeparator)
{
    // Initialize stamps DateTime from the scheme clock. The clock is fixed while it runs, and the
    // returned previous clock is put back right after.
    const TSchemeClock old = SetSchemeClock({.Now = [] { return 45678.25; }});
    TCalibPoint point {};
    point.Initialize(0.1f, -2.5f, 1e-7f, true);
    point.Automatic = true;
    SetSchemeClock(old);
    EXPECT_EQ(point.DateTime, 45678.25);

    TMemIniFile ini;
    point.SavePoint(ini, "Points", 3);
    // Each key gets the point's index appended (X3, Y3 and so on). Numbers are written with a
    // decimal point, and 1e-7 is written as 1e-07.
    EXPECT_EQ(ini.GetText(),
              "[Points]\nX3=0.1\nY3=-2.5\nZ3=1e-07\nAutomatic3=1\nDateTime3=45678.25\nActive3=1\n");

    TCalibPoint loaded {};
    loaded.LoadPoint(ini, "Points", 3);
    EXPECT_EQ(loaded.X, 0.1f);
    EXPECT_EQ(loaded.Y, -2.5f);
    EXPECT_EQ(loaded.Z, 1e-7f);
    EXPECT_TRUE(loaded.Automatic);
    EXPECT_EQ(loaded.DateTime, 45678.25);
    EXPECT_TRUE(loaded.Active);

    const std::string text = "[Points]\nX0=1,5\nY0=2.25\nActive0=1\n";
    // The comma in "1,5" is still read as the decimal separator, giving 1.5 under every locale.
    TPlainMemIniFile plain(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    loaded.LoadPoint(plain, "Points", 0);
    EXPECT_EQ(loaded.X, 1.5f);
    EXPECT_EQ(loaded.Y, 2.25f);
    // Keys missing from the section overwrite the earlier values instead of leaving them: Z
    // becomes NaN, Automatic false and DateTime 0.
    EXPECT_TRUE(std::isnan(loaded.Z));
    EXPECT_FALSE(loaded.Automatic);
    EXPECT_EQ(loaded.DateTime, 0);
    EXPECT_TRUE(loaded.Active);
}

TEST_P(CalibPointTest, AnEmptyPointKeepsOnlyItsStateAndTime)
{
    const TSchemeClock old = SetSchemeClock({.Now = [] { return 45000.5; }});
    TCalibPoint point {};
    // The no-argument Initialize leaves only the time and an inactive state to save, so no X, Y, Z
    // or Automatic keys are written.
    point.Initialize();
    SetSchemeClock(old);
    TMemIniFile ini;
    point.SavePoint(ini, "P", 0);
    EXPECT_EQ(ini.GetText(), "[P]\nDateTime0=45000.5\nActive0=0\n");

    TCalibPoint loaded {};
    loaded.Initialize(1, 2, 3, true);
    // Loading from an empty file resets everything set by Initialize(1, 2, 3, true): all three
    // coordinates become NaN and the flags become false.
    loaded.LoadPoint(TMemIniFile(), "P", 0);
    EXPECT_TRUE(std::isnan(loaded.X) && std::isnan(loaded.Y) && std::isnan(loaded.Z));
    EXPECT_FALSE(loaded.Automatic);
    EXPECT_EQ(loaded.DateTime, 0);
    EXPECT_FALSE(loaded.Active);
}

TEST(CalibPointColourTest, InactiveRedAutomaticGreenManualBlue)
{
    // The test fixes one colour value for each state: inactive, active manual and active
    // automatic. For this point the alpha colour equals the plain colour and the hint is empty.
    TCalibPoint point {};
    point.Initialize();
    EXPECT_EQ(point.GetColor(), 0xFFFF0000u);
    point.Active = true;
    EXPECT_EQ(point.GetColor(), 0xFF4466A3u);
    point.Automatic = true;
    EXPECT_EQ(point.GetColor(), 0xFF44A366u);
    EXPECT_EQ(point.GetAlphaColor(), point.GetColor());
    EXPECT_EQ(point.BuildHint(), "");
}

} // namespace
