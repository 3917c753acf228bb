#include "AnsiStringRecordHelperUnit.h"

#include "ExceptionUnit.h"

#include <string_view>

namespace {

// Only the 22 hexadecimal digits: no blanks, signs or "0x" that a library conversion would let by.
int HexDigitValue(char aChar)
{
    if (aChar >= '0' && aChar <= '9')
        return aChar - '0';
    if (aChar >= 'a' && aChar <= 'f')
        return aChar - 'a' + 10;
    if (aChar >= 'A' && aChar <= 'F')
        return aChar - 'A' + 10;
    return -1;
}

// The pair as a message can show it: bytes outside printable ASCII as \xNN, so a NUL cannot
// cut the message short and half a UTF-8 character cannot break it.
std::string ShownPair(std::string_view aPair)
{
    static const char CDigits[] = "0123456789ABCDEF";
    std::string shown;
    for (char c : aPair) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            shown += c;
        } else {
            shown += "\\x";
            shown += CDigits[byte >> 4];
            shown += CDigits[byte & 0x0F];
        }
    }
    return shown;
}

} // namespace

bool TAnsiStringRecordHelper::ConsistsOfChar(const std::string& aText, char aAnsiChar)
{
    if (aText.empty())
        return false;
    for (char c : aText) {
        if (c != aAnsiChar)
            return false;
    }
    return true;
}

std::vector<uint8_t> TAnsiStringRecordHelper::ToBinary(const std::string& aText)
{
    if (aText.size() % 2 != 0)
        throw Exception("TAnsiStringRecordHelper.ToBinary: string length is not even");

    std::vector<uint8_t> result;
    result.reserve(aText.size() / 2);
    for (size_t i = 0; i < aText.size(); i += 2) {
        const int high = HexDigitValue(aText[i]);
        const int low = HexDigitValue(aText[i + 1]);
        if (high < 0 || low < 0)
            throw EConvertError("'" + ShownPair(std::string_view(aText).substr(i, 2)) + "' is not a valid hexadecimal byte");
        result.push_back(static_cast<uint8_t>(high * 16 + low));
    }
    return result;
}

std::string TAnsiStringRecordHelper::LowerCaseASCII(std::string_view aText)
{
    std::string result(aText);
    for (char& c : result)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return result;
}

bool TAnsiStringRecordHelper::SameTextASCII(std::string_view aLeft, std::string_view aRight)
{
    return aLeft.size() == aRight.size() && LowerCaseASCII(aLeft) == LowerCaseASCII(aRight);
}
