// Identification strings come from devices: any bytes, decoded from cp1251, must give
// well-formed parts and never crash.
#include "CodePage1251Unit.h"
#include "IDReadUtilityUnit.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsEdgeByte(char c)
{
    return static_cast<unsigned char>(c) <= 32;
}

// Checks well-formed UTF-8. The lead byte sets the sequence length from 1 to 4. For 3- and 4-byte
// leads, the range of the first continuation byte is narrowed to reject overlong forms, surrogates
// and code points past U+10FFFF. For example, E0 80 80 fails because after E0 the next byte must
// be A0 to BF.
bool IsValidUtf8(std::string_view aText)
{
    size_t i = 0;
    while (i < aText.size()) {
        const auto lead = static_cast<unsigned char>(aText[i]);
        size_t length;
        unsigned char low = 0x80, high = 0xBF;
        if (lead < 0x80)
            length = 1;
        else if (lead >= 0xC2 && lead <= 0xDF)
            length = 2;
        else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else
            return false;
        // A sequence cut short by the end of the text is refused rather than read past the end.
        if (aText.size() - i < length)
            return false;
        for (size_t k = 1; k < length; ++k) {
            const auto byte = static_cast<unsigned char>(aText[i + k]);
            // Only the first continuation byte uses the narrowed range; later ones are always 0x80
            // to 0xBF.
            const unsigned char min = k == 1 ? low : 0x80;
            const unsigned char max = k == 1 ? high : 0xBF;
            if (byte < min || byte > max)
                return false;
        }
        i += length;
    }
    return true;
}

// An extracted tech number is either absent (empty) or exactly eight ASCII digits.
bool IsTechNumber(const std::string& aText)
{
    if (aText.empty())
        return true;
    if (aText.size() != 8)
        return false;
    for (char c : aText) {
        if (!IsDigit(c))
            return false;
    }
    return true;
}

// Empty, or r<digit>.<1 to 3 digits>.
bool IsVersion(const std::string& aText)
{
    if (aText.empty())
        return true;
    // A length of 4 to 6 leaves 1 to 3 characters after the dot. For example, "r2.15" passes,
    // while "r2." and "r2.1234" fail on size.
    if (aText.size() < 4 || aText.size() > 6 || aText[0] != 'r' || !IsDigit(aText[1]) || aText[2] != '.')
        return false;
    for (size_t i = 3; i < aText.size(); ++i) {
        if (!IsDigit(aText[i]))
            return false;
    }
    return true;
}

void Check(bool aCondition)
{
    if (!aCondition)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    const std::string id = Cp1251ToUtf8(std::string_view(reinterpret_cast<const char*>(aData), aSize));
    Check(IsValidUtf8(id));

    const std::string name = StripIDTags(id);
    Check(IsValidUtf8(name));
    Check(name.empty() || (!IsEdgeByte(name.front()) && !IsEdgeByte(name.back())));

    Check(IsTechNumber(ExtractTechNumber(id)));

    const std::string version = ExtractVersion(id);
    Check(IsVersion(version));

    const int major = ExtractMajorVersion(id);
    // The major version is the digit after 'r', or -1 when there is no version; "r3.07" gives 3.
    Check(version.empty() ? major == -1 : major == version[1] - '0');

    const int pid = ExtractPID(id);
    // A PID is either -1 or fits in 16 bits.
    Check(pid >= -1 && pid <= 65535);

    // With an empty name the display name is the whole input, edges and all.
    const std::string displayName = FormatDeviceName(id);
    Check(IsValidUtf8(displayName));
    // With a non-empty name, the display name must begin with that stripped name.
    Check(name.empty() ? displayName == id : displayName.compare(0, name.size(), name) == 0);
    return 0;
}
