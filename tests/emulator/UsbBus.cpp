#include "UsbBus.h"

#include <umockdev.h>

#include <stdexcept>

namespace rd6emu {

namespace {

constexpr int MaxAddress = 127;

}  // namespace

UsbBus::UsbBus(int busNumber) : busNumber_(busNumber), testbed_(nullptr)
{
    if (busNumber < 1 || busNumber > 255)
        throw std::invalid_argument("bus number must be 1..255");
    testbed_ = umockdev_testbed_new();
}

UsbBus::~UsbBus()
{
    // The testbed first: it stops the worker thread that calls into the gadgets.
    g_object_unref(testbed_);
}

std::string UsbBus::RootDir() const
{
    gchar* dir = umockdev_testbed_get_root_dir(testbed_);
    std::string text = dir ? dir : "";
    g_free(dir);
    return text;
}

std::string UsbBus::AddDevice(const UsbDeviceSetup& setup)
{
    std::lock_guard lock(mutex_);
    for (const auto& slot : slots_)
        if (slot->setup.key == setup.key)
            throw std::invalid_argument("duplicate device: " + setup.key);
    auto slot = std::make_unique<Slot>();
    slot->setup = setup;
    slot->port = static_cast<int>(slots_.size()) + 1;
    PlugIn(*slot);
    slots_.push_back(std::move(slot));
    return UsbBusAddress(busNumber_, slots_.back()->address);
}

std::vector<DeviceState> UsbBus::Devices() const
{
    std::lock_guard lock(mutex_);
    std::vector<DeviceState> states;
    for (const auto& slot : slots_) {
        DeviceState state;
        state.key = slot->setup.key;
        state.busAddress = UsbBusAddress(busNumber_, slot->address);
        state.plugged = slot->plugged;
        state.vendorId = slot->setup.shape.vendorId;
        state.productId = slot->setup.shape.productId;
        if (slot->plugged) {
            state.connections = slot->gadget->OpenConnections();
            state.claims = slot->gadget->HeldClaims();
        }
        states.push_back(state);
    }
    return states;
}

// The "remove" event needs the device still in sysfs, so it goes first.
void UsbBus::Unplug(const std::string& key)
{
    std::lock_guard lock(mutex_);
    Slot& slot = FindSlot(key);
    if (!slot.plugged)
        throw std::invalid_argument("already unplugged: " + key);
    slot.gadget->MarkGone();
    const std::string sysPath = UsbSysPath(busNumber_, slot.port);
    umockdev_testbed_uevent(testbed_, sysPath.c_str(), "remove");
    umockdev_testbed_remove_device(testbed_, sysPath.c_str());
    slot.plugged = false;
}

std::string UsbBus::Replug(const std::string& key)
{
    std::lock_guard lock(mutex_);
    Slot& slot = FindSlot(key);
    if (slot.plugged)
        throw std::invalid_argument("still plugged in: " + key);
    PlugIn(slot);
    umockdev_testbed_uevent(testbed_, UsbSysPath(busNumber_, slot.port).c_str(), "add");
    return UsbBusAddress(busNumber_, slot.address);
}

UsbBus::Slot& UsbBus::FindSlot(const std::string& key)
{
    for (auto& slot : slots_)
        if (slot->setup.key == key)
            return *slot;
    throw std::invalid_argument("no such device: " + key);
}

// Every plug-in gets a fresh address, as a real bus gives, so libusb sees a new device. The
// ioctl handler listens before the record goes in: adding the record announces the device (an
// "add" event), and a program that opens it at once must reach the handler, not umockdev's
// default one (or a socket bound but not yet listening).
void UsbBus::PlugIn(Slot& slot)
{
    if (nextAddress_ > MaxAddress)
        throw std::runtime_error("no USB address left on the bus");
    const int address = nextAddress_++;
    const std::string key = slot.setup.key;
    auto gadget = std::make_unique<UsbGadget>(slot.setup.converter, slot.setup.shape, [this, key, address] { Vanish(key, address); });
    const std::string node = UsbDeviceNode(busNumber_, address);
    GError* error = nullptr;
    if (!umockdev_testbed_attach_ioctl(testbed_, node.c_str(), gadget->Handler(), &error)) {
        std::string message = error ? error->message : "unknown error";
        g_clear_error(&error);
        throw std::runtime_error("umockdev cannot emulate " + node + ": " + message);
    }
    UsbGadget* attached = gadget.get();
    gadgets_.push_back(std::move(gadget));
    const std::string record = UsbSysfsRecord(slot.setup.shape, busNumber_, slot.port, address);
    if (!umockdev_testbed_add_from_string(testbed_, record.c_str(), &error)) {
        std::string message = error ? error->message : "unknown error";
        g_clear_error(&error);
        umockdev_testbed_detach_ioctl(testbed_, node.c_str(), nullptr);
        throw std::runtime_error("umockdev refused device " + slot.setup.key + ": " + message);
    }
    slot.gadget = attached;
    slot.address = address;
    slot.plugged = true;
}

// An unplug fault fired on the worker thread; a control command may have unplugged it meanwhile.
void UsbBus::Vanish(const std::string& key, int address)
{
    std::lock_guard lock(mutex_);
    Slot& slot = FindSlot(key);
    if (slot.plugged && slot.address == address)
        Unplug(key);
}

}  // namespace rd6emu
