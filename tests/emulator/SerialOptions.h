#pragma once
// Serial lines on the command line of rd6emu:
//   --line NAME                     a serial line on a pseudo-terminal (its path is printed)
//   --serial LINE:KEY:ADDRESS:ID    a device at ADDRESS (decimal or 0x hex) on the line
//   --box LINE:rs485|rs232          a channel switch in front of the line's --channel devices
//   --box LINE:usb:USBKEY           the same, its channel register in R:0x20000 of --usb USBKEY
//   --channel LINE:N:KEY:ID         a device behind channel N (1..16) of the line's box
// KEY names the device in control commands; ID is its identification text (UTF-8, "\0" is NUL).

#include "SerialBox.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace rd6emu {

struct SerialDeviceOption {
    std::string line;
    std::string key;
    std::uint16_t address = 0;
    std::string idText;
};

struct SerialChannelOption {
    std::string line;
    unsigned channel = 0;
    std::string key;
    std::string idText;
};

struct SerialBoxOption {
    std::string line;
    SerialBoxKind kind = SerialBoxKind::Rs485;
    std::string tunnelKey;  // usb box
};

struct SerialOptions {
    std::vector<std::string> lines;
    std::vector<SerialDeviceOption> devices;
    std::vector<SerialChannelOption> channels;
    std::vector<SerialBoxOption> boxes;

    bool Empty() const { return lines.empty(); }
};

// Takes one of the options above (value() fetches its value); false for any other argument.
// Throws std::invalid_argument for a malformed value.
bool ParseSerialOption(const std::string& argument, const std::function<std::string()>& value, SerialOptions& options);
// Checks the options against each other once all are read: known lines, one box per line,
// channels only behind a box, keys unique among themselves and usedKeys, the usb box's key among
// usbKeys. Throws std::invalid_argument.
void CheckSerialOptions(const SerialOptions& options, const std::vector<std::string>& usbKeys,
                        const std::vector<std::string>& usedKeys);
std::string SerialUsage();

}  // namespace rd6emu
