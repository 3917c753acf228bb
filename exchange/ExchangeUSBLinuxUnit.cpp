/*
 * Carries memory reads, memory writes and raw commands to converters attached over USB, as HID
 * feature reports through libusb, and finds converters by tech number. A public call checks its
 * sizes, then FindUSBDevice picks a device from the context's cache or by identifying uncached
 * devices. RunOnDevice then locks, opens and claims that device for one operation. HIDBlocks cuts
 * memory into CUSBBlockSize reports, and each report goes through ExchangeReport, which retries
 * TransferReport and judges answers with JudgeAnswer plus a per-call checksum position and check.
 * TUSBDeviceRef holds a libusb reference for each device kept in lists and in the cache.
 */
#include "ExchangeUSBLinuxUnit.h"
#include "PosixUtilityUnit.h"

#include "CodePage1251Unit.h"
#include "ExchangeContextUnit.h"
#include "ExchangeFailureUnit.h"
#include "ExchangeUtilityUnit.h"
#include "IDReadUtilityUnit.h"

#include <libusb.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

// Means any converter, and is also the cache key for a converter whose identification has no tech
// number.
const std::string CUSBAnyTechNumber = "99999999";

namespace {

// Standard HID class requests addressed to an interface: 0x21 goes host to device, 0xA1 device to
// host. wValue 0x0300 selects a feature report with report ID 0.
constexpr uint8_t CHIDSetReportType = 0x21;
constexpr uint8_t CHIDGetReportType = 0xA1;
constexpr uint8_t CHIDSetReport = 9;
constexpr uint8_t CHIDGetReport = 1;
constexpr uint16_t CHIDFeatureReport = 0x0300;
// USB interface class code for HID.
constexpr uint8_t CHIDInterfaceClass = 3;



// An open, claimed converter for the span of one device call.
struct TUSBLink {
    // Opened and closed by RunOnDevice; it is valid only during that call's operation.
    libusb_device_handle* Handle = nullptr;
    // Index of the first interface with an HID alternate setting. It is claimed, and it is the
    // wIndex of every report transfer.
    int Interface = -1;
    // Set for product IDs from CUSBChecksumProductID upward. Answers then carry a checksum byte
    // after the data, and answer buffers are one byte longer.
    bool ChecksumMode = false;
    std::string Name;  // for failure texts: "USB device 001:5"
};

// Busy means the answer's status byte equals CUSBStatusBusy.
enum class TAttempt { Good, Busy, NoAnswer, Gone, BadAnswer, Refused };

// Busy maps to Refused once the retries run out; NoAnswer falls to the default.
TExchangeFailureKind FailureKindOf(TAttempt aAttempt)
{
    switch (aAttempt) {
    case TAttempt::Gone: return TExchangeFailureKind::Gone;
    case TAttempt::BadAnswer: return TExchangeFailureKind::BadAnswer;
    case TAttempt::Refused:
    case TAttempt::Busy: return TExchangeFailureKind::Refused;
    default: return TExchangeFailureKind::NoAnswer;
    }
}

const char* AttemptText(TAttempt aAttempt)
{
    switch (aAttempt) {
    case TAttempt::Gone: return "the device is gone";
    case TAttempt::BadAnswer: return "malformed answer";
    case TAttempt::Refused: return "the device refused the request";
    case TAttempt::Busy: return "the device stayed busy";
    default: return "no answer";
    }
}

// Checks an answer that came whole, with status 0 and a right checksum (if any).
using TAnswerCheck = std::function<TAttempt(std::span<const uint8_t>)>;
// Where the answer's checksum byte lies; 0 when the answer cannot hold one.
using TChecksumOffset = std::function<size_t(std::span<const uint8_t>)>;

// The transfers of one attempt: SET_REPORT, the device's pause, GET_REPORT of the full answer.
TAttempt TransferReport(const TUSBLink& aLink, std::span<const uint8_t> aRequest, std::span<uint8_t> aAnswer)
{
    // libusb_control_transfer takes one non-const pointer for both directions, and an OUT transfer
    // only reads it.
    int sent = libusb_control_transfer(aLink.Handle, CHIDSetReportType, CHIDSetReport, CHIDFeatureReport,
                                       static_cast<uint16_t>(aLink.Interface),
                                       const_cast<uint8_t*>(aRequest.data()),
                                       static_cast<uint16_t>(aRequest.size()), CUSBTransferTimeoutMs);
    if (sent == LIBUSB_ERROR_NO_DEVICE)
        return TAttempt::Gone;
    // A failed or short send is NoAnswer, which ExchangeReport counts and retries.
    if (sent != static_cast<int>(aRequest.size()))
        return TAttempt::NoAnswer;

    SleepMilliseconds(CUSBAnswerDelayMs);
    std::fill(aAnswer.begin(), aAnswer.end(), 0);
    int got = libusb_control_transfer(aLink.Handle, CHIDGetReportType, CHIDGetReport, CHIDFeatureReport,
                                      static_cast<uint16_t>(aLink.Interface), aAnswer.data(),
                                      static_cast<uint16_t>(aAnswer.size()), CUSBTransferTimeoutMs);
    if (got == LIBUSB_ERROR_NO_DEVICE)
        return TAttempt::Gone;
    if (got < 0)
        return TAttempt::NoAnswer;
    // The buffer is sized for exactly the expected report, so any other length is BadAnswer.
    if (got != static_cast<int>(aAnswer.size()))
        return TAttempt::BadAnswer;
    // Busy is decided before status and checksum are looked at, so a busy report needs no valid
    // checksum.
    return aAnswer[0] == CUSBStatusBusy ? TAttempt::Busy : TAttempt::Good;
}

// Checks come in order: checksum, then status, then the call's own check. The checksum covers
// bytes 1 to offset-1, leaving out the status byte. Example: a write answer in checksum mode has
// its checksum at 2, computed over byte 1 alone.
TAttempt JudgeAnswer(const TUSBLink& aLink, std::span<const uint8_t> aAnswer, const TChecksumOffset& aChecksumOffset,
                     const TAnswerCheck& aCheck)
{
    if (aLink.ChecksumMode) {
        const size_t offset = aChecksumOffset(aAnswer);
        if (offset == 0 || offset >= aAnswer.size() ||
            aAnswer[offset] != USBReportChecksum(aAnswer.subspan(1, offset - 1)))
            return TAttempt::BadAnswer;
    }
    // A nonzero status with a correct checksum is Refused, which ExchangeReport retries as a
    // counted attempt.
    if (aAnswer[0] != 0)
        return TAttempt::Refused;
    return aCheck(aAnswer);
}

// One report exchange with its retries: up to CUSBAttempts counted attempts; busy answers
// wait and, up to CUSBMaxUncountedBusy of them, do not count.
bool ExchangeReport(const TUSBLink& aLink, const std::string& aWhat, std::span<const uint8_t> aRequest,
                    std::span<uint8_t> aAnswer, const TChecksumOffset& aChecksumOffset, const TAnswerCheck& aCheck)
{
    int counted = 0;
    int busy = 0;
    TAttempt last = TAttempt::NoAnswer;
    // Busy answers sleep CUSBBusyDelayMs. The first CUSBMaxUncountedBusy of them are free, and
    // each later one counts like any other failure.
    while (counted < CUSBAttempts) {
        last = TransferReport(aLink, aRequest, aAnswer);
        if (last == TAttempt::Good)
            last = JudgeAnswer(aLink, aAnswer, aChecksumOffset, aCheck);
        if (last == TAttempt::Good)
            return true;
        // A vanished device ends the exchange at once, with no further attempts.
        if (last == TAttempt::Gone)
            break;
        if (last == TAttempt::Busy) {
            SleepMilliseconds(CUSBBusyDelayMs);
            // busy++ compares the old value, so exactly CUSBMaxUncountedBusy busy answers go
            // uncounted.
            if (busy++ < CUSBMaxUncountedBusy)
                continue;
        }
        ++counted;
    }
    // The message names only the last attempt's outcome.
    return FailExchange(FailureKindOf(last), aLink.Name + ": " + aWhat + ": " + AttemptText(last));
}

// Same format as PacketAreaText on the Ethernet side.
std::string AreaText(char aMemory, uint32_t aAddress, size_t aCount)
{
    char text[80];
    std::snprintf(text, sizeof text, "%c:0x%08X (%zu bytes)", aMemory, aAddress, aCount);
    return text;
}

// The request is the address (little-endian), the read code, a one-byte count and a checksum over
// those six bytes. The answer holds status, length byte, the data and, in checksum mode, a
// checksum at count + 2. Reading 64 bytes therefore expects a 67-byte report. The count must fit
// one byte, and HIDBlocks keeps blocks to CUSBBlockSize.
bool HIDReadBlock(const TUSBLink& aLink, char aMemory, uint32_t aAddress, std::span<uint8_t> aBuffer)
{
    const auto count = static_cast<uint8_t>(aBuffer.size());
    std::array<uint8_t, 7> request {};
    PutLE32(request, 0, aAddress);
    request[4] = USBReadCode(aMemory);
    request[5] = count;
    request[6] = USBReportChecksum(std::span(request).first(6));

    std::vector<uint8_t> answer(aBuffer.size() + (aLink.ChecksumMode ? 3 : 2));
    auto checksumAt = [&](std::span<const uint8_t>) { return aBuffer.size() + 2; };
    // The length byte must be the count asked: a longer one would overrun the caller's
    // buffer, a shorter one would pass bytes the device never sent.
    auto check = [&](std::span<const uint8_t> aAnswer) {
        return aAnswer[1] == count ? TAttempt::Good : TAttempt::BadAnswer;
    };
    if (!ExchangeReport(aLink, "read " + AreaText(aMemory, aAddress, aBuffer.size()), request, answer, checksumAt, check))
        return false;
    // The data starts after the status and length bytes. It is copied only after the whole
    // exchange has succeeded.
    std::copy_n(answer.begin() + 2, aBuffer.size(), aBuffer.begin());
    return true;
}

// The request is address, write code, count, the data, then a checksum over everything before it,
// so 64 data bytes make a 71-byte report. The answer is only status, length byte and, in checksum
// mode, the checksum at 2. Its length byte is not checked.
bool HIDWriteBlock(const TUSBLink& aLink, char aMemory, uint32_t aAddress, std::span<const uint8_t> aData)
{
    std::vector<uint8_t> request(aData.size() + 7);
    PutLE32(request, 0, aAddress);
    request[4] = USBWriteCode(aMemory);
    request[5] = static_cast<uint8_t>(aData.size());
    std::copy(aData.begin(), aData.end(), request.begin() + 6);
    request.back() = USBReportChecksum(std::span(request).first(request.size() - 1));

    std::vector<uint8_t> answer(aLink.ChecksumMode ? 3 : 2);
    auto checksumAt = [](std::span<const uint8_t>) { return size_t {2}; };
    auto check = [](std::span<const uint8_t>) { return TAttempt::Good; };
    return ExchangeReport(aLink, "write " + AreaText(aMemory, aAddress, aData.size()), request, answer, checksumAt,
                          check);
}

// The most answer bytes one command answer of this converter carries: they and their checksum
// lie inside the 128-byte report.
uint16_t CommandAnswerCapacity(const TUSBLink& aLink)
{
    // CUSBCommandAnswerSize minus the status byte, the length byte and, in checksum mode, the
    // checksum.
    return static_cast<uint16_t>(CUSBCommandAnswerSize - (aLink.ChecksumMode ? 3 : 2));
}

// Commands reuse the memory request layout, with address 0 and the command byte where the area
// code goes. The answer is read as a full CUSBCommandAnswerSize report, and its length byte L puts
// the checksum at L + 2. A length above the capacity gives offset 0, which is BadAnswer, so the
// checksum is never read from outside the report.
bool HIDCommand(const TUSBLink& aLink, uint8_t aCommand, std::span<const uint8_t> aData, std::span<uint8_t> aAnswer,
                uint16_t& aAnswerLength)
{
    std::vector<uint8_t> request(aData.size() + 7);
    request[4] = aCommand;
    request[5] = static_cast<uint8_t>(aData.size());
    std::copy(aData.begin(), aData.end(), request.begin() + 6);
    request.back() = USBReportChecksum(std::span(request).first(request.size() - 1));

    std::vector<uint8_t> answer(CUSBCommandAnswerSize);
    const size_t maxLength = CommandAnswerCapacity(aLink);
    auto checksumAt = [&](std::span<const uint8_t> aReport) {
        return aReport[1] > maxLength ? size_t {0} : size_t {aReport[1]} + 2;
    };
    auto check = [&](std::span<const uint8_t> aReport) {
        return aReport[1] > maxLength ? TAttempt::BadAnswer : TAttempt::Good;
    };
    char what[40];
    std::snprintf(what, sizeof what, "command 0x%02X", aCommand);
    if (!ExchangeReport(aLink, what, request, answer, checksumAt, check))
        return false;
    const uint8_t length = answer[1];
    // A null aAnswer asks only for the length. A buffer that is too small is a final TooLarge,
    // since the exchange itself already succeeded.
    if (aAnswer.data() != nullptr && length > aAnswer.size())
        return FailExchange(TExchangeFailureKind::TooLarge,
                            aLink.Name + ": " + what + ": answer of " + std::to_string(length) +
                                " bytes does not fit the buffer of " + std::to_string(aAnswer.size()));
    aAnswerLength = length;
    if (aAnswer.data() != nullptr)
        std::copy_n(answer.begin() + 2, length, aAnswer.begin());
    return true;
}

// Cuts a memory transfer into 64-byte reports.
template <typename TSpan, typename TBlock>
bool HIDBlocks(TSpan aBuffer, uint32_t aAddress, TBlock aBlock)
{
    for (size_t offset = 0; offset < aBuffer.size(); offset += CUSBBlockSize) {
        // Example: 150 bytes at 0x20 go out as 64 at 0x20, 64 at 0x60 and 22 at 0xA0.
        const size_t size = std::min<size_t>(CUSBBlockSize, aBuffer.size() - offset);
        if (!aBlock(aAddress + static_cast<uint32_t>(offset), aBuffer.subspan(offset, size)))
            return false;
    }
    return true;
}

// Walks the configurations in order and returns the position of the first interface that has any
// HID alternate setting, or -1. Each configuration descriptor is freed before the next is read.
int FindHIDInterface(libusb_device* aDevice, const libusb_device_descriptor& aDescriptor)
{
    for (uint8_t index = 0; index < aDescriptor.bNumConfigurations; ++index) {
        libusb_config_descriptor* config = nullptr;
        // An unreadable configuration is skipped rather than ending the search.
        if (libusb_get_config_descriptor(aDevice, index, &config) != 0 || config == nullptr)
            continue;
        int found = -1;
        for (int position = 0; position < config->bNumInterfaces && found < 0; ++position) {
            const libusb_interface& interface = config->interface[position];
            for (int alternate = 0; alternate < interface.num_altsetting; ++alternate)
                if (interface.altsetting[alternate].bInterfaceClass == CHIDInterfaceClass) {
                    found = position;
                    break;
                }
        }
        libusb_free_config_descriptor(config);
        if (found >= 0)
            return found;
    }
    return -1;
}

// Lock, open, claim, run the operation, release, close, unlock.
bool RunOnDevice(libusb_device* aDevice, const std::function<bool(const TUSBLink&)>& aOperation)
{
    TUSBLink link;
    const std::string path = USBDevicePath(aDevice);
    link.Name = "USB device " + path;
    // The lock is named after bus and address, so two calls to the same device wait for each other
    // even when they asked by different tech numbers.
    TDeviceLockGuard lock("USB_" + path);
    if (!lock.Held())
        return FailExchange(TExchangeFailureKind::LockTimeout, link.Name + ": timed out waiting for the device lock");

    libusb_device_descriptor descriptor {};
    if (libusb_get_device_descriptor(aDevice, &descriptor) != 0)
        return FailExchange(TExchangeFailureKind::Gone, link.Name + ": cannot read the device descriptor");
    // Decided per device from its product ID, before any traffic.
    link.ChecksumMode = descriptor.idProduct >= CUSBChecksumProductID;
    link.Interface = FindHIDInterface(aDevice, descriptor);
    if (link.Interface < 0)
        return FailExchange(TExchangeFailureKind::NotFound, link.Name + ": no HID interface");

    if (libusb_open(aDevice, &link.Handle) != 0)
        return FailExchange(TExchangeFailureKind::Gone, link.Name + ": cannot open the device");
    // Asks libusb to detach a bound kernel driver when claiming and to reattach it on release.
    libusb_set_auto_detach_kernel_driver(link.Handle, 1);
    if (libusb_claim_interface(link.Handle, link.Interface) != 0) {
        libusb_close(link.Handle);
        return FailExchange(TExchangeFailureKind::Gone, link.Name + ": cannot claim the HID interface");
    }
    // The interface is released and the device closed on both paths; the catch rethrows after
    // doing so.
    bool result = false;
    try {
        result = aOperation(link);
    } catch (...) {
        libusb_release_interface(link.Handle, link.Interface);
        libusb_close(link.Handle);
        throw;
    }
    libusb_release_interface(link.Handle, link.Interface);
    libusb_close(link.Handle);
    return result;
}

bool Contains(const std::vector<TUSBDeviceRef>& aDevices, libusb_device* aDevice)
{
    // FindUSBDevice uses this to tell whether a cached device is still plugged in.
    return std::any_of(aDevices.begin(), aDevices.end(), [&](const TUSBDeviceRef& d) { return d.Get() == aDevice; });
}

// Memory calls carry a 16-bit count and a 32-bit address: refuse what the wire cannot say.
bool CheckMemorySpan(const std::string& aTechNumber, uint32_t aAddress, size_t aCount)
{
    if (aCount == 0)
        return FailExchange(TExchangeFailureKind::TooLarge, "USB converter " + aTechNumber + ": nothing to transfer");
    // Example: 100 bytes at 0xFFFFFFC0 end at 0x100000024, which is past 2^32, so they are
    // refused.
    if (aCount > CUSBMaxTransfer || aAddress + uint64_t {aCount} > (uint64_t {1} << 32))
        return FailExchange(TExchangeFailureKind::TooLarge,
                            "USB converter " + aTechNumber + ": " + std::to_string(aCount) +
                                " bytes at this address do not fit one memory call");
    return true;
}

bool NotFound(const std::string& aTechNumber)
{
    return FailExchange(TExchangeFailureKind::NotFound, "no USB converter with tech number " + aTechNumber);
}

}  // namespace

// Takes its own libusb reference, so the result stays valid after the device list that held the
// device is freed. A null device gives an empty ref.
TUSBDeviceRef TUSBDeviceRef::Share(libusb_device* aDevice)
{
    TUSBDeviceRef result;
    if (aDevice != nullptr)
        result.FDevice = libusb_ref_device(aDevice);
    return result;
}

// A copy takes one more reference, so each copy's destructor drops exactly one.
TUSBDeviceRef::TUSBDeviceRef(const TUSBDeviceRef& aOther)
    : FDevice(aOther.FDevice != nullptr ? libusb_ref_device(aOther.FDevice) : nullptr)
{
}

// A move takes over the reference and leaves the source empty, so nothing is dropped twice.
TUSBDeviceRef::TUSBDeviceRef(TUSBDeviceRef&& aOther) noexcept : FDevice(aOther.FDevice)
{
    aOther.FDevice = nullptr;
}

// Copy-and-swap: the by-value parameter ends up with the old device and drops its reference when
// it goes out of scope.
TUSBDeviceRef& TUSBDeviceRef::operator=(TUSBDeviceRef aOther) noexcept
{
    std::swap(FDevice, aOther.FDevice);
    return *this;
}

TUSBDeviceRef::~TUSBDeviceRef()
{
    if (FDevice != nullptr)
        libusb_unref_device(FDevice);
}

// Does not lock FMonitor; FindUSBDevice calls it while already holding that mutex.
bool TUSBDeviceCache::Holds(libusb_device* aDevice) const
{
    return std::any_of(FEntries.begin(), FEntries.end(), [&](const auto& entry) { return entry.second.Get() == aDevice; });
}

// Drops every cached reference under the monitor.
void TUSBDeviceCache::Clear()
{
    std::lock_guard<std::mutex> guard(FMonitor);
    FEntries.clear();
}

uint8_t USBReadCode(char aMemory)
{
    // Read codes are the write codes of USBWriteCode with the high bit set. Any other letter
    // passes through as its character code.
    switch (aMemory) {
    case 'R': return 0x80;
    case 'F': return 0x81;
    case 'I': return 0x82;
    case 'P': return 0x83;
    case 'D': return 0x84;
    default: return static_cast<uint8_t>(aMemory);
    }
}

uint8_t USBWriteCode(char aMemory)
{
    switch (aMemory) {
    case 'R': return 0x00;
    case 'F': return 0x01;
    case 'I': return 0x02;
    case 'P': return 0x03;
    case 'D': return 0x04;
    default: return static_cast<uint8_t>(aMemory);
    }
}

// An 8-bit wrapping sum seeded with 0xFF. Example: bytes 01 02 give 0xFF + 3 = 0x102, which is
// kept as 0x02.
uint8_t USBReportChecksum(std::span<const uint8_t> aBytes)
{
    uint8_t sum = 0xFF;
    for (uint8_t byte : aBytes)
        sum = static_cast<uint8_t>(sum + byte);
    return sum;
}

// Keeps devices with the converter vendor ID and an HID interface, each with its own reference.
// Freeing the list with unref 1 then drops only the list's references. With no context, or when
// the list cannot be obtained, the result is empty.
std::vector<TUSBDeviceRef> EnumerateUSBDevices()
{
    std::vector<TUSBDeviceRef> result;
    libusb_context* context = TExchangeContext::Current().USBContext();
    if (context == nullptr)
        return result;
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    if (count < 0)
        return result;
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor {};
        if (libusb_get_device_descriptor(list[i], &descriptor) == 0 && descriptor.idVendor == CUSBVendorID &&
            FindHIDInterface(list[i], descriptor) >= 0)
            result.push_back(TUSBDeviceRef::Share(list[i]));
    }
    libusb_free_device_list(list, 1);
    return result;
}

// Holds the cache monitor for the whole search, identification traffic included, so searches run
// one at a time. For CUSBAnyTechNumber, a device already cached is preferred. A cached entry is
// returned only while its device is still enumerated. Otherwise uncached devices are identified in
// turn and each is cached, stopping at the first match, so devices after it stay unidentified.
TUSBDeviceRef FindUSBDevice(const std::string& aTechNumber)
{
    TUSBDeviceCache& cache = TExchangeContext::Current().USBDeviceCache();
    std::lock_guard<std::mutex> guard(cache.Monitor());
    auto& entries = cache.Entries();
    const std::vector<TUSBDeviceRef> devices = EnumerateUSBDevices();
    if (devices.empty())
        return {};

    if (aTechNumber == CUSBAnyTechNumber)
        for (const auto& device : devices)
            if (cache.Holds(device.Get()))
                return device;

    if (auto cached = entries.find(aTechNumber); cached != entries.end()) {
        if (Contains(devices, cached->second.Get()))
            return cached->second;
        entries.erase(cached);  // unplugged, or moved to a new address
    }

    for (const auto& device : devices) {
        if (cache.Holds(device.Get()))
            continue;
        std::string id;
        // A device that cannot be identified stays out of the cache, so a later search tries it
        // again.
        if (!USBReadDeviceID(device.Get(), id))
            continue;
        std::string key = ExtractTechNumber(Cp1251ToUtf8(id));
        if (key.empty())
            key = CUSBAnyTechNumber;
        entries[key] = device;  // a duplicate tech number: the one identified last wins
        if (key == aTechNumber || aTechNumber == CUSBAnyTechNumber)
            return device;
    }
    return {};
}

std::string USBDevicePath(libusb_device* aDevice)
{
    char text[32];
    // Gives the bus as at least three zero-padded digits and the address as is, for example
    // "001:5". The same text names the device lock.
    std::snprintf(text, sizeof text, "%.3d:%d", libusb_get_bus_number(aDevice), libusb_get_device_address(aDevice));
    return text;
}

// Opens the device on its own for an identify command with no request data. An empty answer is a
// failure. NUL bytes become blanks, and the text stays cp1251.
bool USBReadDeviceID(libusb_device* aDevice, std::string& aID)
{
    std::array<uint8_t, CUSBIDBufferSize> buffer {};
    uint16_t length = 0;
    const bool done = RunOnDevice(aDevice, [&](const TUSBLink& aLink) {
        return HIDCommand(aLink, CUSBIdentifyCommand, {}, buffer, length);
    });
    if (!done)
        return false;
    if (length == 0)
        return FailExchange(TExchangeFailureKind::BadAnswer,
                            "USB device " + USBDevicePath(aDevice) + ": empty identification string");
    aID.assign(reinterpret_cast<const char*>(buffer.data()), length);
    std::replace(aID.begin(), aID.end(), '\0', ' ');
    return true;
}

bool USBReadMemory(const std::string& aTechNumber, char aMemory, uint32_t aAddress, std::span<uint8_t> aBuffer)
{
    // The span is checked before the search, so a refused call touches no device. A single
    // RunOnDevice covers all blocks, keeping the device claimed between them.
    if (!CheckMemorySpan(aTechNumber, aAddress, aBuffer.size()))
        return false;
    TUSBDeviceRef device = FindUSBDevice(aTechNumber);
    if (!device)
        return NotFound(aTechNumber);
    return RunOnDevice(device.Get(), [&](const TUSBLink& aLink) {
        return HIDBlocks(aBuffer, aAddress, [&](uint32_t aBlockAddress, std::span<uint8_t> aBlock) {
            return HIDReadBlock(aLink, aMemory, aBlockAddress, aBlock);
        });
    });
}

bool USBWriteMemory(const std::string& aTechNumber, char aMemory, uint32_t aAddress,
                    std::span<const uint8_t> aBuffer)
{
    if (!CheckMemorySpan(aTechNumber, aAddress, aBuffer.size()))
        return false;
    TUSBDeviceRef device = FindUSBDevice(aTechNumber);
    if (!device)
        return NotFound(aTechNumber);
    return RunOnDevice(device.Get(), [&](const TUSBLink& aLink) {
        return HIDBlocks(aBuffer, aAddress, [&](uint32_t aBlockAddress, std::span<const uint8_t> aBlock) {
            return HIDWriteBlock(aLink, aMemory, aBlockAddress, aBlock);
        });
    });
}

// Length-only form. aAnswerLength is copied from the inner call's result even when that call
// fails.
bool USBCommand(const std::string& aTechNumber, uint8_t aCommand, std::span<const uint8_t> aData,
                std::span<uint8_t> aAnswer, uint16_t& aAnswerLength)
{
    TUSBCommandAnswer answer;
    const bool done = USBCommand(aTechNumber, aCommand, aData, aAnswer, answer);
    aAnswerLength = answer.Length;
    return done;
}

// aAnswerInfo is reset first. Capacity is filled only once the device is open, so it stays reset
// when the device is not found. The request length is aData's size, limited to CUSBMaxCommandData.
bool USBCommand(const std::string& aTechNumber, uint8_t aCommand, std::span<const uint8_t> aData,
                std::span<uint8_t> aAnswer, TUSBCommandAnswer& aAnswerInfo)
{
    aAnswerInfo = {};
    if (aData.size() > CUSBMaxCommandData)
        return FailExchange(TExchangeFailureKind::TooLarge, "USB converter " + aTechNumber + ": " +
                                                                std::to_string(aData.size()) +
                                                                " command data bytes do not fit one report");
    TUSBDeviceRef device = FindUSBDevice(aTechNumber);
    if (!device)
        return NotFound(aTechNumber);
    return RunOnDevice(device.Get(), [&](const TUSBLink& aLink) {
        aAnswerInfo.Capacity = CommandAnswerCapacity(aLink);
        return HIDCommand(aLink, aCommand, aData, aAnswer, aAnswerInfo.Length);
    });
}

// FindUSBDevice may already identify the device during its search; USBReadDeviceID then identifies
// it again to get the text.
bool USBReadID(const std::string& aTechNumber, std::string& aID)
{
    aID.clear();
    TUSBDeviceRef device = FindUSBDevice(aTechNumber);
    if (!device)
        return NotFound(aTechNumber);
    return USBReadDeviceID(device.Get(), aID);
}
