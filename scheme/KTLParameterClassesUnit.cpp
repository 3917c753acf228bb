/*
 * Holds the parameter name, symbol and unit tables and matches text against them regardless of
 * letter case. FoldKTLLetterCase lowers ASCII capitals and two-byte Cyrillic capitals.
 * IndexInTable folds both the text and every entry before comparing, so entries may be written in
 * any case. GetKTLParameterIndex maps a name to its position in the names table and gives separate
 * results for an empty name and an unlisted one. IsKTLParameterName and IsKTLUnit first trim
 * blanks and control bytes from both ends.
 */
#include "KTLParameterClassesUnit.h"

#include <algorithm>
#include <string>

// A name's position here is the index GetKTLParameterIndex returns, so reordering entries changes
// every index.
const std::array<std::string_view, CKTLParameterCount> CKTLParameterNames = {
    RS_NAME_UNKNOWN,
    RS_NAME_TEMPERATURE,
    RS_NAME_HUMIDITY,
    RS_NAME_PRESSURE,
    RS_NAME_O2,
    RS_NAME_CO2,
    RS_NAME_CO,
    RS_NAME_H2,
    RS_NAME_CH4,
    RS_NAME_NO,
    RS_NAME_SPEED,
    RS_NAME_VOLTAGE,
    RS_NAME_CONTROL_TEMPERATURE,
    RS_NAME_ACCUMULATOR,
    RS_NAME_FLOWRATE,
    RS_NAME_CONTROL_O2,
    RS_NAME_PARTICLE_03,
    RS_NAME_PARTICLE_05,
    RS_NAME_PARTICLE_5,
    RS_NAME_LIQUID_VOLUME,
    RS_NAME_NH3,
    RS_NAME_H2S,
    RS_NAME_SIGNAL,
    RS_NAME_HEAT_FLUX,
    RS_NAME_TNS,
    RS_NAME_THERMORESISTANCE,
    RS_NAME_DELTA,
    RS_NAME_NO2,
    RS_NAME_SO2,
    RS_NAME_LATITUDE,
    RS_NAME_LONGITUDE,
    RS_NAME_POWER_TYPE,
    RS_NAME_NULL,
    RS_NAME_STATE,
    RS_NAME_E_POTENTIAL,
    RS_NAME_PH,
    RS_NAME_USER,
    RS_NAME_CHARGE,
    RS_NAME_TEMPERATURE_BLACK,
    RS_NAME_ILLUMINANCE,
    RS_NAME_COUNT,
    RS_NAME_COEFFICIENT,
    RS_NAME_PARTICLE,
    RS_NAME_CONCENTRATION,
    RS_NAME_N2,
    RS_NAME_MASS,
};

// Same length as CKTLParameterNames, its RS_SYMBOL_ entries in the same order as the RS_NAME_
// ones.
const std::array<std::string_view, CKTLParameterCount> CKTLParameterSymbols = {
    RS_SYMBOL_UNKNOWN,
    RS_SYMBOL_TEMPERATURE,
    RS_SYMBOL_HUMIDITY,
    RS_SYMBOL_PRESSURE,
    RS_SYMBOL_O2,
    RS_SYMBOL_CO2,
    RS_SYMBOL_CO,
    RS_SYMBOL_H2,
    RS_SYMBOL_CH4,
    RS_SYMBOL_NO,
    RS_SYMBOL_SPEED,
    RS_SYMBOL_VOLTAGE,
    RS_SYMBOL_CONTROL_TEMPERATURE,
    RS_SYMBOL_ACCUMULATOR,
    RS_SYMBOL_FLOWRATE,
    RS_SYMBOL_CONTROL_O2,
    RS_SYMBOL_PARTICLE_03,
    RS_SYMBOL_PARTICLE_05,
    RS_SYMBOL_PARTICLE_5,
    RS_SYMBOL_LIQUID_VOLUME,
    RS_SYMBOL_NH3,
    RS_SYMBOL_H2S,
    RS_SYMBOL_SIGNAL,
    RS_SYMBOL_HEAT_FLUX,
    RS_SYMBOL_TNS,
    RS_SYMBOL_THERMORESISTANCE,
    RS_SYMBOL_DELTA,
    RS_SYMBOL_NO2,
    RS_SYMBOL_SO2,
    RS_SYMBOL_LATITUDE,
    RS_SYMBOL_LONGITUDE,
    RS_SYMBOL_POWER_TYPE,
    RS_SYMBOL_NULL,
    RS_SYMBOL_STATE,
    RS_SYMBOL_E_POTENTIAL,
    RS_SYMBOL_PH,
    RS_SYMBOL_USER,
    RS_SYMBOL_CHARGE,
    RS_SYMBOL_TEMPERATURE_BLACK,
    RS_SYMBOL_ILLUMINANCE,
    RS_SYMBOL_COUNT,
    RS_SYMBOL_COEFFICIENT,
    RS_SYMBOL_PARTICLE,
    RS_SYMBOL_CONCENTRATION,
    RS_SYMBOL_N2,
    RS_SYMBOL_MASS,
};

// Searched only by IsKTLUnit; its length CKTLUnitCount is separate from the parameter count.
const std::array<std::string_view, CKTLUnitCount> CKTLUnits = {
    RS_UNIT_UNKNOWN,
    RS_UNIT_PERCENT,
    RS_UNIT_DPS,
    RS_UNIT_PPM,
    RS_UNIT_GM3,
    RS_UNIT_MGM3,
    RS_UNIT_CELSIUS_DEGREE,
    RS_UNIT_MMRT,
    RS_UNIT_VOLUME_PERCENT,
    RS_UNIT_ATMOSPHERE,
    RS_UNIT_MS,
    RS_UNIT_VOLT,
    RS_UNIT_KGSM2,
    RS_UNIT_OHM,
    RS_UNIT_M3H,
    RS_UNIT_PARTICLE,
    RS_UNIT_PARTICLE2,
    RS_UNIT_PARTICLE3,
    RS_UNIT_KPA,
    RS_UNIT_COUNTER,
    RS_UNIT_ML,
    RS_UNIT_KGH,
    RS_UNIT_WM2,
    RS_UNIT_TWT,
    RS_UNIT_TDT,
    RS_UNIT_TGT,
    RS_UNIT_M3S,
    RS_UNIT_CELSIUS_WT,
    RS_UNIT_GPA,
    RS_UNIT_PA,
    RS_UNIT_DEGREES,
    RS_UNIT_NULL,
    RS_UNIT_MILLIVOLT,
    RS_UNIT_BAR,
    RS_UNIT_MPA,
    RS_UNIT_LUX,
    RS_UNIT_PIECE,
    RS_UNIT_DBM,
    RS_UNIT_MCGM3,
    RS_UNIT_MLS,
    RS_UNIT_GKG,
    RS_UNIT_KGKG,
    RS_UNIT_G,
};

namespace {

// Capitals of the two-byte UTF-8 range the tables use: Ѐ-Џ (U+0400-U+040F) fold to
// ѐ-џ (U+0450-U+045F), А-Я (U+0410-U+042F) to а-я (U+0430-U+044F).
char32_t FoldCyrillic(char32_t aCodePoint)
{
    // Example: Ё U+0401 becomes U+0451 and Д U+0414 becomes U+0434; every other code point is
    // returned unchanged.
    if (aCodePoint >= 0x400 && aCodePoint <= 0x40F)
        return aCodePoint + 0x50;
    if (aCodePoint >= 0x410 && aCodePoint <= 0x42F)
        return aCodePoint + 0x20;
    return aCodePoint;
}

bool IsBlankOrControl(char aChar)
{
    const auto byte = static_cast<unsigned char>(aChar);
    // Bytes 0x00-0x20 and DEL count; every byte of a multi-byte UTF-8 sequence is 0x80 or above,
    // so trimming never cuts into a letter.
    return byte <= 0x20 || byte == 0x7F;
}

std::string_view Trimmed(std::string_view aText)
{
    while (!aText.empty() && IsBlankOrControl(aText.front()))
        aText.remove_prefix(1);
    while (!aText.empty() && IsBlankOrControl(aText.back()))
        aText.remove_suffix(1);
    return aText;
}

template <size_t Count>
int IndexInTable(const std::array<std::string_view, Count>& aTable, std::string_view aText)
{
    // Each entry is refolded on every comparison; if two entries fold alike, the lower index wins.
    const std::string folded = FoldKTLLetterCase(aText);
    const auto found = std::find_if(aTable.begin(), aTable.end(),
                                    [&](std::string_view aEntry) { return FoldKTLLetterCase(aEntry) == folded; });
    return found == aTable.end() ? -1 : static_cast<int>(found - aTable.begin());
}

} // namespace

std::string FoldKTLLetterCase(std::string_view aText)
{
    std::string result;
    result.reserve(aText.size());
    for (size_t i = 0; i < aText.size(); ++i) {
        const auto lead = static_cast<unsigned char>(aText[i]);
        if (lead >= 'A' && lead <= 'Z') {
            result += static_cast<char>(lead + ('a' - 'A'));
            continue;
        }
        // Only a lead byte 110xxxxx followed by a continuation byte is decoded; three- and
        // four-byte sequences, stray continuation bytes and a lead byte at the end are copied byte
        // by byte.
        const bool twoByteSequence = (lead & 0xE0) == 0xC0 && i + 1 < aText.size() &&
                                     (static_cast<unsigned char>(aText[i + 1]) & 0xC0) == 0x80;
        if (!twoByteSequence) {
            result += static_cast<char>(lead);
            continue;
        }
        const auto trail = static_cast<unsigned char>(aText[i + 1]);
        // Example: Я is D0 AF, giving (0x10 << 6) | 0x2F = U+042F; folding gives U+044F, written
        // back as D1 8F (я). Any other two-byte code point re-encodes to its original bytes.
        const char32_t codePoint = FoldCyrillic((char32_t(lead & 0x1F) << 6) | (trail & 0x3F));
        result += static_cast<char>(0xC0 | (codePoint >> 6));
        result += static_cast<char>(0x80 | (codePoint & 0x3F));
        ++i;
    }
    return result;
}

int GetKTLParameterIndex(std::string_view aName)
{
    // Unlike the two predicates below, the name is not trimmed, so surrounding blanks turn a
    // listed name into the unknown index.
    if (aName.empty())
        return CKTLParameterIndexNull;
    const int index = IndexInTable(CKTLParameterNames, aName);
    return index < 0 ? CKTLParameterIndexUnknown : index;
}

bool IsKTLParameterName(std::string_view aText)
{
    // Blanks and control bytes at either end are ignored, so text split from "<name>, <units>"
    // matches with its spaces.
    return IndexInTable(CKTLParameterNames, Trimmed(aText)) >= 0;
}

bool IsKTLUnit(std::string_view aText)
{
    return IndexInTable(CKTLUnits, Trimmed(aText)) >= 0;
}
