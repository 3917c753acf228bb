/*
 * Lists the converters reachable over USB or over a UDP broadcast on Ethernet. It prints a
 * heading, then one line per answering device whose display name carries the converter mark; other
 * devices are skipped without a word. USB identification texts are made printable as they are
 * read, while Ethernet answers are made printable just before formatting.
 */
#include "DiscoveryCommandUnit.h"

#include "ExchangeContextUnit.h"
#include "ExchangeUDPUnit.h"
#include "ExchangeUSBLinuxUnit.h"
#include "IDReadUtilityUnit.h"

namespace {

// The port discovery answers come from; it also names the discovery's lock.
constexpr uint16_t CDiscoveryPort = 1337;

// This is a plain substring test, so the mark may stand anywhere in the display name.
bool IsConverterName(const std::string& aName)
{
    return aName.find(RSConverterNameMark) != std::string::npos;
}

} // namespace

std::vector<std::string> DiscoverUSBDevices()
{
    std::vector<std::string> result;
    // The references are dropped when the list goes, however this ends.
    const std::vector<TUSBDeviceRef> devices = EnumerateUSBDevices();
    for (const TUSBDeviceRef& device : devices) {
        std::string id;
        // A device whose identification cannot be read is left out of the list.
        if (USBReadDeviceID(device.Get(), id))
            result.push_back(PrintableDeviceText(id));
    }
    return result;
}

std::optional<std::string> FormatUSBDiscoveryLine(const std::string& aID)
{
    const std::string name = FormatDeviceName(aID);
    if (!IsConverterName(name))
        return std::nullopt;
    return FormatText(RSFoundUSBDevice, {ExtractTechNumber(aID), name});
}

std::optional<std::string> FormatEthernetDiscoveryLine(const std::string& aIPAddress, const std::string& aID)
{
    const std::string name = FormatDeviceName(aID);
    if (!IsConverterName(name))
        return std::nullopt;
    return FormatText(RSFoundEthernetDevice, {aIPAddress, ExtractTechNumber(aID), name});
}

void DiscoverCommand(const TCommandLine& aCommandLine)
{
    aCommandLine.CheckArguments(aCommandLine.Count() == 2, RSCommandLineDiscoveryHelp);
    // The kind is checked before any exchange context exists, so a wrong word fails without
    // touching a device.
    const std::string& kind = aCommandLine.Argument(2);
    if (kind != RSExchangeInterfaceUSBArgument && kind != RSExchangeInterfaceEthernetArgument)
        RaiseError(FormatText(RSInvalidExchangeInterface, {kind}));

    const TExchangeContext context;
    if (kind == RSExchangeInterfaceUSBArgument) {
        const std::vector<std::string> ids = DiscoverUSBDevices();
        // The heading is printed even when no converter answers.
        PrintLine(RSFoundDevices);
        for (const std::string& id : ids) {
            if (const auto line = FormatUSBDiscoveryLine(id))
                PrintLine(*line);
        }
    } else {
        const std::vector<TUDPDevice> answers = DiscoverUDPDevices(CDiscoveryPort);
        PrintLine(RSFoundDevices);
        for (const auto& [ipAddress, id] : answers) {
            if (const auto line = FormatEthernetDiscoveryLine(ipAddress, PrintableDeviceText(id)))
                PrintLine(*line);
        }
    }
    // DiscoverCommand always ends by raising here and never returns normally.
    RaiseSilentAbort();
}
