#pragma once
// The umockdev testbed with the emulated USB devices of one run, all on one bus number.
// Creating it sets UMOCKDEV_DIR in this process; a libusb program started with that and the umockdev
// preload library sees the devices. Hot-plug events reach such programs only when this process runs
// under the preload itself.

#include "DeviceBus.h"
#include "EmulatedConverter.h"
#include "UsbDeviceRecord.h"
#include "UsbGadget.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;

namespace rd6emu {

struct UsbDeviceSetup {
    std::string key;
    UsbDeviceShape shape;
    std::shared_ptr<EmulatedConverter> converter;  // null for devices that only enumerate
};

class UsbBus : public DeviceBus {
public:
    explicit UsbBus(int busNumber);  // 1..255
    ~UsbBus() override;
    UsbBus(const UsbBus&) = delete;
    UsbBus& operator=(const UsbBus&) = delete;

    int BusNumber() const { return busNumber_; }
    std::string RootDir() const;

    // Plugs a new device in; returns its bus:address. Throws std::invalid_argument for a duplicate key,
    // std::runtime_error when umockdev refuses.
    std::string AddDevice(const UsbDeviceSetup& setup);

    std::vector<DeviceState> Devices() const override;
    void Unplug(const std::string& key) override;
    std::string Replug(const std::string& key) override;

private:
    struct Slot {
        UsbDeviceSetup setup;
        int port = 0;
        int address = 0;
        bool plugged = false;
        UsbGadget* gadget = nullptr;  // of the current plug-in; owned by gadgets_
    };

    Slot& FindSlot(const std::string& key);
    void PlugIn(Slot& slot);
    void Vanish(const std::string& key, int address);

    const int busNumber_;
    UMockdevTestbed* testbed_;
    mutable std::recursive_mutex mutex_;
    std::vector<std::unique_ptr<Slot>> slots_;
    std::vector<std::unique_ptr<UsbGadget>> gadgets_;  // every gadget ever attached; umockdev may still call them
    int nextAddress_ = 2;  // address 1 is the root hub's
};

}  // namespace rd6emu
