#pragma once
// A channel switch in front of the devices of a serial line: frames to address 0xFFFF go to the
// device of the selected channel.
//   rs485: a device at 0xFFFE whose R:0 takes a select code: F0-F7 channels 1-8, E8-EF channels 9-16.
//   rs232: a 4-bit shift register clocked on rising DTR, the data bit being RTS inverted;
//          channel = value + 1.
//   usb:   a USB converter whose R:0x20000 (32 bits, little-endian) holds the channel.
// Not thread-safe; the owning line locks.

#include "EmulatedConverter.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace rd6emu {

enum class SerialBoxKind { Rs485, Rs232, UsbTunnel };

std::string SerialBoxKindName(SerialBoxKind kind);  // "rs485" "rs232" "usb"
SerialBoxKind ParseSerialBoxKind(std::string_view text);  // throws std::invalid_argument

constexpr std::uint32_t TunnelChannelRegister = 0x20000;

class SerialBox {
public:
    // tunnel: the USB converter of a usb box, else null.
    SerialBox(SerialBoxKind kind, std::shared_ptr<EmulatedConverter> tunnel);

    SerialBoxKind Kind() const { return kind_; }
    // The channel of an RS-485 select code; nullopt for a code outside the two ranges.
    static std::optional<unsigned> Rs485Channel(std::uint8_t code);
    void Select(unsigned channel) { channel_ = channel; }
    // RS-232: one rising DTR edge with RTS at rtsLevel; returns the channel it leaves selected.
    unsigned Clock(bool rtsLevel);
    // Where $FFFF frames go now; 0 before an RS-485 box was ever selected.
    unsigned Channel() const;

private:
    SerialBoxKind kind_;
    std::shared_ptr<EmulatedConverter> tunnel_;
    unsigned channel_ = 0;
    unsigned shift_ = 0;
};

}  // namespace rd6emu
