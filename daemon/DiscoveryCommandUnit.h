#pragma once
// -i / --discover: the converters reachable from this computer, on USB or on Ethernet (the
// UDP broadcast). Only devices whose name says they are converters are listed.
#include "CommandLineUnit.h"

#include <optional>
#include <string>
#include <vector>

// The identification texts of the converters on USB that answered, in enumeration order, as
// printable UTF-8 (PrintableDeviceText). Every enumerated device is unreferenced on the way
// out, also when a read raises. Uses the process's exchange context.
std::vector<std::string> DiscoverUSBDevices();

// The line -i prints for a converter: "[tech] name" (USB) or "[ip] tech name" (Ethernet);
// nullopt when the display name of aID (UTF-8) does not contain "РД-6".
std::optional<std::string> FormatUSBDiscoveryLine(const std::string& aID);
std::optional<std::string> FormatEthernetDiscoveryLine(const std::string& aIPAddress, const std::string& aID);

// -i / --discover
[[noreturn]] void DiscoverCommand(const TCommandLine& aCommandLine);
