#pragma once
// Operations on 8-bit strings.
#include <cstdint>
#include <string>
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
};
