#pragma once
// -c / --configure: shows or changes the network and serial-line settings a converter keeps in
// the first 128 bytes of its memory area "I", reached through the link of a configured port.
// "read" prints them, one "name: value" line each; "write" reads them, applies key=value pairs
// and writes them back, changing only the bits of the fields the pairs changed.
#include "CommandLineUnit.h"
#include "TRD6ConfigUnit.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The 25 lines of "read", without line feeds.
std::vector<std::string> FormatConfigurationLines(const TRD6Config& aConfig);

// -c / --configure; aCommandLine without the path switches.
[[noreturn]] void ConfigureCommand(const TCommandLine& aCommandLine, const TServicePaths& aPaths);
