/*
 * Stores calibration points in an INI section under keys suffixed with the point's index, such as
 * X3 and Active3, and maps a point's state to a display color. SavePoint and LoadPoint are paired:
 * a NaN coordinate or a zero DateTime is written as no key and read back as NaN or 0, while Active
 * is always written.
 */
#include "QRCMConstantsUnit.h"

#include "IniFilesUnit.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace {

constexpr TAlphaColor CInactivePointColor = TAlphaColorRecordHelper::RGBA(0xFF, 0x00, 0x00, 0xFF);
constexpr TAlphaColor CAutomaticPointColor = TAlphaColorRecordHelper::RGBA(0x44, 0xA3, 0x66, 0xFF);
constexpr TAlphaColor CManualPointColor = TAlphaColorRecordHelper::RGBA(0x44, 0x66, 0xA3, 0xFF);

std::string Key(const char* aName, int32_t aIndex)
{
    // Key("X", 3) gives "X3"; a negative index gives "X-3".
    return aName + std::to_string(aIndex);
}

// The shortest text that gives back the same 32-bit float.
std::string FloatText(float aValue)
{
    char buffer[32];
    // to_chars writes no terminator, so the string is built from buffer up to result.ptr.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, aValue);
    return std::string(buffer, result.ptr);
}

double ReadNumber(const TCustomIniFile& aIniFile, const std::string& aSection, const std::string& aIdent,
                  double aDefault)
{
    double value = aDefault;
    // Through TryStrToFloat, a missing key (empty text) or unparsable text returns aDefault, which
    // is NaN for coordinates.
    return TCustomIniFile::TryStrToFloat(aIniFile.ReadString(aSection, aIdent, ""), value) ? value : aDefault;
}

} // namespace

void TCalibPoint::Initialize()
{
    const float none = std::numeric_limits<float>::quiet_NaN();
    Initialize(none, none, none, false);
}

void TCalibPoint::Initialize(float aX, float aY, float aZ, bool aActive)
{
    X = aX;
    Y = aY;
    Z = aZ;
    // Automatic is always reset and DateTime is restamped with SchemeNow, so re-initializing a
    // loaded point discards both.
    Automatic = false;
    DateTime = SchemeNow();
    Active = aActive;
}

TAlphaColor TCalibPoint::GetColor() const
{
    // Inactive wins over Automatic: an inactive automatic point still gets CInactivePointColor.
    if (!Active)
        return CInactivePointColor;
    return Automatic ? CAutomaticPointColor : CManualPointColor;
}

TAlphaColor TCalibPoint::GetAlphaColor() const
{
    return GetColor();
}

std::string TCalibPoint::BuildHint() const
{
    return {};
}

void TCalibPoint::SavePoint(TCustomIniFile& aIniFile, const std::string& aSection, int32_t aIndex) const
{
    const std::pair<const char*, float> coordinates[] = {{"X", X}, {"Y", Y}, {"Z", Z}};
    for (const auto& [name, value] : coordinates) {
        // Skipping NaN keeps the key absent, and LoadPoint's NaN default restores the NaN.
        if (!std::isnan(value))
            aIniFile.WriteString(aSection, Key(name, aIndex), FloatText(value));
    }
    if (Automatic)
        aIniFile.WriteString(aSection, Key("Automatic", aIndex), "1");
    if (DateTime != 0)
        aIniFile.WriteString(aSection, Key("DateTime", aIndex), TCustomIniFile::FloatToStr(DateTime));
    aIniFile.WriteString(aSection, Key("Active", aIndex), Active ? "1" : "0");
}

void TCalibPoint::LoadPoint(const TCustomIniFile& aIniFile, const std::string& aSection, int32_t aIndex)
{
    const double none = std::numeric_limits<double>::quiet_NaN();
    // A NaN default survives the cast to float as NaN.
    X = static_cast<float>(ReadNumber(aIniFile, aSection, Key("X", aIndex), none));
    Y = static_cast<float>(ReadNumber(aIniFile, aSection, Key("Y", aIndex), none));
    Z = static_cast<float>(ReadNumber(aIniFile, aSection, Key("Z", aIndex), none));
    Automatic = aIniFile.ReadBool(aSection, Key("Automatic", aIndex), false);
    DateTime = ReadNumber(aIniFile, aSection, Key("DateTime", aIndex), 0);
    // A point saved without an Active key would load as inactive, but SavePoint always writes that
    // key.
    Active = aIniFile.ReadBool(aSection, Key("Active", aIndex), false);
}
