// Scheme texts may come from any file: whatever the bytes, loading either builds a scheme or
// raises Exception, and a scheme that loads answers everything the grid asks without another
// kind of failure. The same bytes are tried with the program's variable types as a plain text
// and through the pad; a plain text those types refuse is tried again with the tests' stand-ins,
// which load what the real types would refuse, so the loader's later steps are reached too. The
// bytes are also loaded unprotected, which reads the calibration and images entries. The
// descriptor JSON of what loads goes through the pretty-printer, and so do the bytes themselves.
#include "SchemeTestVariables.h"

#include "CMSchemeUnit.h"
#include "DescriptorUnit.h"
#include "CalibEntriesUnit.h"
#include "ExceptionUnit.h"
#include "JsonUtilityUnit.h"
#include "PlainMemIniFiles.h"
#include "SeparatorUnit.h"
#include "VariableUnit.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace {

void Exercise(TCMScheme& aScheme)
{
    aScheme.Default();
    aScheme.GetTitle();
    aScheme.PendingVariables();
    aScheme.GetOverlookedRequiredVariables();
    aScheme.GetConditionalVariables();
    std::vector<TVariable*> variables = aScheme.GetVariables();
    variables.push_back(aScheme.FTechNumber.get());
    for (TVariable* variable : variables) {
        variable->IsClickable();
        variable->IsReadable();
        variable->IsWritable();
        variable->IsVisible();
        variable->GetHint();
        variable->GetNameColorForList();
        variable->GetValueColorForList();
        variable->GetNameStyleForList();
        variable->GetParentSeparator();
        if (variable != aScheme.FTechNumber.get()) {
            aScheme.GetVariablesWithConditionOf(*variable);
            aScheme.VariableIsInfluencingDescriptorInConfig(*variable);
        }
        FormatJSON(variable->BuildDescriptorCompactJSON());
    }
    // The descriptor document; a name that is not UTF-8 is refused with Exception.
    aScheme.FDescriptorInConfig->GetPrettyJSON();
    aScheme.FDescriptorInConfig->GetGZippedJSONSize();
    for (const auto& separator : aScheme.FSeparators) {
        separator->IsVisible();
        separator->IsReadable();
        separator->IsWritable();
        separator->GetNameColorForList();
        separator->GetOverlookedRequiredVariables();
    }
    // Nothing here creates a folder: the calibration folder is never asked for.
    for (const auto& calib : aScheme.FCalibs) {
        try {
            calib->CheckCondition();
        } catch (const Exception&) {
            // A condition naming no variable fails when it is evaluated.
        }
        TCalib::BuildCommandLine(calib->FScheme, "", "12345678", "", calib->FArguments);
    }
    for (TVariable* variable : aScheme.GetVariables()) {
        try {
            aScheme.GetCalibsWithConditionOf(*variable);
        } catch (const Exception&) {
        }
    }
}

void TryLoadUnprotected(std::span<const uint8_t> aBytes)
{
    try {
        auto scheme = TCMScheme::FromIni(std::make_unique<TPlainMemIniFile>(aBytes), false, TestVariableRegistry());
        Exercise(*scheme);
    } catch (const Exception&) {
    }
}

// False when the scheme is refused.
bool TryLoad(std::span<const uint8_t> aBytes, bool aPadded, const TVariableRegistry& aRegistry)
{
    std::unique_ptr<TCMScheme> scheme;
    try {
        scheme = aPadded ? TCMScheme::FromProtectedStream(aBytes, aRegistry)
                         : TCMScheme::FromResource(aBytes, aRegistry);
    } catch (const Exception&) {
        // A refused scheme is an answer; any other exception reaches libFuzzer as a finding.
        return false;
    }
    try {
        Exercise(*scheme);
    } catch (const Exception&) {
        // An answer too, e.g. a descriptor name that is not UTF-8, refused when printed.
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    const std::span<const uint8_t> bytes(aData, aSize);
    // The stand-ins take the plain text the program's types refuse; the pad reads the same
    // whatever the types.
    if (!TryLoad(bytes, false, StandardVariableRegistry()))
        TryLoad(bytes, false, TestVariableRegistry());
    TryLoad(bytes, true, StandardVariableRegistry());
    TryLoadUnprotected(bytes);
    // The layout grows at most linearly with the text; deeper nesting is refused.
    try {
        const std::string layout = FormatJSON(std::string(reinterpret_cast<const char*>(aData), aSize));
        if (layout.size() > (2 * CFormatJSONMaxDepth + 4) * aSize + 1)
            __builtin_trap();
    } catch (const Exception&) {
    }
    return 0;
}
