// The converter scheme compiled into the program, loaded with the program's own variable types:
// what the scheme as a whole declares, and one table row per grid row with everything the
// grid and the exchange take from it.
#include "EnvironmentVariable.h"
#include "TemporaryFolder.h"

#include "CMSchemeUnit.h"
#include "EmbeddedResourcesUnit.h"
#include "IniFilesClassHelperUnit.h"
#include "IniFilesUnit.h"
#include "SchemeEnvironmentUnit.h"
#include "SeparatorUnit.h"
#include "VariableBlobUnit.h"
#include "VariableIPUnit.h"
#include "VariableIntegerUnit.h"
#include "VariableListUnit.h"
#include "VariableStringUnit.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// Returns null when the resource is missing, so each test's ASSERT_NE stops it. Each test loads a
// fresh scheme, so values one test changes never reach another.
std::unique_ptr<TCMScheme> LoadEmbeddedScheme()
{
    const auto bytes = FindEmbeddedResource(CRD6SchemeResourceName);
    if (!bytes)
        return nullptr;
    return TCMScheme::FromResource(*bytes);
}

TEST(EmbeddedSchemeTest, TheSchemeDeclaresTheConverter)
{
    auto scheme = LoadEmbeddedScheme();
    ASSERT_NE(scheme, nullptr);
    // The rows rely on this flag: with it set, a factory-only row such as the MAC tail is hidden
    // and not writable until FIgnoreFactoryOnly is set.
    EXPECT_TRUE(scheme->FDecrypted) << "a scheme built into the program is protected";
    EXPECT_EQ(scheme->FTitles, std::vector<std::string>{"РД-6"});
    EXPECT_EQ(scheme->FVersion, 3);
    EXPECT_EQ(TCustomIniClassHelper::GUIDToString(scheme->FGUID), "{AE80939F-997F-4040-9810-2BA6A81DCC2A}");
    EXPECT_FALSE(scheme->FDeprecated);
    // The PID keys "$0000" and "$1015" are read as hexadecimal: 0x1015 is 4117.
    EXPECT_EQ(scheme->FAllowedPIDs, (std::vector<int32_t>{0, 4117}));
    EXPECT_EQ(scheme->FAllowedMajorVersions, std::vector<int32_t>{1});
    // The two Interface keys, usb then udp, come back as these codes in file order.
    EXPECT_EQ(TCMScheme::ToIntegerArray(scheme->FExchangeInterfaces), (std::vector<int32_t>{2, 3}));
    EXPECT_TRUE(scheme->FPromptConfigSave);
    EXPECT_EQ(scheme->FReportsFolder, "") << "the keys are Reports and Configs, which the loader does not read";
    EXPECT_EQ(scheme->FConfigsFolder, "");
    EXPECT_EQ(scheme->FConfigExtension, "rd6config");
    EXPECT_EQ(scheme->FCheckSum, nullptr);
    EXPECT_FALSE(scheme->DescriptorInConfigExists());
    // 27 list elements are the 24 variables plus 3 separators. The tech number is in neither list.
    EXPECT_EQ(scheme->FListElements.size(), 27u);
    EXPECT_EQ(scheme->FVariables.size(), 24u);
    EXPECT_EQ(scheme->FSeparators.size(), 3u);
}

TEST(EmbeddedSchemeTest, TheTechNumberIsEightDigitsAtTheStartOfAreaI)
{
    auto scheme = LoadEmbeddedScheme();
    ASSERT_NE(scheme, nullptr);
    auto* techNumber = dynamic_cast<TVariableString*>(scheme->FTechNumber.get());
    ASSERT_NE(techNumber, nullptr);
    EXPECT_EQ(techNumber->FName, "Технологический номер");
    EXPECT_EQ(techNumber->FMemory, "I");
    EXPECT_EQ(techNumber->FAddr, 0);
    EXPECT_EQ(techNumber->FSize, 8);
    EXPECT_EQ(techNumber->FBytesPerChar, 1);
    EXPECT_EQ(techNumber->AsString(), "10000000");
    // The scheme's TechNumber section has no keys for these four limits, so the loaded variable
    // gets them without the scheme naming them.
    EXPECT_EQ(techNumber->FMinLength, 8);
    EXPECT_EQ(techNumber->FMaxLength, 8);
    EXPECT_TRUE(techNumber->FNumbersOnly);
    EXPECT_TRUE(techNumber->FFactoryOnly);
    for (const auto& variable : scheme->FVariables)
        EXPECT_NE(variable.get(), techNumber) << "the tech number is no row of the grid";

    const struct {
        std::string Text;
        bool Correct;
    } cases[] = {{"12345678", true}, {"1234567", false}, {"123456789", false}, {"1234567A", false}};
    for (const auto& c : cases) {
        // Setting FValue directly puts the raw text in place, so IsCorrect judges exactly this
        // text.
        techNumber->FValue = c.Text;
        EXPECT_EQ(techNumber->IsCorrect(), c.Correct) << c.Text;
    }
}

TEST(EmbeddedSchemeTest, FoldersFollowTheHomeFolder)
{
    TTemporaryFolder folder;
    // The folders below are derived from HOME, so pointing it at a fresh temporary folder makes
    // the expected paths known.
    TEnvironmentVariable home {"HOME"};
    home.Set(folder.Path().string());
    SetProgramPath("/usr/bin/RD6L");
    auto scheme = LoadEmbeddedScheme();
    ASSERT_NE(scheme, nullptr);
    // The expected folder is HOME followed by the last component of the program path; with HOME at
    // /tmp/f it would be /tmp/f/RD6L/.
    const std::string programFolder = folder.Path().string() + "/RD6L/";
    EXPECT_EQ(scheme->GetReportsFolder(), programFolder);
    EXPECT_EQ(scheme->GetConfigsFolder(), programFolder);
    // The configuration file is named after the tech number plus the ConfigExtension from the
    // scheme, here 10000000 plus rd6config.
    EXPECT_EQ(scheme->GetConfigFile(), programFolder + "10000000.rd6config");
    // A tech number that fails its eight-digit check does not become part of the file name; the
    // fixed name invalid_technum takes its place.
    dynamic_cast<TVariableString&>(*scheme->FTechNumber).FValue = "../x";
    EXPECT_EQ(scheme->GetConfigFile(), programFolder + "invalid_technum.rd6config");
}

// One grid row as the loader leaves it.
struct TRow {
    // A non-empty Separator marks a separator row; all the other fields then keep their defaults.
    std::string Separator;  // a separator's text; empty for a variable
    std::string Type;
    std::string Name;
    // CNoAddress and the bit values -1 are the defaults for rows that have no address or are not
    // bit fields.
    int32_t Addr = CNoAddress;
    uint16_t Size = 0;
    int FirstBit = -1;
    int LastBit = -1;
    std::string Default;  // as the grid shows it
    bool Visible = true;
    bool Writable = true;
    std::vector<std::string> Condition;
    std::vector<int64_t> AllowedValues;
    // Maps each stored value of a list to the caption the grid shows for it.
    std::map<int32_t, std::string> Captions;
};

TRow Separator(const std::string& aText)
{
    TRow row;
    row.Separator = aText;
    return row;
}

TRow Plain(const std::string& aType, const std::string& aName, int32_t aAddr, uint16_t aSize,
           const std::string& aDefault)
{
    TRow row;
    row.Type = aType;
    row.Name = aName;
    row.Addr = aAddr;
    row.Size = aSize;
    row.Default = aDefault;
    return row;
}

TRow List(const std::string& aName, int32_t aAddr, uint16_t aSize, int aFirst, int aLast,
          const std::map<int32_t, std::string>& aCaptions)
{
    // A list's default is the caption of value 0. at(0) throws if the captions lack a 0 entry.
    TRow row = Plain("list", aName, aAddr, aSize, aCaptions.at(0));
    row.FirstBit = aFirst;
    row.LastBit = aLast;
    row.Captions = aCaptions;
    return row;
}

// Greyed out until its switch shows "Да"; the switch is 0 in a loaded scheme.
TRow Delimiter(const std::string& aName, int32_t aAddr, const std::string& aSwitch)
{
    // A hexadecimal integer shows its default as 0x00. It starts unwritable because its switch is
    // 0 in a freshly loaded scheme.
    TRow row = Plain("integer", aName, aAddr, 1, "0x00");
    row.Writable = false;
    row.Condition = {"[" + aSwitch + "]=(Да)"};
    return row;
}

TRow Speed(int32_t aAddr, const std::vector<int64_t>& aSpeeds)
{
    TRow row = Plain("integer", "Скорость", aAddr, 4, "9600");
    row.AllowedValues = aSpeeds;
    return row;
}

std::vector<TRow> ExpectedRows()
{
    const std::map<int32_t, std::string> yesNo = {{0, "Нет"}, {1, "Да"}};
    const std::map<int32_t, std::string> parity = {{0, "Нет"}, {1, "Even"}, {2, "Odd"}, {3, "Mark"}, {4, "Space"}};
    const std::map<int32_t, std::string> stop = {{0, "1"}, {1, "2"}};
    const std::vector<int64_t> speeds232 = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400};
    std::vector<int64_t> speeds485 = speeds232;
    speeds485.insert(speeds485.begin(), 600);

    // A blob's default is shown as hexadecimal bytes, each followed by a blank, so three zero
    // bytes give "00 00 00 ".
    TRow mac = Plain("blob", "Последние 3 байта MAC", 0x1C, 3, "00 00 00 ");
    mac.Visible = false;  // factory-only in a protected scheme
    mac.Writable = false;
    // The DHCP switch is a one-byte list. Every other list is a bit field of a four-byte line
    // word, which is why several rows share address 0x30 or 0x50.
    return {
        Separator("Настройки Ethernet"),
        Plain("ip", "IP-адрес", 0x10, 4, "192.168.1.240"),
        Plain("ip", "Маска", 0x14, 4, "255.255.255.0"),
        Plain("ip", "Шлюз", 0x18, 4, "192.168.1.1"),
        mac,
        List("Использовать DHCP", 0x1F, 1, 0, 0, {{0, "Нет"}, {1, "Да "}}),
        Separator("Настройки преобразователя RS-232"),
        Plain("integer", "Размер буфера", 0x20, 4, "0"),
        Plain("integer", "Таймаут приёма/передачи, мс", 0x24, 4, "0"),
        List("Использовать разделитель 1 (232)", 0x30, 4, 7, 7, yesNo),
        Delimiter("Разделитель 1 (hex)", 0x28, "Использовать разделитель 1 (232)"),
        List("Использовать разделитель 2 (232)", 0x30, 4, 8, 8, yesNo),
        Delimiter("Разделитель 2 (hex)", 0x29, "Использовать разделитель 2 (232)"),
        Speed(0x2C, speeds232),
        List("Контроль чётности", 0x30, 4, 0, 2, parity),
        List("Стоповые биты", 0x30, 4, 3, 4, stop),
        List("Контроль потока", 0x30, 4, 5, 6, {{0, "Нет"}, {1, "RTS/CTS"}, {2, "XON/XOFF"}}),
        Separator("Настройки преобразователя RS-485"),
        Plain("integer", "Размер буфера", 0x40, 4, "0"),
        Plain("integer", "Таймаут приёма/передачи, мс", 0x44, 4, "0"),
        List("Использовать разделитель 1 (485)", 0x50, 4, 7, 7, yesNo),
        Delimiter("Разделитель 1 (hex)", 0x48, "Использовать разделитель 1 (485)"),
        List("Использовать разделитель 2 (485)", 0x50, 4, 8, 8, yesNo),
        Delimiter("Разделитель 2 (hex)", 0x49, "Использовать разделитель 2 (485)"),
        Speed(0x4C, speeds485),
        List("Контроль чётности", 0x50, 4, 0, 2, parity),
        List("Стоповые биты", 0x50, 4, 3, 4, stop),
    };
}

void ExpectTypeFields(const TVariable& aVariable, const TRow& aRow)
{
    // The checks depend on the variable's dynamic type. Any type that is neither a list nor an
    // integer, such as ip, blob or string, must have a row with no captions, no allowed values and
    // no bits.
    if (const auto* list = dynamic_cast<const TVariableList*>(&aVariable)) {
        EXPECT_EQ(list->FFirstBit, aRow.FirstBit);
        EXPECT_EQ(list->FLastBit, aRow.LastBit);
        EXPECT_EQ(list->FValues, aRow.Captions);
    } else if (const auto* integer = dynamic_cast<const TVariableInteger*>(&aVariable)) {
        EXPECT_EQ(integer->FFirstBit, aRow.FirstBit);
        EXPECT_EQ(integer->FLastBit, aRow.LastBit);
        EXPECT_EQ(integer->FAllowedValues, aRow.AllowedValues);
        // Only the delimiter rows carry a condition, so a condition marks the hexadecimal integers
        // capped at 255; every other integer keeps FMaxValue 0.
        const bool delimiter = !aRow.Condition.empty();
        EXPECT_EQ(integer->FHexadecimal, delimiter);
        EXPECT_EQ(integer->FMaxValue, delimiter ? 255 : 0);
        EXPECT_TRUE(integer->FSigned) << "no Signed key: the default holds";
    } else {
        EXPECT_TRUE(aRow.Captions.empty() && aRow.AllowedValues.empty() && aRow.FirstBit == -1);
    }
}

TEST(EmbeddedSchemeTest, EveryRowIsAsTheConverterNeedsIt)
{
    auto scheme = LoadEmbeddedScheme();
    ASSERT_NE(scheme, nullptr);
    const std::vector<TRow> rows = ExpectedRows();
    ASSERT_EQ(scheme->FListElements.size(), rows.size());
    // The last separator seen. Every variable after it must report it as its parent; the first row
    // is a separator, so this is set before any variable is checked.
    TSeparator* group = nullptr;
    for (size_t i = 0; i < rows.size(); ++i) {
        const TRow& row = rows[i];
        const TSchemeListElement& element = scheme->FListElements[i];
        SCOPED_TRACE("row " + std::to_string(i + 1) + " " + row.Separator + row.Name);
        if (!row.Separator.empty()) {
            ASSERT_NE(element.Separator, nullptr);
            EXPECT_EQ(element.Separator->FText, row.Separator);
            EXPECT_FALSE(element.Separator->FFactoryOnly);
            group = element.Separator;
            continue;
        }
        ASSERT_NE(element.Variable, nullptr);
        const TVariable& variable = *element.Variable;
        EXPECT_EQ(variable.TypeName(), row.Type);
        EXPECT_EQ(variable.FName, row.Name);
        EXPECT_EQ(variable.FMemory, "I");
        EXPECT_EQ(variable.FAddr, row.Addr);
        EXPECT_EQ(variable.FSize, row.Size);
        EXPECT_EQ(variable.GetDefaultForList(), row.Default);
        // A freshly loaded scheme holds its defaults, so the value and the default show the same
        // text.
        EXPECT_EQ(variable.GetValueForList(), row.Default) << "a loaded scheme starts at its defaults";
        EXPECT_TRUE(variable.IsCorrect());
        EXPECT_EQ(variable.IsVisible(), row.Visible);
        EXPECT_EQ(variable.IsWritable(), row.Writable);
        EXPECT_TRUE(variable.IsReadable());
        // No key in the scheme sets any of these four flags, so each row keeps them false.
        EXPECT_FALSE(variable.FReadOnly || variable.FFixed || variable.FRequired || variable.FInformational);
        EXPECT_EQ(variable.FCondition, row.Condition);
        EXPECT_EQ(variable.GetParentSeparator(), group);
        ExpectTypeFields(variable, row);
    }
}

TEST(EmbeddedSchemeTest, TheMACTailIsHiddenAndNeverWrittenButGeneratedOnWrite)
{
    auto scheme = LoadEmbeddedScheme();
    ASSERT_NE(scheme, nullptr);
    // The MAC tail's name is unique, so FindVariable returns the single blob row.
    auto* mac = dynamic_cast<TVariableBlob*>(scheme->FindVariable("Последние 3 байта MAC"));
    ASSERT_NE(mac, nullptr);
    EXPECT_TRUE(mac->FFactoryOnly);
    EXPECT_EQ(mac->FDescription, "Будет сгенерировано автоматически при записи");
    EXPECT_EQ(mac->FOnClick, "GenerateMAC");
    EXPECT_EQ(mac->FOnWrite, "GenerateMAC");
    EXPECT_FALSE(mac->IsVisible());
    EXPECT_FALSE(mac->IsWritable());
    EXPECT_EQ(mac->FDefaults, (std::vector<uint8_t>{0, 0, 0}));
    // With the factory rule lifted, the same flags that hid the row now make it visible and
    // writable.
    scheme->FIgnoreFactoryOnly = true;
    EXPECT_TRUE(mac->IsVisible()) << "only the factory rule hides it";
    EXPECT_TRUE(mac->IsWritable());
}

TEST(EmbeddedSchemeTest, RepeatedNamesFindTheRS232Variable)
{
    auto scheme = LoadEmbeddedScheme();
    ASSERT_NE(scheme, nullptr);
    // Each name here also appears in the RS-485 group. FindVariable must return the RS-232 row,
    // the earlier one in grid order. Parity and stop bits share 0x30 because they are bit fields
    // of one word.
    const std::map<std::string, int32_t> rs232 = {
        {"Размер буфера", 0x20},       {"Таймаут приёма/передачи, мс", 0x24}, {"Разделитель 1 (hex)", 0x28},
        {"Разделитель 2 (hex)", 0x29}, {"Скорость", 0x2C},                     {"Контроль чётности", 0x30},
        {"Стоповые биты", 0x30},
    };
    for (const auto& [name, addr] : rs232) {
        SCOPED_TRACE(name);
        const TVariable* found = scheme->FindVariable(name);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->FAddr, addr);
        // GetVariables returns both lines for each repeated name.
        EXPECT_EQ(scheme->GetVariables(name).size(), 2u);
    }
    EXPECT_EQ(scheme->GetSectionVariables("Настройки преобразователя RS-232").front()->FAddr, 0x20);
    // The four delimiters are the only variables with a condition.
    EXPECT_EQ(scheme->GetConditionalVariablesCount(), 4);
}

// A configuration file holds one key per name: the RS-485 value, saved after the RS-232 one,
// is the one kept, and loading gives it to both lines.
TEST(EmbeddedSchemeTest, AConfigurationFileKeepsTheRS485ValueOfARepeatedName)
{
    TTemporaryFolder folder;
    const std::string file = (folder.Path() / "12345678.rd6config").string();
    auto scheme = LoadEmbeddedScheme();
    ASSERT_NE(scheme, nullptr);
    const auto speeds = scheme->GetVariables("Скорость");
    const auto parities = scheme->GetVariables("Контроль чётности");
    ASSERT_EQ(speeds.size(), 2u);
    ASSERT_EQ(parities.size(), 2u);
    dynamic_cast<TVariableInteger&>(*speeds[0]).FRawValue = 19200;
    dynamic_cast<TVariableInteger&>(*speeds[1]).FRawValue = 600;
    dynamic_cast<TVariableList&>(*parities[0]).FValue = 1;
    dynamic_cast<TVariableList&>(*parities[1]).FValue = 2;
    dynamic_cast<TVariableString&>(*scheme->FTechNumber).FValue = "12345678";
    scheme->SaveConfig(file);

    const TMemIniFile saved(file);
    std::vector<std::string> keys;
    saved.ReadSection("Config", keys);
    // The 24 variables have 17 distinct names, since seven names repeat. Adding the tech number
    // gives 18 keys.
    EXPECT_EQ(keys.size(), 1u + 24u - 7u) << "the tech number and one key per name";
    // The RS-485 speed 600 was saved after the RS-232 speed 19200 under the same key, so only 600
    // remains.
    EXPECT_EQ(saved.ReadString("Config", "Скорость", ""), "600");
    EXPECT_EQ(saved.ReadString("Config", "Контроль чётности", ""), "2");

    auto loaded = LoadEmbeddedScheme();
    ASSERT_NE(loaded, nullptr);
    // Loading gives every line of a name the one saved value: both speeds become 600, and both
    // parities become value 2, whose caption is Odd.
    loaded->LoadConfig(file);
    EXPECT_EQ(loaded->FTechNumber->GetValueForList(), "12345678");
    for (const TVariable* speed : loaded->GetVariables("Скорость"))
        EXPECT_EQ(speed->AsInt64(), 600);
    for (const TVariable* parity : loaded->GetVariables("Контроль чётности"))
        EXPECT_EQ(parity->GetValueForList(), "Odd");
}

// A delimiter passes its condition only while its own switch shows "Да".
TEST(EmbeddedSchemeTest, ADelimiterFollowsOnlyItsOwnSwitch)
{
    auto scheme = LoadEmbeddedScheme();
    ASSERT_NE(scheme, nullptr);
    auto& switch1 = dynamic_cast<TVariableList&>(*scheme->FindVariable("Использовать разделитель 1 (232)"));
    auto& switch2 = dynamic_cast<TVariableList&>(*scheme->FindVariable("Использовать разделитель 2 (232)"));
    // Elements 10 and 12 are the RS-232 delimiters, rows 11 and 13, found by position because
    // their names repeat in the RS-485 group.
    const TVariable& delimiter1 = *scheme->FListElements[10].Variable;
    const TVariable& delimiter2 = *scheme->FListElements[12].Variable;
    const struct {
        int32_t Switch1, Switch2;
        bool Delimiter1, Delimiter2;
    } cases[] = {{0, 0, false, false}, {1, 0, true, false}, {0, 1, false, true}, {1, 1, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Switch1) + std::to_string(c.Switch2));
        switch1.FValue = c.Switch1;
        switch2.FValue = c.Switch2;
        EXPECT_EQ(delimiter1.CheckCondition(), c.Delimiter1);
        EXPECT_EQ(delimiter2.CheckCondition(), c.Delimiter2);
        EXPECT_EQ(delimiter1.IsWritable(), c.Delimiter1);
        EXPECT_TRUE(delimiter1.IsVisible() && delimiter1.IsReadable()) << "greyed, still shown and read";
    }
    for (const auto& element : scheme->FListElements) {
        // From 0x48 on, only the RS-485 delimiters at 0x48 and 0x49 have a condition. Their
        // switches at 0x50 are still 0, so they alone must be unwritable, while the speed and the
        // line-word fields stay writable.
        if (element.Variable != nullptr && element.Variable->FAddr >= 0x48) {
            EXPECT_EQ(element.Variable->IsWritable(), element.Variable->FCondition.empty())
                << "the RS-485 switches stay off: " << element.Variable->FName;
        }
    }
}

} // namespace
