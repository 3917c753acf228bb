// INI text comes from files anyone may have edited: any bytes must load without a crash, and
// what is written must load back to the same text and the same values.
#include "ExceptionUnit.h"
#include "IniFilesUnit.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

void Check(bool aCondition)
{
    if (!aCondition)
        __builtin_trap();
}

// Every key of every section of aFrom reads the same from aTo.
void CheckSameValues(const TMemIniFile& aFrom, const TMemIniFile& aTo)
{
    std::vector<std::string> sections;
    aFrom.ReadSections(sections);
    for (const auto& section : sections) {
        std::vector<std::string> keys;
        aFrom.ReadSection(section, keys);
        for (const auto& key : keys) {
            Check(aTo.ValueExists(section, key));
            Check(aTo.ReadString(section, key, "") == aFrom.ReadString(section, key, ""));
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    TMemIniFile loaded;
    loaded.SetText(std::string_view(reinterpret_cast<const char*>(aData), aSize));
    const std::string written = loaded.GetText();

    TMemIniFile reloaded;
    reloaded.SetText(written);
    Check(reloaded.GetText() == written);
    Check(reloaded.BadLines().size() == loaded.BadLines().size());
    CheckSameValues(loaded, reloaded);

    // Writing each value through WriteString: accepted or refused with Exception, and an
    // accepted one reads back unchanged after a write and a reload.
    TMemIniFile rebuilt;
    std::vector<std::string> sections;
    loaded.ReadSections(sections);
    for (const auto& section : sections) {
        std::vector<std::string> keys;
        loaded.ReadSection(section, keys);
        for (const auto& key : keys) {
            const std::string value = loaded.ReadString(section, key, "");
            try {
                rebuilt.WriteString(section, key, value);
            } catch (const Exception&) {
                Check(section.find('\0') != std::string::npos || key.find('\0') != std::string::npos ||
                      value.find('\0') != std::string::npos);
                continue;
            }
            Check(rebuilt.ReadString(section, key, "") == value);
        }
    }
    TMemIniFile rebuiltReloaded;
    rebuiltReloaded.SetText(rebuilt.GetText());
    Check(rebuiltReloaded.GetText() == rebuilt.GetText());
    Check(rebuiltReloaded.BadLines().empty());
    CheckSameValues(rebuilt, rebuiltReloaded);
    return 0;
}
