#pragma once
// What libusb sees of an emulated USB device: descriptors and the umockdev sysfs record.

#include "EmulatorBytes.h"

#include <cstdint>
#include <string>

namespace rd6emu {

constexpr std::uint16_t ConverterVendorId = 0x3412;
constexpr std::uint16_t ForeignVendorId = 0x1D50;
constexpr int HidInterfaceNumber = 1;  // interface 0 is vendor-specific, so the position must be looked up

struct UsbDeviceShape {
    std::uint16_t vendorId = ConverterVendorId;
    std::uint16_t productId = 0;
    bool hid = true;  // false: both interfaces vendor-specific
};

// Device descriptor followed by the whole configuration descriptor, as sysfs "descriptors" holds them.
Bytes UsbDescriptors(const UsbDeviceShape& shape);

// "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-3" for bus 1, port 3.
std::string UsbSysPath(int bus, int port);
// "/dev/bus/usb/001/005".
std::string UsbDeviceNode(int bus, int address);
// "001:5", the bus:address form the exchange library prints.
std::string UsbBusAddress(int bus, int address);

// Record for umockdev_testbed_add_from_string().
std::string UsbSysfsRecord(const UsbDeviceShape& shape, int bus, int port, int address);

}  // namespace rd6emu
