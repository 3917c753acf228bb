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

using TConfigurationBytes = std::array<uint8_t, CRD6ConfigReadSize>;

// An unsigned number: leading blanks (code 32), an optional "+", then decimal digits, or
// hexadecimal digits (either case) after "$", "x", "X", "0x" or "0X"; nothing may follow and
// the value must fit 32 bits. False, aValue untouched, for anything else ("-1", "0x", "").
bool TryStrToUInt32(std::string_view aText, uint32_t& aValue);

// Applies one pair as typed on the command line: split at every "=" into exactly a key and a
// value, the key compared in ASCII lower case, the value checked by the key's rule. Raises the
// pair's message (exit 1) and leaves aConfig as it was when the pair is refused.
void ApplyConfigurationPair(const std::string& aPair, TRD6Config& aConfig);

// The line (0 RS-232, 1 RS-485) has a field that differs between the two records.
bool LineChanged(const TRD6Config& aBefore, const TRD6Config& aAfter, int aLine);

// The 25 lines of "read", without line feeds.
std::vector<std::string> FormatConfigurationLines(const TRD6Config& aConfig);

// What "write" sends: the bytes as read, changed only in the bits that packing the edited
// record changes against packing the record as parsed from them. Bytes and bits the record
// does not model keep what the converter holds.
TConfigurationBytes MergeConfigurationBytes(std::span<const uint8_t, CRD6ConfigReadSize> aRead,
                                            const TRD6Config& aParsed, const TRD6Config& aEdited);

// -c / --configure; aCommandLine without the path switches.
[[noreturn]] void ConfigureCommand(const TCommandLine& aCommandLine, const TServicePaths& aPaths);
