/*
 * Holds the process-wide exchange state and makes sure only one instance exists at a time. The
 * constructor claims an atomic slot with compare-exchange and raises if the slot is taken,
 * Current() returns the holder, and the destructor frees the slot last. libusb is started lazily,
 * once.
 */
#include "ExchangeContextUnit.h"

#include "ExceptionUnit.h"
#include "ExchangeUSBLinuxUnit.h"
#include "ExchangeUtilityUnit.h"
#include "ExchangeWiFiUnit.h"

#include <libusb.h>

#include <atomic>

namespace {
std::atomic<TExchangeContext*> CurrentContext {nullptr};
}

TExchangeContext::TExchangeContext()
    : FLockTable(std::make_unique<TDeviceLockTable>()),
      FUSBDeviceCache(std::make_unique<TUSBDeviceCache>()),
      FTCPClients(std::make_unique<TTCPClients>())
{
    TExchangeContext* expected = nullptr;
    if (!CurrentContext.compare_exchange_strong(expected, this))
        throw Exception("An exchange context already exists in this process");
}

TExchangeContext::~TExchangeContext()
{
    // Cached devices hold libusb references: drop them while libusb still runs.
    FUSBDeviceCache->Clear();
    if (FUSBContext != nullptr)
        libusb_exit(FUSBContext);
    FUSBDeviceCache.reset();
    FTCPClients.reset();  // closes the kept connections
    FLockTable.reset();
    CurrentContext.store(nullptr);
}

TExchangeContext& TExchangeContext::Current()
{
    TExchangeContext* context = CurrentContext.load();
    if (context == nullptr)
        throw Exception("The exchange context has not been created");
    return *context;
}

libusb_context* TExchangeContext::USBContext()
{
    // call_once runs this at most once per context, so a failed libusb_init is never retried and
    // every later call gets null.
    std::call_once(FUSBInitOnce, [this] {
        if (libusb_init(&FUSBContext) != 0) {
            FUSBContext = nullptr;
            FUSBInitFailed = true;
        }
    });
    return FUSBContext;
}
