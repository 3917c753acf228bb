#pragma once
// USB HID transport: converters of vendor 0x3412 reached through HID feature reports
// (SET_REPORT carries the request, GET_REPORT fetches the answer). Every call enumerates the
// bus, takes the device's named lock, opens and claims it, exchanges and closes it again.
#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <vector>

struct libusb_device;

constexpr uint16_t CUSBVendorID = 0x3412;
constexpr uint16_t CUSBChecksumProductID = 0x1000;  // from this idProduct on, answers carry a checksum
constexpr int CUSBAttempts = 3;
constexpr int CUSBTransferTimeoutMs = 1000;
constexpr int CUSBAnswerDelayMs = 25;
constexpr int CUSBBusyDelayMs = 50;
// Busy answers do not count as failed attempts, but a device that never stops being busy
// must not hold the caller for ever: past this many, each busy answer counts.
constexpr int CUSBMaxUncountedBusy = 40;
constexpr uint32_t CUSBBlockSize = 64;
constexpr uint32_t CUSBMaxTransfer = 65535;
constexpr uint32_t CUSBMaxCommandData = 255;
constexpr uint32_t CUSBCommandAnswerSize = 128;
constexpr uint32_t CUSBIDBufferSize = 256;
constexpr uint8_t CUSBIdentifyCommand = 0x8F;
constexpr uint8_t CUSBStatusBusy = 0xFE;
extern const std::string CUSBAnyTechNumber;  // "99999999": the first converter found

// One owned libusb device reference.
class TUSBDeviceRef {
public:
    TUSBDeviceRef() = default;
    static TUSBDeviceRef Share(libusb_device* aDevice);  // takes a new reference
    TUSBDeviceRef(const TUSBDeviceRef& aOther);
    TUSBDeviceRef(TUSBDeviceRef&& aOther) noexcept;
    TUSBDeviceRef& operator=(TUSBDeviceRef aOther) noexcept;
    ~TUSBDeviceRef();

    libusb_device* Get() const { return FDevice; }
    explicit operator bool() const { return FDevice != nullptr; }

private:
    libusb_device* FDevice = nullptr;
};

// Tech number (or CUSBAnyTechNumber for a converter without one) to the device identified
// under it, so a converter's identification string is read only when it is first seen.
class TUSBDeviceCache {
public:
    std::mutex& Monitor() { return FMonitor; }
    std::map<std::string, TUSBDeviceRef>& Entries() { return FEntries; }
    bool Holds(libusb_device* aDevice) const;
    void Clear();

private:
    std::mutex FMonitor;
    std::map<std::string, TUSBDeviceRef> FEntries;
};

uint8_t USBReadCode(char aMemory);
uint8_t USBWriteCode(char aMemory);
uint8_t USBReportChecksum(std::span<const uint8_t> aBytes);

// The maker's HID devices on the bus, in libusb's order.
std::vector<TUSBDeviceRef> EnumerateUSBDevices();
// The converter with this tech number, identifying newly seen devices; empty when none.
TUSBDeviceRef FindUSBDevice(const std::string& aTechNumber);
// "%.3d:%d" of bus number and device address, e.g. "001:5".
std::string USBDevicePath(libusb_device* aDevice);
// The identification string in code page 1251, NUL bytes turned into blanks.
bool USBReadDeviceID(libusb_device* aDevice, std::string& aID);

bool USBReadMemory(const std::string& aTechNumber, char aMemory, uint32_t aAddress, std::span<uint8_t> aBuffer);
bool USBWriteMemory(const std::string& aTechNumber, char aMemory, uint32_t aAddress,
                    std::span<const uint8_t> aBuffer);
// aAnswer may be empty (answer bytes not wanted); aAnswerLength receives the answer length.
// An answer longer than aAnswer gives False and copies nothing.
bool USBCommand(const std::string& aTechNumber, uint8_t aCommand, std::span<const uint8_t> aData,
                std::span<uint8_t> aAnswer, uint16_t& aAnswerLength);
// A command's answer: how many bytes it carried, and how many one answer of this converter can
// carry at most (the report less its header, and less its checksum in checksum mode).
struct TUSBCommandAnswer {
    uint16_t Length = 0;
    uint16_t Capacity = 0;
};
bool USBCommand(const std::string& aTechNumber, uint8_t aCommand, std::span<const uint8_t> aData,
                std::span<uint8_t> aAnswer, TUSBCommandAnswer& aAnswerInfo);
bool USBReadID(const std::string& aTechNumber, std::string& aID);
