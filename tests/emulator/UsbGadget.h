#pragma once
// The USB side of one plugged-in emulated device: answers the usbdevfs ioctls that libusb issues on
// its device node (umockdev "handle-ioctl"), passing HID SET_REPORT / GET_REPORT on the HID interface
// to the converter model. Runs on umockdev's worker thread.
//
// Every URB stays referenced from SUBMITURB until it is reaped. A held answer (silent, slow) leaves the
// URB queued; DISCARDURB of it completes it with -ENOENT, which libusb reports as a time-out.

#include "EmulatedConverter.h"
#include "UsbDeviceRecord.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;

namespace rd6emu {

class UsbGadget {
public:
    // converter may be null: the device then STALLs every control request (foreign, no HID).
    // onVanish is called (on the worker thread) when an unplug fault fires.
    UsbGadget(std::shared_ptr<EmulatedConverter> converter, const UsbDeviceShape& shape,
              std::function<void()> onVanish);
    ~UsbGadget();
    UsbGadget(const UsbGadget&) = delete;
    UsbGadget& operator=(const UsbGadget&) = delete;

    UMockdevIoctlBase* Handler() const { return handler_; }

    // From now on every ioctl but reaping fails with ENODEV, as after a real disconnect.
    void MarkGone() { gone_ = true; }

    // Descriptors open on the device and the interfaces they hold claimed; a closed descriptor's claims
    // are gone, as the kernel drops them.
    int OpenConnections() const;
    int HeldClaims() const;

private:
    struct Connection;
    struct UrbOutcome;

    static int OnIoctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, void* self);
    static void OnClientConnected(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, void* self);
    static void OnClientFinalized(void* self, void* client);

    void HandleIoctl(UMockdevIoctlClient* client);
    Connection& ConnectionOf(UMockdevIoctlClient* client);
    void Submit(UMockdevIoctlClient* client, Connection& connection);
    void Reap(UMockdevIoctlClient* client, Connection& connection);
    void Discard(UMockdevIoctlClient* client, Connection& connection);
    void Claim(UMockdevIoctlClient* client, Connection& connection, unsigned interface);
    void Release(UMockdevIoctlClient* client, Connection& connection, unsigned interface);
    UrbOutcome EmulateControl(Connection& connection, std::uint8_t* setup, std::size_t bufferLength);

    const std::shared_ptr<EmulatedConverter> converter_;
    const UsbDeviceShape shape_;
    const std::function<void()> onVanish_;
    UMockdevIoctlBase* handler_;
    std::atomic<bool> gone_{false};

    // umockdev tells nobody when a client closes its descriptor, so the counts look at every client
    // still alive. A client leaves this map (weak-reference notify) before its Connection is freed.
    mutable std::mutex clientsMutex_;
    std::map<UMockdevIoctlClient*, Connection*> clients_;
};

}  // namespace rd6emu
