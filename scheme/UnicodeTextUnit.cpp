/*
 * Converts between UTF-8 bytes, UTF-16 code units and code points with plain bit arithmetic.
 * DecodeUtf8 checks each sequence as it decodes it. The two Append functions encode one code point
 * each. Utf16ToUtf8 pairs surrogates and encodes the resulting code points with AppendUtf8.
 */
#include "UnicodeTextUnit.h"

bool DecodeUtf8(std::string_view aText, std::vector<char32_t>& aCodePoints)
{
    // Cleared first, so on False it holds just the code points decoded before the bad sequence.
    aCodePoints.clear();
    size_t i = 0;
    while (i < aText.size()) {
        const auto lead = static_cast<uint8_t>(aText[i]);
        char32_t codePoint = 0;
        size_t length = 0;
        // The smallest code point each length may carry; anything below it is an overlong form, so
        // C0 80 (zero in two bytes) is refused.
        char32_t minimum = 0;
        if (lead < 0x80) {
            codePoint = lead;
            length = 1;
        } else if ((lead & 0xE0) == 0xC0) {
            codePoint = lead & 0x1F;
            length = 2;
            minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            codePoint = lead & 0x0F;
            length = 3;
            minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            codePoint = lead & 0x07;
            length = 4;
            minimum = 0x10000;
        } else {
            // A continuation byte 80..BF or a byte F8..FF cannot start a sequence.
            return false;
        }
        // A sequence cut off by the end of the text.
        if (i + length > aText.size())
            return false;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<uint8_t>(aText[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        // Values above U+10FFFF and surrogates are not scalar values: F4 90 80 80 decodes to
        // 0x110000 and fails.
        if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            return false;
        aCodePoints.push_back(codePoint);
        i += length;
    }
    return true;
}

void AppendUtf8(std::string& aText, char32_t aCodePoint)
{
    // The length follows the code point's size: U+00E9 gives C3 A9.
    if (aCodePoint < 0x80) {
        aText += static_cast<char>(aCodePoint);
    } else if (aCodePoint < 0x800) {
        aText += static_cast<char>(0xC0 | (aCodePoint >> 6));
        aText += static_cast<char>(0x80 | (aCodePoint & 0x3F));
    } else if (aCodePoint < 0x10000) {
        aText += static_cast<char>(0xE0 | (aCodePoint >> 12));
        aText += static_cast<char>(0x80 | ((aCodePoint >> 6) & 0x3F));
        aText += static_cast<char>(0x80 | (aCodePoint & 0x3F));
    } else {
        aText += static_cast<char>(0xF0 | (aCodePoint >> 18));
        aText += static_cast<char>(0x80 | ((aCodePoint >> 12) & 0x3F));
        aText += static_cast<char>(0x80 | ((aCodePoint >> 6) & 0x3F));
        aText += static_cast<char>(0x80 | (aCodePoint & 0x3F));
    }
}

void AppendUtf16(std::vector<uint16_t>& aUnits, char32_t aCodePoint)
{
    if (aCodePoint < 0x10000) {
        aUnits.push_back(static_cast<uint16_t>(aCodePoint));
        return;
    }
    // The 20-bit offset is split into a high and a low surrogate: U+1F600 has offset 0xF600 and
    // gives D83D DE00.
    const char32_t offset = aCodePoint - 0x10000;
    aUnits.push_back(static_cast<uint16_t>(0xD800 + (offset >> 10)));
    aUnits.push_back(static_cast<uint16_t>(0xDC00 + (offset & 0x3FF)));
}

std::string Utf16ToUtf8(std::span<const uint16_t> aUnits, bool& aWellFormed)
{
    aWellFormed = true;
    std::string text;
    for (size_t i = 0; i < aUnits.size(); ++i) {
        const char32_t unit = aUnits[i];
        // A high surrogate directly followed by a low one forms one code point, and the low unit
        // is then skipped.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < aUnits.size() && aUnits[i + 1] >= 0xDC00 &&
            aUnits[i + 1] <= 0xDFFF) {
            AppendUtf8(text, 0x10000 + ((unit - 0xD800) << 10) + (aUnits[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            AppendUtf8(text, CReplacementCharacter);
            aWellFormed = false;
        } else {
            AppendUtf8(text, unit);
        }
    }
    return text;
}
