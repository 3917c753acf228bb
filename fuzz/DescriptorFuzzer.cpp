// Area D holds whatever a device or anyone before us put there: any bytes must give either a
// document or an empty one with a reason, never more than the cap, and only Exception may
// escape. A document that decodes goes through the pretty-printer.
#include "DescriptorUnit.h"
#include "ExceptionUnit.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace {

void Check(bool aCondition)
{
    if (!aCondition)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    try {
        TDescriptorInDevice device;
        if (!device.AssignArea(std::span<const uint8_t>(aData, aSize)))
            return 0;
        Check(device.GetCompactJSON().size() <= 3 * CDescriptorMaxJSONBytes / 2);
        Check(device.DescriptorValid() == !device.GetCompactJSON().empty());
        Check(device.DescriptorValid() || !device.DescriptorExists() || !device.GetDecodeError().empty());
        device.GetPrettyJSON();
        device.GetDescriptorVersion();
    } catch (const Exception&) {
    }
    return 0;
}
