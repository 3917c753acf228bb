#pragma once
// Constants of the port model: the converter's two lines, their TCP tunnel ports, the names of
// the serial-line codes of a configuration image, and the prefix of status-block names.
// Codes come from the configuration file and from converters, so nothing indexes these tables
// directly: the look-ups below answer for any code.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Indexed by a port's line (RD6Interface): 0 RS-232, 1 RS-485.
inline constexpr std::array<std::string_view, 2> CRD6RemoteInterfaces = {"RS-232", "RS-485"};
inline constexpr std::array<uint16_t, 2> C_RD6_INTERFACE_PORTS = {1338, 1339};
// Indexed by the parity, stop-bit and flow-control codes of a configuration image.
inline constexpr std::array<std::string_view, 5> C_PARITIES = {"none", "even", "odd", "mark", "space"};
inline constexpr std::array<int, 2> CStopBits = {1, 2};
inline constexpr std::array<std::string_view, 3> CFlowControls = {"off", "rts/cts", "xon/xoff"};
// A port's status block is this followed by its path with every "/" made "-".
inline constexpr std::string_view CSharedMemoryString = "/RD6SharedMemory";

// "RS-232", "RS-485", or "---" for any other line.
std::string RemoteInterfaceName(int aRD6Interface);
// The converter's TCP tunnel port of the line; none for any other line.
std::optional<uint16_t> RemoteInterfacePort(int aRD6Interface);
// The name of a code, or "?" and the decimal code ("?5") for one past the table.
std::string ParityName(unsigned aCode);
std::string StopBitsName(unsigned aCode);  // "1", "2"
std::string FlowControlName(unsigned aCode);
