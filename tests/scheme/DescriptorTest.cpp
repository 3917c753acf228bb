// Device descriptors without a device: the parameter tables and the name test, the exact load
// errors, the exact document, and what stored bytes decode to, hostile ones included.
#include "DescriptorTestSupport.h"
#include "SchemeTestVariables.h"

#include "CMSchemeUnit.h"
#include "DescriptorUnit.h"
#include "ExceptionUnit.h"
#include "JsonUtilityUnit.h"
#include "KTLParameterClassesUnit.h"
#include "VariableUnit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Every test scheme starts with this tech-number variable.
const std::string CTechNumber = "[TechNumber]\nName=Технологический номер\nMemory=R\nAddr=$10\nSize=8\n";

std::string Variable(const std::string& aName, const std::string& aType, const std::string& aExtra = "")
{
    // Every variable gets the same address, memory R at $20. That is why each expected document
    // below shows "offset":32, since hex 20 is 32 in decimal.
    return "[Variable]\nType=" + aType + "\nName=" + aName + "\nMemory=R\nAddr=$20\nSize=1\n" + aExtra;
}

// A scheme's variables for the descriptor sections below.
const std::string CVariables = CTechNumber + Variable("Mode", "raw", "Default=01\n") + Variable("Alarm", "list") +
                               Variable("Status", "list") + Variable("Температура, °C", "integer") +
                               Variable("Влажность, %", "float", "Condition=[Mode]=(02)\n") +
                               Variable("Давление, кПа", "float") + Variable("Stamp", "datetime") +
                               Variable("Label", "string") + Variable("Period", "integer");

std::string Names(const std::vector<TVariable*>& aVariables)
{
    std::string names;
    for (const TVariable* variable : aVariables)
        names += (names.empty() ? "" : ",") + variable->FName;
    return names;
}

std::vector<uint8_t> Bytes(const std::string& aText)
{
    return {aText.begin(), aText.end()};
}

// ---- Tables and the name test ------------------------------------------------------------------

TEST(KTLParameterTablesTest, TablesHoldTheSoftwaresRows)
{
    // The tables' sizes are fixed: 46 names and symbols, 43 units. Index 32 is the unnamed row,
    // which an empty name maps to below.
    EXPECT_EQ(CKTLParameterNames.size(), 46u);
    EXPECT_EQ(CKTLParameterSymbols.size(), 46u);
    EXPECT_EQ(CKTLUnits.size(), 43u);
    EXPECT_EQ(CKTLParameterNames[32], "<без названия>");
    EXPECT_EQ(CKTLParameterSymbols[26], "Δ");
    // The degree sign, then a Latin C.
    EXPECT_EQ(CKTLUnits[6], "\xC2\xB0" "C");
    EXPECT_EQ(CKTLUnits[42], "г");
}

TEST(KTLParameterTablesTest, ParameterIndexIgnoresLetterCase)
{
    // A lookup ignores letter case but needs an exact match otherwise. An unknown name, or one
    // with a leading space, gives 0, the same index as "Не определен". An empty name gives 32.
    const std::pair<std::string, int> cases[] = {
        {"", 32},
        {"Не определен", 0},
        {"нЕ ОПРЕДЕЛЕН", 0},
        {"Что-то", 0},
        {"ВЛАЖНОСТЬ", 2},
        {"температура В ЧЁРНОЙ СФЕРЕ", 38},
        {"кол-во частиц", 42},
        {"управление o2", 15},
        {" Влажность", 0},  // no trimming here
    };
    for (const auto& [name, index] : cases)
        EXPECT_EQ(GetKTLParameterIndex(name), index) << name;
}

TEST(KTLParameterTablesTest, FoldingCoversLatinAndBothCyrillicCapitalRanges)
{
    // Folding lowers Latin A–Z, Cyrillic А–Я, the Ѐ–Џ range and Ё. Other letters, such as Δ and Ä,
    // are left alone, and so is a truncated multibyte sequence at the end.
    EXPECT_EQ(FoldKTLLetterCase("AZ az АЯ ая ЀЏ ѐџ Ё"), "az az ая ая ѐџ ѐџ ё");
    // Other letters and broken sequences stay as they are.
    EXPECT_EQ(FoldKTLLetterCase("ΔÄ\xD0"), "ΔÄ\xD0");
}

TEST(KTLParameterTablesTest, NameTestWantsOneParameterCommaAndUnit)
{
    // The name must split at exactly one comma into a parameter and a unit, and both must be found
    // in the tables. Spaces, tabs and CR around each part are trimmed and case is folded. A
    // Cyrillic Es that looks like C does not match the Latin unit.
    const std::pair<std::string, bool> cases[] = {
        {"Температура, °C", true},
        {" температура ,°c ", true},
        {"\tДАВЛЕНИЕ,\tкпа\r", true},
        {"Не определен, ?", true},
        {"Temperature, C", false},
        {"Температура", false},
        {"Температура, °С", false},  // a Cyrillic Es
        {"Температура, °C, °C", false},
        {", °C", false},
        {"Температура,", false},
    };
    for (const auto& [name, compatible] : cases) {
        // Only the name matters to this check, so the variable needs no scheme.
        TTestRawVariable variable(nullptr, "integer");
        variable.FName = name;
        EXPECT_EQ(variable.IsNameKTLParameterCompatible(), compatible) << name;
    }
}

// ---- Loading --------------------------------------------------------------------------------------

TEST(DescriptorLoadTest, DeclarationsThatDoNotFitRaiseExactMessages)
{
    // The template holds one %s. ktl puts the variable's name in its place, giving the exact
    // message expected when a parameter name is refused.
    const std::string kertlab =
        "Название и/или единицы измерения параметра \"%s\" не найдены в списке Kertlab. Проверьте формат "
        "написания (\"<название>, <единицы измерения>\"), раскладку клавиатуры и наличие параметра/единиц "
        "измерения в KTL";
    const auto ktl = [&](const std::string& aName) {
        const size_t at = kertlab.find("%s");
        return kertlab.substr(0, at) + aName + kertlab.substr(at + 2);
    };
    // Builds a scheme with one variable and one channel parameter whose Value names it, so only
    // the name test decides whether loading succeeds.
    const auto parameter = [](const std::string& aName, const std::string& aType = "integer") {
        return CTechNumber + Variable(aName, aType) + "[Descriptor\\Channel]\n[Descriptor\\Channel\\Parameter]\nValue=" +
               aName + "\n";
    };
    struct TCase {
        const char* Name;
        std::string Text;
        std::string Error;
    };
    // An unknown variable is reported with the section that names it. A wrong type reports the
    // expected class and the variable's actual type, which is "raw" for a raw variable and a class
    // name for the others. A parameter with no Value looks up an empty name. Duplicate names are
    // refused even when one of the two would be dropped because its condition fails.
    const TCase cases[] = {
        {"missing variable", CVariables + "[Descriptor\\Device]\nConfig=Нет\n",
         "Некорректный дескриптор \"Descriptor\\Device\": переменная \"Нет\" не найдена"},
        {"missing channel variable", CVariables + "[Descriptor\\Channel]\nState=Нет\n",
         "Некорректный дескриптор \"Descriptor\\Channel\": переменная \"Нет\" не найдена"},
        {"error not a list", CVariables + "[Descriptor\\Device]\nError=Mode\n",
         "Неправильный тип использующейся в дескрипторе переменной \"Mode\": ожидаемый - TVariableList, "
         "фактический - raw"},
        {"state not a list", CVariables + "[Descriptor\\Device]\nState=Period\n",
         "Неправильный тип использующейся в дескрипторе переменной \"Period\": ожидаемый - TVariableList, "
         "фактический - TVariableInteger"},
        {"value not a number", CVariables + "[Descriptor\\Channel]\n[Descriptor\\Channel\\Parameter]\nValue=Alarm\n",
         "Неправильный тип использующейся в дескрипторе переменной \"Alarm\": ожидаемый - TVariableNumber, "
         "фактический - TVariableList"},
        {"date-time not a date-time", CVariables + "[Descriptor\\Statistic]\nDateTime=Period\n",
         "Неправильный тип использующейся в дескрипторе переменной \"Period\": ожидаемый - TVariableDateTime, "
         "фактический - TVariableInteger"},
        {"write address not an integer", CVariables + "[Descriptor\\Statistic]\nWriteAddress=Давление, кПа\n",
         "Неправильный тип использующейся в дескрипторе переменной \"Давление, кПа\": ожидаемый - TVariableInteger, "
         "фактический - TVariableSingle"},
        {"overflow not a list", CVariables + "[Descriptor\\Statistic]\nOverflow=Label\n",
         "Неправильный тип использующейся в дескрипторе переменной \"Label\": ожидаемый - TVariableList, "
         "фактический - TVariableString"},
        {"English name", parameter("Temperature, C"), ktl("Temperature, C")},
        {"no unit", parameter("Температура"), ktl("Температура")},
        {"Cyrillic Es", parameter("Температура, °С", "float"), ktl("Температура, °С")},
        {"two commas", parameter("Температура, °C, °C"), ktl("Температура, °C, °C")},
        {"parameter without Value", CVariables + "[Descriptor\\Channel]\n[Descriptor\\Channel\\Parameter]\nError=Alarm\n",
         "Некорректный дескриптор \"Descriptor\\Channel\\Parameter\": переменная \"\" не найдена"},
        {"shared name", CVariables + Variable("Alarm", "list") + "[Descriptor\\Device]\nError=Alarm\n",
         "Имя одной или нескольких использующихся в дескрипторе переменных не уникально"},
        {"shared name behind a failing condition",
         CVariables + Variable("Влажность, %", "float") + "[Descriptor\\Channel]\n[Descriptor\\Channel\\Parameter]\n"
                                                          "Value=Влажность, %\n",
         "Имя одной или нескольких использующихся в дескрипторе переменных не уникально"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // TestSchemeLoadError gives an empty string when the scheme loads.
        EXPECT_EQ(TestSchemeLoadError(c.Text), c.Error);
    }
    // The trimmed, case-folded name loads.
    EXPECT_EQ(TestSchemeLoadError(parameter(" температура ,°c ")), "");
}

TEST(DescriptorLoadTest, DocumentIsExactCompactJSON)
{
    // These are ready-made fragments of the expected document. A list variable adds a format
    // member, while the raw Mode has none.
    const std::string mode = R"({"name":"Mode","address":{"memory":"R","offset":32}})";
    const std::string alarm = R"({"name":"Alarm","format":{"type":"list"},"address":{"memory":"R","offset":32}})";
    const std::string status = R"({"name":"Status","format":{"type":"list"},"address":{"memory":"R","offset":32}})";
    const std::string address = R"("address":{"memory":"R","offset":32})";
    struct TCase {
        const char* Name;
        std::string Sections;
        std::string Json;
        std::string Variables;
    };
    // Keys come in a fixed order whatever the file order. A device member with "channels" appears
    // once any device or channel section exists. A parameter whose variable's condition fails is
    // left out. A parameter placed above the first channel joins that channel. A parameter in a
    // device with no channel is not read at all, so its unknown variable raises no error.
    // Statistic members follow field order, not key order.
    const TCase cases[] = {
        {"none", "", "{}", ""},
        {"device, two channels bound by position, statistic",
         "[Descriptor\\Device]\nConfig=Mode\nError=Alarm\nState=Status\n"
         "[Descriptor\\Channel]\nError=Alarm\n"
         "[Descriptor\\Channel\\Parameter]\nValue=Температура, °C\n"
         "[Descriptor\\Channel\\Parameter]\nValue=Влажность, %\nConfig=Mode\n"
         "[Descriptor\\Channel]\n"
         "[Descriptor\\Channel\\Parameter]\nValue=Давление, кПа\nState=Status\n"
         "[Descriptor\\Statistic]\nDateTime=Stamp\n",
         R"({"device":{"configs":[)" + mode + R"(],"errors":[)" + alarm + R"(],"states":[)" + status +
             R"(],"channels":[{"errors":[)" + alarm +
             R"(],"parameters":[{"name":"Температура, °C","format":{"type":"integer"},)" + address +
             R"(}]},{"parameters":[{"states":[)" + status +
             R"(],"name":"Давление, кПа","format":{"type":"float"},)" + address +
             R"(}]}]},"statistic":{"dateTime":{"format":{"type":"datetime"},)" + address + "}}}",
         // The dropped parameter's own Config stays among the variables.
         "Mode,Alarm,Status,Alarm,Температура, °C,Mode,Status,Давление, кПа,Stamp"},
        {"repeated key taken twice", "[Descriptor\\Device]\nError=Alarm\nError=Alarm\n",
         R"({"device":{"errors":[)" + alarm + "," + alarm + R"(],"channels":[]}})", "Alarm,Alarm"},
        {"channel without device section", "[Descriptor\\Channel]\nState=Status\n",
         R"({"device":{"channels":[{"states":[)" + status + R"(],"parameters":[]}]}})", "Status"},
        {"parameter above the first channel", "[Descriptor\\Channel\\Parameter]\nValue=Давление, кПа\n"
                                              "[Descriptor\\Channel]\n[Descriptor\\Channel]\n",
         R"({"device":{"channels":[{"parameters":[{"name":"Давление, кПа","format":{"type":"float"},)" + address +
             R"(}]},{"parameters":[]}]}})",
         "Давление, кПа"},
        {"parameter without channel is not read", "[Descriptor\\Device]\n[Descriptor\\Channel\\Parameter]\nValue=Нет\n",
         R"({"device":{"channels":[]}})", ""},
        {"statistic in field order, without name",
         "[Descriptor\\Statistic]\nTotalSize=Period\nOverflow=Alarm\nWriteAddress=Period\n",
         R"({"statistic":{"writeAddress":{"format":{"type":"integer"},)" + address +
             R"(},"overflow":{"format":{"type":"list"},)" + address + R"(},"totalSize":{"format":{"type":"integer"},)" +
             address + "}}}",
         "Period,Alarm,Period"},
        {"statistic with nothing", "[Descriptor\\Statistic]\n", R"({"statistic":{}})", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case adds its sections to the shared variables, so names like Влажность keep their
        // conditions.
        auto scheme = LoadTestScheme(CVariables + c.Sections);
        const TDescriptorInConfig& descriptor = *scheme->FDescriptorInConfig;
        EXPECT_EQ(descriptor.GetCompactJSON(), c.Json);
        // The pretty form is always FormatJSON applied to the compact form.
        EXPECT_EQ(descriptor.GetPrettyJSON(), FormatJSON(c.Json));
        // Any descriptor section counts as a descriptor, even an empty [Descriptor\Statistic]
        // whose document is only {"statistic":{}}.
        EXPECT_EQ(descriptor.DescriptorExists(), !c.Sections.empty());
        EXPECT_EQ(scheme->DescriptorInConfigExists(), !c.Sections.empty());
        EXPECT_EQ(Names(scheme->GetDescriptorInConfigVariables()), c.Variables);
    }
}

TEST(DescriptorLoadTest, UsedAndInfluencingVariablesFollowConditions)
{
    // Used is in the descriptor; Gate decides Used's condition, Root decides Gate's; Ping and
    // Pong name each other and reach nothing used.
    auto scheme = LoadTestScheme(CTechNumber + Variable("Root", "raw", "Default=01\n") +
                                 Variable("Gate", "raw", "Default=01\nCondition=[Root]=(01)\n") +
                                 Variable("Used", "raw", "Condition=[Gate]=(01)\n") +
                                 Variable("Ping", "raw", "Condition=[Pong]=(01)\n") +
                                 Variable("Pong", "raw", "Condition=[Ping]=(01)\n") +
                                 "[Descriptor\\Device]\nConfig=Used\n");
    // Applies the given member function to each variable in GetVariables order and writes 1 or 0
    // for each. The strings have five characters, one per declared variable, so the tech number is
    // not among them.
    const auto verdicts = [&](auto aQuestion) {
        std::string text;
        for (const TVariable* variable : scheme->GetVariables())
            text += (scheme.get()->*aQuestion)(*variable) ? "1" : "0";
        return text;
    };
    // Only Used is named in the descriptor.
    EXPECT_EQ(verdicts(&TCMScheme::VariableIsUsedInDescriptorInConfig), "00100");
    // Gate and Root count as influencing because the condition chain reaches Used through them.
    // Ping and Pong only reach each other; their cycle yields 0 for both and does not loop.
    EXPECT_EQ(verdicts(&TCMScheme::VariableIsInfluencingDescriptorInConfig), "11100");
}

TEST(DescriptorLoadTest, VariablesWhoseConditionFailsLeaveListAndDocument)
{
    auto scheme = LoadTestScheme(CVariables + "[Descriptor\\Device]\nConfig=Mode\nConfig=Влажность, %\n");
    // Влажность's condition fails while Mode holds its default 01, so the variable list leaves it
    // out, even though the section declares it.
    EXPECT_EQ(Names(scheme->GetDescriptorInConfigVariables()), "Mode");
    EXPECT_EQ(Names(scheme->FDescriptorInConfig->FDescriptors[0]->GetDeclaredVariables()), "Mode,Влажность, %");
    dynamic_cast<TTestRawVariable&>(*scheme->FindVariable("Mode")).FValue = {0x02};
    // The list is worked out again on each call, so setting Mode to 02 brings Влажность back
    // without reloading.
    EXPECT_EQ(Names(scheme->GetDescriptorInConfigVariables()), "Mode,Влажность, %");
}

// ---- Stored bytes ------------------------------------------------------------------------------

TEST(DescriptorBytesTest, TextConvertsStrictlyBetweenUtf8AndUtf16)
{
    // The text mixes ASCII, Cyrillic, a degree sign and a character outside the 16-bit range, so
    // the conversion must produce and read back a surrogate pair.
    const std::string text = "{\"a\":\"Температура, °C 😀\"}";
    const std::vector<uint8_t> utf16 = Utf8ToUtf16LE(text);
    // The output is little-endian with no byte-order mark, so '{' and '"' each come out as the
    // character followed by a zero byte.
    EXPECT_EQ(std::vector<uint8_t>(utf16.begin(), utf16.begin() + 4), (std::vector<uint8_t> {'{', 0, '"', 0}));
    std::string back;
    ASSERT_TRUE(Utf16LEToUtf8(utf16, back));
    EXPECT_EQ(back, text);
    // Each input is malformed UTF-8, and each must throw instead of being replaced or skipped.
    for (const std::string bad : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF"})
        EXPECT_THROW(Utf8ToUtf16LE(bad), Exception);
    // An odd byte count and unpaired or misordered surrogates make the conversion return false.
    for (const std::vector<uint8_t>& bad : std::vector<std::vector<uint8_t>> {
             {0x41}, {0x00, 0xD8}, {0x00, 0xDC, 0x41, 0x00}, {0x00, 0xD8, 0x41, 0x00}})
        EXPECT_FALSE(Utf16LEToUtf8(bad, back));
}

TEST(DescriptorBytesTest, ConfiguredDescriptorGoesToAreaAndComesBack)
{
    auto scheme = LoadTestScheme(CVariables + "[Descriptor\\Device]\nError=Alarm\n");
    const TDescriptorInConfig& config = *scheme->FDescriptorInConfig;
    // The area built by the scheme must equal the support helper's area around the gzipped block.
    // The default version is 1.0, and the size reported for the block is the block's real length.
    const std::vector<uint8_t> area = config.GetAreaBytes();
    const std::vector<uint8_t> block = config.GetGZippedJSON();
    EXPECT_EQ(area, DescriptorArea(block));
    EXPECT_EQ(config.GetGZippedJSONSize(), block.size());
    EXPECT_EQ(config.GetDescriptorVersion(), "1.0");
    EXPECT_EQ(config.GetDescriptorCaption(), "Дескриптор в конфигураторе");
    EXPECT_TRUE(config.DescriptorValid());

    TDescriptorInDevice& device = *scheme->FDescriptorInDevice;
    EXPECT_FALSE(device.DescriptorExists());
    // Assigning the configured area to the device side decodes it back to the same document. Only
    // the caption differs between the two sides.
    ASSERT_TRUE(device.AssignArea(area));
    EXPECT_EQ(device.GetCompactJSON(), config.GetCompactJSON());
    EXPECT_EQ(device.GetPrettyJSON(), config.GetPrettyJSON());
    EXPECT_EQ(device.GetDescriptorVersion(), "1.0");
    EXPECT_EQ(device.GetDescriptorCaption(), "Дескриптор в приборе");
    EXPECT_TRUE(device.DescriptorValid());
    EXPECT_EQ(device.GetDecodeError(), "");

    // The scheme's defaults forget a device's bytes.
    scheme->Default();
    EXPECT_FALSE(device.DescriptorExists());
    EXPECT_FALSE(device.DescriptorValid());
    EXPECT_EQ(device.GetCompactJSON(), "");
}

TEST(DescriptorBytesTest, HostileBlocksGiveNoDocumentAndSayWhy)
{
    // Compresses raw text bytes, so the cases below can feed bad UTF-16 through a stream that is
    // itself well formed.
    const auto zlib = [](const std::vector<uint8_t>& aBytes) { return CompressDescriptorText(aBytes); };
    const std::vector<uint8_t> good = DescriptorBlock("{\"a\":1}");
    std::vector<uint8_t> trailing = good;
    trailing.insert(trailing.end(), {1, 2, 3});
    std::vector<uint8_t> corrupt = good;
    corrupt.back() ^= 0xFF;  // the checksum
    // This is 10 MiB of zero bytes (10 << 20 = 10485760), far above the 1048576-byte text limit
    // that the decoder enforces.
    const std::vector<uint8_t> bomb = zlib(std::vector<uint8_t>(10 << 20, 0));
    struct TCase {
        const char* Name;
        std::vector<uint8_t> Block;
        std::string Json;
        std::string Error;
    };
    // Bytes after the end of the stream are ignored. Each other case gives no document and one
    // exact reason: the data is damaged, cut short, too long, of odd length, not UTF-16, or empty.
    const TCase cases[] = {
        {"good", good, "{\"a\":1}", ""},
        {"bytes after the stream's end", trailing, "{\"a\":1}", ""},
        {"not zlib", Bytes("not a zlib stream"), "", "Сжатый блок дескриптора повреждён"},
        {"corrupt", corrupt, "", "Сжатый блок дескриптора повреждён"},
        {"cut short", std::vector<uint8_t>(good.begin(), good.end() - 5), "", "Сжатый блок дескриптора оборван"},
        {"bomb", bomb, "", "Текст дескриптора длиннее 1048576 байт"},
        {"odd length", zlib({'{', 0, '}'}), "", "Текст дескриптора нечётной длины"},
        {"lone surrogate", zlib({'{', 0, 0x00, 0xD8, '}', 0}), "", "Текст дескриптора не в кодировке UTF-16"},
        {"empty text", zlib({}), "", "Текст дескриптора пуст"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TDescriptorInDevice device;
        // The area is accepted even when the block inside it is bad. It carries version 2.7, which
        // the device reports whatever the block's fate.
        ASSERT_TRUE(device.AssignArea(DescriptorArea(c.Block, 2, 7)));
        EXPECT_TRUE(device.DescriptorExists());
        EXPECT_EQ(device.DescriptorValid(), !c.Json.empty());
        EXPECT_EQ(device.GetCompactJSON(), c.Json);
        EXPECT_EQ(device.GetDecodeError(), c.Error);
        EXPECT_EQ(device.GetDescriptorVersion(), "2.7");
    }
    // The bomb compresses to less than 16 KiB, so the limit has to act on the decompressed size
    // and not on the block's size.
    EXPECT_LT(bomb.size(), 16u << 10);
}

TEST(DescriptorBytesTest, AreaWithoutMagicOrBytesChangesNothing)
{
    TDescriptorInDevice device;
    const std::vector<uint8_t> good = DescriptorBlock("{}");
    // A good area is loaded first, so the refused areas below can be seen to leave version 1.0 and
    // the document {} in place.
    ASSERT_TRUE(device.AssignArea(DescriptorArea(good)));
    std::vector<uint8_t> foreign = DescriptorArea(good, 3, 3);
    foreign[0] = 'X';
    foreign[1] = 'X';
    std::vector<uint8_t> short_ = DescriptorArea(good, 3, 3);
    short_.pop_back();
    // Each of these areas is refused with false and changes nothing: one has two foreign leading
    // bytes, one is a byte short, and one has only three bytes.
    for (const auto& area : {foreign, short_, std::vector<uint8_t> {'Q', 'K', 3}}) {
        EXPECT_FALSE(device.AssignArea(area));
        EXPECT_EQ(device.GetDescriptorVersion(), "1.0");
        EXPECT_EQ(device.GetCompactJSON(), "{}");
    }
    // N = 0: a version without bytes.
    ASSERT_TRUE(device.AssignArea(DescriptorArea({}, 4, 2)));
    // The version is still taken from an area whose length is zero. The device then has no
    // descriptor and no decode error.
    EXPECT_EQ(device.GetDescriptorVersion(), "4.2");
    EXPECT_FALSE(device.DescriptorExists());
    EXPECT_FALSE(device.DescriptorValid());
    EXPECT_EQ(device.GetDecodeError(), "");
}

TEST(DescriptorBytesTest, BlockPastOneMemoryCallIsRefused)
{
    TDescriptorInConfig config;
    // A text descriptor of 150000 characters compresses to more than 65535 bytes.
    config.FDescriptors.push_back(std::make_unique<TTestTextDescriptor>(150000));
    const size_t size = config.GetGZippedJSONSize();
    ASSERT_GT(size, 65535u);
    try {
        // The compressed size can still be asked for, but building the area throws. The message
        // gives the exact size in bytes.
        config.GetAreaBytes();
        FAIL() << "no error";
    } catch (const Exception& error) {
        EXPECT_EQ(std::string(error.what()), "Дескриптор слишком велик: " + std::to_string(size) + " байт");
    }
}

} // namespace
