#pragma once
// Operations on 8-bit strings.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TAnsiStringRecordHelper {
public:
    // True when aText is not empty and every byte equals aAnsiChar.
    static bool ConsistsOfChar(const std::string& aText, char aAnsiChar);

    // The bytes that the hexadecimal text denotes, two digits per byte, either case.
    // Odd length: Exception "TAnsiStringRecordHelper.ToBinary: string length is not even".
    // A pair that is not exactly two hexadecimal digits: EConvertError naming the pair
    // ("'zz' is not a valid hexadecimal byte"; unprintable bytes shown as \xNN).
    static std::vector<uint8_t> ToBinary(const std::string& aText);

    // "Letter case ignored" everywhere in both programs means ASCII A-Z only: these fold those
    // 26 letters and leave every other byte (UTF-8 Cyrillic included) as it is.
    static std::string LowerCaseASCII(std::string_view aText);
    static bool SameTextASCII(std::string_view aLeft, std::string_view aRight);
};
