#pragma once
// What control commands need of the bus the emulated devices sit on: their state, unplug and replug.

#include <cstdint>
#include <string>
#include <vector>

namespace rd6emu {

struct DeviceState {
    std::string key;         // control name: the tech number, or "foreign" / "no-hid"
    std::string busAddress;  // "001:5" (last one while unplugged)
    bool plugged = true;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    int connections = 0;     // open descriptors of the current plug-in
    int claims = 0;          // interfaces they hold claimed
};

class DeviceBus {
public:
    virtual ~DeviceBus() = default;
    virtual std::vector<DeviceState> Devices() const = 0;
    // Both throw std::invalid_argument for an unknown key or a device already in that state.
    virtual void Unplug(const std::string& key) = 0;
    // Plugs the device in again at a new address; returns its new bus:address.
    virtual std::string Replug(const std::string& key) = 0;
};

}  // namespace rd6emu
