#include "SpecialFunctionsLinuxUnit.h"

#include "IniFilesUnit.h"
#include "VariableBlobUnit.h"

#include <algorithm>

namespace {

constexpr int64_t CMACTechNumberBase = 10000000;
constexpr size_t CMACTailBytes = 3;

} // namespace

bool GenerateMAC(TVariableBlob& aVariable, const std::string& aTechNumber)
{
    int32_t techNumber = 0;
    if (!TCustomIniFile::TryStrToInt(aTechNumber, techNumber))
        return false;
    const auto tail = static_cast<uint64_t>(int64_t(techNumber) - CMACTechNumberBase);
    std::vector<uint8_t> bytes(aVariable.FSize, 0);
    for (size_t i = 0; i < std::min(CMACTailBytes, bytes.size()); ++i)
        bytes[i] = static_cast<uint8_t>(tail >> (8 * i));
    aVariable.FValues = std::move(bytes);
    return true;
}
