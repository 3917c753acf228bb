// The converter scheme compiled into the program: its bytes are the file's, in the text form
// the scheme reader and its writers agree on, and every section holds the keys it should, in
// the order the loader reads them. What the loader makes of it is tested in EmbeddedSchemeTest.
#include "EmbeddedResourcesUnit.h"

#include "PlainMemIniFiles.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

// Gives the embedded scheme's bytes as a std::string, one char per byte, so the tests can compare
// and search it as text. When the resource is missing it gives an empty string, so the
// byte-for-byte test fails on its comparison and the form test stops at its size assertion instead
// of reading past the end.
std::string SchemeText()
{
    const std::optional<std::span<const uint8_t>> bytes = FindEmbeddedResource(CRD6SchemeResourceName);
    if (!bytes)
        return {};
    return std::string(bytes->begin(), bytes->end());
}

TEST(EmbeddedResourcesTest, TheSchemeIsTheFileOfTheTreeByteForByte)
{
    // Binary mode keeps the CR LF pairs and the leading byte-order mark unchanged, so the
    // comparison below sees the same bytes the build embedded, with no line-end translation.
    std::ifstream file(RD6_RESOURCES_DIR "/rd6cmscheme.ini", std::ios::binary);
    ASSERT_TRUE(file.good());
    const std::string onDisk{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // Without this check, an empty file and a missing resource would both give empty strings, and
    // the equality below would pass.
    ASSERT_FALSE(onDisk.empty());
    EXPECT_EQ(SchemeText(), onDisk) << "the build embeds the file as it is now";
}

TEST(EmbeddedResourcesTest, AnUnknownNameGivesNone)
{
    // Each name is a near miss: wrong case, an extension, a letter short, a trailing blank, or
    // empty. The lookup must match whole names only, so none of them may yield bytes.
    for (const char* name : {"", "RD6CMSCHEME", "rd6cmscheme.ini", "rd6cmschem", "rd6cmscheme "})
        EXPECT_FALSE(FindEmbeddedResource(name).has_value()) << '"' << name << '"';
}

// Byte-order mark, CR LF after every line (the last too), no quotes, Key=Value without blanks
// around "=", exactly one empty line between sections and none elsewhere, no comments.
TEST(EmbeddedResourcesTest, TheSchemeTextHasItsFixedForm)
{
    const std::string text = SchemeText();
    // More than three bytes, so the substr below compares a whole byte-order mark and at least one
    // byte follows it.
    ASSERT_GT(text.size(), 3u);
    EXPECT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_TRUE(text.ends_with("\r\n"));
    // Visits every LF in turn. The lf > 0 test keeps text[lf - 1] in range for an LF at byte 0,
    // and ASSERT stops at the first bare LF rather than reporting every later one.
    for (size_t lf = text.find('\n'); lf != std::string::npos; lf = text.find('\n', lf + 1))
        ASSERT_TRUE(lf > 0 && text[lf - 1] == '\r') << "bare LF at byte " << lf;
    EXPECT_EQ(text.find('"'), std::string::npos);
    // This is the only value that keeps a trailing blank; the loop below exempts exactly this line
    // from the no-trailing-blank rule.
    EXPECT_NE(text.find("\r\nValue1=Да \r\n"), std::string::npos) << "the DHCP caption keeps its blank";

    std::vector<std::string> lines;
    // Starts at byte 3, just past the byte-order mark, and cuts the text at each CR LF. For
    // example, mark + "[A]\r\nK=V\r\n" gives the lines "[A]" and "K=V". Bytes after the last CR LF
    // would be dropped, but the ends_with check above makes sure there are none.
    for (size_t at = 3, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
        lines.push_back(text.substr(at, end - at));
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.front().starts_with("[")) << "the text starts with its first section";
    // A non-empty last line means no blank line comes before the final CR LF.
    EXPECT_FALSE(lines.back().empty());
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        SCOPED_TRACE("line " + std::to_string(i + 1) + ": " + line);
        if (line.empty()) {
            // Together with the header check below, this allows exactly one empty line between
            // sections. A second empty line in a row fails here because the line after the first
            // is not a header. An empty last line also fails, since i + 1 reaches the line count.
            ASSERT_TRUE(i + 1 < lines.size() && lines[i + 1].starts_with("[")) << "an empty line only before a section";
            continue;
        }
        if (line.starts_with("[")) {
            EXPECT_TRUE(line.ends_with("]"));
            // Only the very first header, at i == 0, may come without an empty line before it.
            EXPECT_TRUE(i == 0 || lines[i - 1].empty()) << "one empty line before every section but the first";
            continue;
        }
        const size_t equals = line.find('=');
        ASSERT_NE(equals, std::string::npos) << "a key line";
        EXPECT_FALSE(line.starts_with(";"));
        EXPECT_NE(line.front(), ' ');
        EXPECT_NE(line[equals - 1], ' ');
        // A key with an empty value, such as Reports=, ends at its "=", so there is no character
        // after it to check.
        if (equals + 1 < line.size()) {
            EXPECT_NE(line[equals + 1], ' ');
        }
        if (line != "Value1=Да ") {
            EXPECT_NE(line.back(), ' ');
        }
    }
}

// The sections of the scheme, each with its keys in file order, read the way the loader reads
// them: the first section of a name answers and is then erased, repeated keys are consumed.
struct TSection {
    // The name between the brackets. Several sections share a header (every Separator and
    // Variable), so it does not identify a section on its own.
    std::string Header;
    // Keys in file order. A key may repeat, as PID, Interface and AllowedValue do, so a map would
    // lose entries.
    std::vector<std::pair<std::string, std::string>> Keys;
};

using TKeys = std::vector<std::pair<std::string, std::string>>;

// Key order of a variable section by kind; the rows below give the values.
TKeys Plain(const std::string& aType, const std::string& aName, const std::string& aAddr, const std::string& aSize,
            const std::string& aDefault)
{
    // Every plain variable lies in area I, and its keys follow this order: Type, Name, Addr,
    // Memory, Size, Default.
    return {{"Type", aType}, {"Name", aName}, {"Addr", aAddr}, {"Memory", "I"}, {"Size", aSize}, {"Default", aDefault}};
}

// A field of a line word: its bits stand right after Addr.
TKeys LineList(const std::string& aName, const std::string& aAddr, const std::string& aFirst, const std::string& aLast,
               const std::vector<std::string>& aValues)
{
    // Every bit field of a line word is four bytes with default 0. Its captions become Value0,
    // Value1 and so on by index; for example, CStop gives Value0=1 and Value1=2.
    TKeys keys = {{"Type", "List"},     {"Name", aName},  {"Addr", aAddr}, {"FirstBit", aFirst},
                  {"LastBit", aLast},   {"Memory", "I"},  {"Size", "4"},   {"Default", "0"}};
    for (size_t i = 0; i < aValues.size(); ++i)
        keys.emplace_back("Value" + std::to_string(i), aValues[i]);
    return keys;
}

TKeys Delimiter(const std::string& aName, const std::string& aAddr, const std::string& aSwitch)
{
    // A one-byte hexadecimal integer capped at 255. Its Condition is the switch name in brackets
    // followed by =(Да), so the delimiter depends on its own switch only.
    return {{"Type", "Integer"},   {"Name", aName},       {"Addr", aAddr},   {"Memory", "I"},
            {"Size", "1"},         {"MaxValue", "255"},   {"Hexadecimal", "1"}, {"Default", "0"},
            {"Condition", "[" + aSwitch + "]=(Да)"}};
}

TKeys Speed(const std::string& aAddr, const std::vector<std::string>& aSpeeds)
{
    // Each allowed speed is its own repeated AllowedValue key, appended after Default in list
    // order.
    TKeys keys = Plain("Integer", "Скорость", aAddr, "4", "9600");
    for (const std::string& speed : aSpeeds)
        keys.emplace_back("AllowedValue", speed);
    return keys;
}

const std::vector<std::string> CYesNo = {"Нет", "Да"};
const std::vector<std::string> CParity = {"Нет", "Even", "Odd", "Mark", "Space"};
const std::vector<std::string> CStop = {"1", "2"};

std::vector<TSection> ExpectedSections()
{
    const std::vector<std::string> speeds232 = {"1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200",
                                                "230400"};
    // The RS-485 speeds are the nine RS-232 speeds with 600 put first, ten in all.
    std::vector<std::string> speeds485 = speeds232;
    speeds485.insert(speeds485.begin(), "600");
    // The order here is the file's section order. TechNumber lists its keys in a different order
    // from a plain variable, with Addr last, and the DHCP Value1 keeps its trailing blank.
    return {
        {"Captions", {{"Title", "РД-6"}}},
        {"SchemeFile", {{"Version", "3"}, {"GUID", "{AE80939F-997F-4040-9810-2BA6A81DCC2A}"}}},
        {"Requirements", {{"PID", "$0000"}, {"PID", "$1015"}, {"MajorVersion", "1"}, {"MinorVersion", "4"}}},
        {"Exchange", {{"Interface", "usb"}, {"Interface", "udp"}}},
        {"Config", {{"PromptConfigSave", "1"}}},
        {"Folders", {{"Reports", ""}, {"Configs", ""}, {"ConfigExtension", "rd6config"}}},
        {"TechNumber",
         {{"Type", "String"}, {"Name", "Технологический номер"}, {"BytesPerChar", "1"}, {"Default", "10000000"},
          {"Memory", "I"}, {"Size", "8"}, {"Addr", "$0000"}}},
        // Rows 1 to 27: separators and variables in grid order.
        {"Separator", {{"Text", "Настройки Ethernet"}}},
        {"Variable", Plain("IP", "IP-адрес", "$0010", "4", "3232236016")},
        {"Variable", Plain("IP", "Маска", "$0014", "4", "4294967040")},
        {"Variable", Plain("IP", "Шлюз", "$0018", "4", "3232235777")},
        {"Variable",
         {{"Type", "Blob"}, {"Name", "Последние 3 байта MAC"},
          {"Description", "Будет сгенерировано автоматически при записи"}, {"Addr", "$001C"}, {"Memory", "I"},
          {"Size", "3"}, {"Default", "000000"}, {"OnClick", "GenerateMAC"}, {"OnWrite", "GenerateMAC"},
          {"FactoryOnly", "1"}}},
        {"Variable",
         {{"Type", "List"}, {"Name", "Использовать DHCP"}, {"Addr", "$001F"}, {"Memory", "I"}, {"Size", "1"},
          {"FirstBit", "0"}, {"LastBit", "0"}, {"Default", "0"}, {"Value0", "Нет"}, {"Value1", "Да "}}},
        {"Separator", {{"Text", "Настройки преобразователя RS-232"}}},
        {"Variable", Plain("Integer", "Размер буфера", "$0020", "4", "0")},
        {"Variable", Plain("Integer", "Таймаут приёма/передачи, мс", "$0024", "4", "0")},
        {"Variable", LineList("Использовать разделитель 1 (232)", "$0030", "7", "7", CYesNo)},
        {"Variable", Delimiter("Разделитель 1 (hex)", "$0028", "Использовать разделитель 1 (232)")},
        {"Variable", LineList("Использовать разделитель 2 (232)", "$0030", "8", "8", CYesNo)},
        {"Variable", Delimiter("Разделитель 2 (hex)", "$0029", "Использовать разделитель 2 (232)")},
        {"Variable", Speed("$002C", speeds232)},
        {"Variable", LineList("Контроль чётности", "$0030", "0", "2", CParity)},
        {"Variable", LineList("Стоповые биты", "$0030", "3", "4", CStop)},
        {"Variable", LineList("Контроль потока", "$0030", "5", "6", {"Нет", "RTS/CTS", "XON/XOFF"})},
        {"Separator", {{"Text", "Настройки преобразователя RS-485"}}},
        {"Variable", Plain("Integer", "Размер буфера", "$0040", "4", "0")},
        {"Variable", Plain("Integer", "Таймаут приёма/передачи, мс", "$0044", "4", "0")},
        {"Variable", LineList("Использовать разделитель 1 (485)", "$0050", "7", "7", CYesNo)},
        {"Variable", Delimiter("Разделитель 1 (hex)", "$0048", "Использовать разделитель 1 (485)")},
        {"Variable", LineList("Использовать разделитель 2 (485)", "$0050", "8", "8", CYesNo)},
        {"Variable", Delimiter("Разделитель 2 (hex)", "$0049", "Использовать разделитель 2 (485)")},
        {"Variable", Speed("$004C", speeds485)},
        {"Variable", LineList("Контроль чётности", "$0050", "0", "2", CParity)},
        {"Variable", LineList("Стоповые биты", "$0050", "3", "4", CStop)},
    };
}

TEST(EmbeddedResourcesTest, EverySectionHoldsItsKeysInLoaderOrder)
{
    const std::optional<std::span<const uint8_t>> bytes = FindEmbeddedResource(CRD6SchemeResourceName);
    ASSERT_TRUE(bytes.has_value());
    // Parses the embedded bytes directly from the span, so this test does not depend on the file
    // in the tree.
    TPlainMemIniFile ini(*bytes);
    const std::vector<TSection> expected = ExpectedSections();

    std::vector<std::string> headers, wanted;
    ini.ReadSections(headers);
    for (const TSection& section : expected)
        wanted.push_back(section.Header);
    // ReadSections lists every header once per section, repeats included, so this compares both
    // the count and the order of all sections.
    ASSERT_EQ(headers, wanted);

    int row = 0;
    for (const TSection& section : expected) {
        // Only separators and variables count as rows, so the trace numbers them 1 to 27 as the
        // grid does. The leading sections keep row 0 and show no row number.
        if (section.Header == "Separator" || section.Header == "Variable")
            ++row;
        SCOPED_TRACE("[" + section.Header + "]" + (row > 0 ? " row " + std::to_string(row) : std::string()));
        std::vector<std::string> keys, wantedKeys;
        // For a repeated header, the first remaining section of that name answers. EraseSection
        // below removes it, so the next Separator or Variable in the list reaches the following
        // section; without the erase, every row would be checked against the first one.
        ini.ReadSection(section.Header, keys);
        // Groups the values of a repeated key in file order; for example, Requirements gives PID
        // with "$0000" and then "$1015".
        std::map<std::string, std::vector<std::string>> wantedValues;
        for (const auto& [key, value] : section.Keys) {
            wantedKeys.push_back(key);
            wantedValues[key].push_back(value);
        }
        EXPECT_EQ(keys, wantedKeys);
        for (const auto& [key, values] : wantedValues)
            EXPECT_EQ(ini.ConsumeValues(section.Header, key), values) << key;
        ini.EraseSection(section.Header);
    }
    // 3 separators and 24 variables make the 27 rows.
    EXPECT_EQ(row, 27);
    EXPECT_EQ(ini.IndexOfSection("Variable"), -1) << "no variable beyond the 24 of the table";
}

}  // namespace
