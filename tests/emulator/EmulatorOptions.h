#pragma once
// Command line of rd6emu:
//   rd6emu [-q] [--bus N] [--control PATH] [--usb KEY:PID:ID]... [--foreign] [--no-hid] [-- CMD ARGS...]
// KEY names the converter in control commands (normally its tech number); PID is its idProduct
// (0x1015 or 4117); ID its identification text in UTF-8, the rest of the value ("\0" is NUL).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rd6emu {

struct ConverterOption {
    std::string key;
    std::uint16_t productId = 0;
    std::string idText;
};

struct EmulatorOptions {
    std::vector<ConverterOption> converters;
    bool foreign = false;  // a HID device of another vendor
    bool noHid = false;    // a device of the converters' vendor without a HID interface
    std::optional<int> bus;
    std::string controlPath;  // empty: a fresh temporary directory
    bool quiet = false;
    bool help = false;
    std::vector<std::string> command;  // after "--"
};

inline constexpr const char* ForeignDeviceKey = "foreign";
inline constexpr const char* NoHidDeviceKey = "no-hid";

// Throws std::invalid_argument with a message for the user.
EmulatorOptions ParseEmulatorOptions(const std::vector<std::string>& arguments);
ConverterOption ParseConverterOption(const std::string& value);
std::string EmulatorUsage();

}  // namespace rd6emu
