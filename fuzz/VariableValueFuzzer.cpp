// Variable types of the standard registry against any keys and device bytes: the input picks
// a Type word and its keys (size, bits, bytes per character, format, K, B, decimals,
// captions...), then the device bytes. Loading may refuse with Exception; a variable that
// loads parses the bytes, answers every text and number, and packs into exactly FSize bytes.
// A value read and packed unchanged gives back the very bytes read; a text saved to a
// configuration file loads back the same, but for the zeros that pad it to its field.
#include "ExceptionUnit.h"
#include "IniFilesUnit.h"
#include "PlainMemIniFiles.h"
#include "VariableRegistryUnit.h"
#include "VariableUnit.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

namespace {

// Every Type word a scheme may name; those the registry lacks are skipped.
const std::vector<std::string> CTypeWords = {"string", "integer", "float", "floatarray", "list",
                                             "datetime", "blob", "ip", "special"};

struct TKeyChoice {
    const char* Name;
    std::vector<const char*> Values;
};

// One input byte per key: bit 0 says whether the key is there, the rest picks its value.
const std::vector<TKeyChoice> CKeys = {
    {"Size", {"1", "2", "4", "8", "3", "6", "5", "0", "12", "16", "7", "255", "-1", "65536"}},
    {"Informational", {"1", "0"}},
    {"BytesPerChar", {"1", "2", "0", "3", "257"}},
    {"MinLength", {"0", "1", "8", "255"}},
    {"MaxLength", {"0", "2", "4", "10", "300", "255"}},
    {"NumbersOnly", {"1", "0"}},
    {"FirstBit", {"0", "3", "4", "5", "7", "15", "31", "32", "-1", "-2", "127", "128", "255"}},
    {"LastBit", {"0", "2", "6", "7", "15", "31", "32", "40", "-1", "-2", "127", "255"}},
    {"Signed", {"0", "1"}},
    {"Hexadecimal", {"1", "0"}},
    {"Binary", {"1", "0"}},
    {"KCoefficient", {"0.1", "0,5", "2", "-3", "0", "1e39", "1e-45", "3.4e38", "NaN", "x"}},
    {"BCoefficient", {"-40", "0.5", "1e39", "-1e38", "NaN"}},
    {"Decimal", {"0", "1", "2", "6", "40", "255", "256"}},
    {"MinValue", {"0", "-5", "1", "0.5", "-2147483649", "9223372036854775807", "-1e30"}},
    {"MaxValue", {"0", "255", "247", "2.0", "4294967296", "-9223372036854775808", "1e30"}},
    {"Default", {"random", "0", "7", "1,5", "-1", "abc", "00 1A FF", "192.168.1.240", "01.02.2024 14:05:09",
                 "ABC", "ABCDE"}},
    {"AllowedValue", {"0", "1", "9600", "0.2", "-1"}},
    {"AllowedValue", {"2", "4", "1.5"}},
    {"Format", {"ulvas", "unix", "unixutc", "ULVAS", "x"}},
    {"AllowTimezone", {"1", "0"}},
    {"Value0", {"Нет", "0"}},
    {"Value1", {"Да ", "1"}},
    {"Value01", {"дубль"}},
    {"Value2", {"57600 бод", "два"}},
    {"Value$FF", {"255"}},
    {"Value300", {"много"}},
    {"Default0", {"1", "0,5", "NaN", "x"}},
    {"Default1", {"0", "-2.5"}},
    {"Default2", {"3"}},
    {"OnClick", {"x", "screenshot"}},
};

size_t Consume(std::span<const uint8_t>& aInput)
{
    if (aInput.empty())
        return 0;
    const uint8_t value = aInput[0];
    aInput = aInput.subspan(1);
    return value;
}

void IgnoreRefusal(auto aAction)
{
    try {
        aAction();
    } catch (const Exception&) {
        // A refusal is an answer; any other exception reaches libFuzzer as a finding.
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    std::span<const uint8_t> input(aData, aSize);
    std::vector<std::string> words;
    for (const auto& word : CTypeWords)
        if (StandardVariableRegistry().Contains(word))
            words.push_back(word);
    if (words.empty() || input.empty())
        return 0;
    const std::string& type = words[Consume(input) % words.size()];

    std::string text = "[Variable]\nType=" + type + "\nName=V\nMemory=I\nAddr=0\n";
    for (const auto& key : CKeys) {
        const size_t choice = Consume(input);
        if ((choice & 1) != 0)
            text += std::string(key.Name) + "=" + key.Values[(choice >> 1) % key.Values.size()] + "\n";
    }
    TPlainMemIniFile ini(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    auto variable = StandardVariableRegistry().Create(type, nullptr);
    try {
        variable->LoadScheme(ini, "Variable");
    } catch (const Exception&) {
        return 0;
    }
    variable->Default();

    // Exactly FSize device bytes, from the rest of the input (zeros when it runs out).
    std::vector<uint8_t> device(variable->FSize, 0);
    std::copy_n(input.begin(), std::min(input.size(), device.size()), device.begin());
    bool parsed = false;
    IgnoreRefusal([&] {
        variable->Parse(device);
        parsed = true;
    });
    if (parsed && !variable->FInformational && !variable->FFixed) {
        std::vector<uint8_t> packed = device;
        variable->Pack(packed);
        if (packed != device)
            std::abort();  // a read followed by a write changed bytes nobody edited
    }

    variable->AsString();
    variable->GetValueForList();
    variable->GetDefaultForList();
    variable->AsSingle();
    variable->AsInt64();
    variable->IsCorrect();
    variable->GetHint();
    variable->ReadBeforeWriteRequired();
    IgnoreRefusal([&] { variable->BuildDescriptorCompactJSON(); });
    auto copy = variable->Clone();
    IgnoreRefusal([&] {
        TMemIniFile file;
        variable->SaveValue(file);
        copy->LoadValue(file);
        // A text, zero bytes and line breaks included, comes back from the file as it went in,
        // but for the zeros that pad it to its field (packing puts them back).
        const auto text = [](std::string aText) {
            return aText.erase(aText.find_last_not_of('\0') + 1);
        };
        if (variable->TypeName() == "string" && text(copy->AsString()) != text(variable->AsString()))
            std::abort();
        copy->IsCorrect();
    });
    std::vector<uint8_t> image(variable->FSize, 0);
    IgnoreRefusal([&] { copy->Pack(image); });
    variable->Default();
    IgnoreRefusal([&] { variable->Pack(image); });
    return 0;
}
