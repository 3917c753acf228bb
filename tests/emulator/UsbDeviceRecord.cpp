#include "UsbDeviceRecord.h"

#include <cstdio>

namespace rd6emu {

namespace {

std::string Format(const char* format, auto... values)
{
    char text[512];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

}  // namespace

Bytes UsbDescriptors(const UsbDeviceShape& shape)
{
    const std::uint8_t secondClass = shape.hid ? 0x03 : 0xFF;
    Bytes bytes = {
        // device: USB 2.0, class per interface, EP0 64 bytes, bcdDevice 1.00, no strings, 1 configuration
        0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40,
        static_cast<std::uint8_t>(shape.vendorId), static_cast<std::uint8_t>(shape.vendorId >> 8),
        static_cast<std::uint8_t>(shape.productId), static_cast<std::uint8_t>(shape.productId >> 8),
        0x00, 0x01, 0x00, 0x00, 0x00, 0x01,
        // configuration: total 50 bytes, 2 interfaces, bus powered, 100 mA
        0x09, 0x02, 0x32, 0x00, 0x02, 0x01, 0x00, 0x80, 0x32,
        // interface 0: vendor-specific, no endpoints
        0x09, 0x04, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00,
        // interface 1: HID (or vendor-specific), two endpoints
        0x09, 0x04, HidInterfaceNumber, 0x00, 0x02, secondClass, 0x00, 0x00, 0x00,
        // HID 1.11, one report descriptor of 34 bytes
        0x09, 0x21, 0x11, 0x01, 0x00, 0x01, 0x22, 0x22, 0x00,
        // EP1 IN and EP2 OUT, interrupt, 64 bytes, 1 ms
        0x07, 0x05, 0x81, 0x03, 0x40, 0x00, 0x01,
        0x07, 0x05, 0x02, 0x03, 0x40, 0x00, 0x01,
    };
    return bytes;
}

std::string UsbSysPath(int bus, int port)
{
    return Format("/sys/devices/pci0000:00/0000:00:14.0/usb%d/%d-%d", bus, bus, port);
}

std::string UsbDeviceNode(int bus, int address)
{
    return Format("/dev/bus/usb/%03d/%03d", bus, address);
}

std::string UsbBusAddress(int bus, int address)
{
    return Format("%03d:%d", bus, address);
}

// busnum, devnum, DEVNAME, DEVTYPE, SUBSYSTEM, the N: node and the descriptors are what libusb needs;
// the rest keeps udev-based tools happy.
std::string UsbSysfsRecord(const UsbDeviceShape& shape, int bus, int port, int address)
{
    const std::string descriptors = ToHex(UsbDescriptors(shape));
    const std::string node = UsbDeviceNode(bus, address);
    const int minor = (bus - 1) * 128 + address - 1;
    std::string record;
    record += "P: " + UsbSysPath(bus, port).substr(4) + "\n";
    record += "N: " + node.substr(5) + "=" + descriptors + "\n";
    record += "E: DEVNAME=" + node + "\n";
    record += "E: DEVTYPE=usb_device\n";
    record += "E: SUBSYSTEM=usb\n";
    record += "E: DRIVER=usb\n";
    record += Format("E: PRODUCT=%x/%x/100\n", shape.vendorId, shape.productId);
    record += Format("E: BUSNUM=%03d\nE: DEVNUM=%03d\n", bus, address);
    record += Format("E: MAJOR=189\nE: MINOR=%d\n", minor);
    record += Format("A: busnum=%d\nA: devnum=%d\n", bus, address);
    record += "A: speed=12\nA: bConfigurationValue=1\nA: bNumConfigurations=1\nA: bNumInterfaces= 2\n";
    record += Format("A: idVendor=%04x\nA: idProduct=%04x\n", shape.vendorId, shape.productId);
    record += Format("A: dev=189:%d\n", minor);
    record += "H: descriptors=" + descriptors + "\n\n";
    return record;
}

}  // namespace rd6emu
