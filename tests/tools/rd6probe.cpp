// Lists the converters on USB through the exchange library: bus:address, tech number and
// display name of each. A quick look at what the transport sees.
#include "CodePage1251Unit.h"
#include "ExchangeContextUnit.h"
#include "ExchangeFailureUnit.h"
#include "ExchangeUSBLinuxUnit.h"
#include "IDReadUtilityUnit.h"

#include <csignal>
#include <cstdio>

int main()
{
    std::signal(SIGPIPE, SIG_IGN);
    TExchangeContext context;
    const auto devices = EnumerateUSBDevices();
    std::printf("%zu converter(s) on USB\n", devices.size());
    int failures = 0;
    for (const auto& device : devices) {
        std::string id;
        if (!USBReadDeviceID(device.Get(), id)) {
            std::printf("%s  cannot identify: %s\n", USBDevicePath(device.Get()).c_str(),
                        LastExchangeFailure().Text.c_str());
            ++failures;
            continue;
        }
        const std::string text = Cp1251ToUtf8(id);
        const std::string techNumber = ExtractTechNumber(text);
        std::printf("%s  [%s]  %s\n", USBDevicePath(device.Get()).c_str(), techNumber.empty() ? "--------" : techNumber.c_str(),
                    FormatDeviceName(text).c_str());
    }
    return devices.empty() || failures > 0 ? 1 : 0;
}
