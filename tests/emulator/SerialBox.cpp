/*
 * Names and parses box kinds and tracks the channel a box has selected: by direct selection, by
 * clocking a shift register or by reading a converter register.
 */
#include "SerialBox.h"

#include <stdexcept>

namespace rd6emu {

std::string SerialBoxKindName(SerialBoxKind kind)
{
    switch (kind) {
    case SerialBoxKind::Rs485: return "rs485";
    case SerialBoxKind::Rs232: return "rs232";
    case SerialBoxKind::UsbTunnel: return "usb";
    }
    return "?";
}

SerialBoxKind ParseSerialBoxKind(std::string_view text)
{
    for (SerialBoxKind kind : {SerialBoxKind::Rs485, SerialBoxKind::Rs232, SerialBoxKind::UsbTunnel})
        if (text == SerialBoxKindName(kind))
            return kind;
    throw std::invalid_argument("unknown box " + std::string(text) + " (rs485 rs232 usb)");
}

SerialBox::SerialBox(SerialBoxKind kind, std::shared_ptr<EmulatedConverter> tunnel)
    : kind_(kind), tunnel_(std::move(tunnel))
{
    // A usb box reads its channel through the converter.
    if (kind_ == SerialBoxKind::UsbTunnel && !tunnel_)
        throw std::invalid_argument("a usb box needs its USB converter");
    // An empty shift register plus one gives channel 1.
    if (kind_ == SerialBoxKind::Rs232)
        channel_ = 1;
}

std::optional<unsigned> SerialBox::Rs485Channel(std::uint8_t code)
{
    // Example: 0xF3 gives 4 and 0xEA gives 11.
    if (code >= 0xF0 && code <= 0xF7)
        return code - 0xF0 + 1u;
    if (code >= 0xE8 && code <= 0xEF)
        return code - 0xE8 + 9u;
    return std::nullopt;
}

unsigned SerialBox::Clock(bool rtsLevel)
{
    // RTS inverted shifts in at the low bit and the mask keeps four bits: from 0, RTS low gives 1,
    // so channel 2.
    shift_ = ((shift_ << 1) | (rtsLevel ? 0u : 1u)) & 0xF;
    channel_ = shift_ + 1;
    return channel_;
}

unsigned SerialBox::Channel() const
{
    if (kind_ != SerialBoxKind::UsbTunnel)
        return channel_;
    const Bytes value = tunnel_->ReadMemory(0, TunnelChannelRegister, 4);
    return value[0] | value[1] << 8 | value[2] << 16 | static_cast<unsigned>(value[3]) << 24;
}

}  // namespace rd6emu
