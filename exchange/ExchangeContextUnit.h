#pragma once
// The process's exchange context: what the exchange library keeps for the life of a program.
// Each main and each test fixture creates exactly one; the transports reach it through
// TExchangeContext::Current(). Destruction order matters: the USB device cache drops its
// references before libusb_exit, and the lock table goes last.
#include <map>
#include <memory>
#include <mutex>
#include <string>

struct libusb_context;
class TUSBDeviceCache;
class TDeviceLockTable;
class TTCPClients;

class TExchangeContext {
public:
    TExchangeContext();
    ~TExchangeContext();
    TExchangeContext(const TExchangeContext&) = delete;
    TExchangeContext& operator=(const TExchangeContext&) = delete;

    // The context of this process; throws Exception when none was created.
    static TExchangeContext& Current();

    TDeviceLockTable& LockTable() { return *FLockTable; }

    // libusb is started on first use, so a program can detach (daemon(3)) before any
    // thread of libusb exists. Null when libusb_init failed: USB then finds no devices.
    libusb_context* USBContext();
    TUSBDeviceCache& USBDeviceCache() { return *FUSBDeviceCache; }

    // Kept TCP connections, one per endpoint; the map has its own mutex, as the endpoint
    // locks cover only the use of one connection.
    TTCPClients& TCPClients() { return *FTCPClients; }
    // Serialises the lines of the traffic logs.
    std::mutex& LogMutex() { return FLogMutex; }

private:
    std::unique_ptr<TDeviceLockTable> FLockTable;
    std::once_flag FUSBInitOnce;
    libusb_context* FUSBContext = nullptr;
    bool FUSBInitFailed = false;
    std::unique_ptr<TUSBDeviceCache> FUSBDeviceCache;
    std::unique_ptr<TTCPClients> FTCPClients;
    std::mutex FLogMutex;
};
