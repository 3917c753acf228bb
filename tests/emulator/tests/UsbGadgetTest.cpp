// The emulator's USB way in, seen through plain libusb. Runs under
//   rd6emu --usb 12345678:0x1015:... --usb 87654321:0x0FFF:... --foreign --no-hid
//          --no-tunnel 87654321 -- <this test>
// (the target's CROSSCOMPILING_EMULATOR), so every test starts with fresh devices.
#include "EmulatorControlClient.h"
#include "SeededBytes.h"

#include <libusb-1.0/libusb.h>

#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace rd6emu {
namespace {

using Bytes = std::vector<std::uint8_t>;

// idVendor of the emulated converters and of the vendor device without HID; the foreign device has
// another vendor.
constexpr std::uint16_t Vendor = 0x3412;
constexpr std::uint16_t ChecksumProduct = 0x1015;  // 12345678
constexpr std::uint16_t PlainProduct = 0x0FFF;     // 87654321
// The converters' HID interface number, used for claiming and as wIndex of every report transfer.
constexpr int HidInterface = 1;
constexpr unsigned TimeoutMs = 1000;

std::uint8_t Checksum(const Bytes& bytes, std::size_t from, std::size_t to)
{
    // Starts at 0xFF and adds modulo 256: bytes 01 02 03 give 0xFF + 6 = 0x105, so 0x05. Answers
    // are summed from index 1, the length byte, leaving out the status.
    unsigned sum = 0xFF;
    for (std::size_t i = from; i < to; ++i)
        sum += bytes[i];
    return static_cast<std::uint8_t>(sum);
}

Bytes Request(std::uint32_t address, std::uint8_t code, std::uint8_t count, const Bytes& data = {})
{
    Bytes request = {static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(address >> 8),
                     static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 24), code, count};
    request.insert(request.end(), data.begin(), data.end());
    // The checksum covers the address, code, count and data; Request(0, 0x80, 4) is 7 bytes, the
    // length SetReport is expected to move.
    request.push_back(Checksum(request, 0, request.size()));
    return request;
}

// Polls until the condition holds: removal and arrival reach libusb asynchronously.
bool Eventually(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last check after the deadline counts a condition that came true during the final sleep.
    return condition();
}

bool HasHidInterface(libusb_device* device)
{
    // Only alternate setting 0 of each interface in the first configuration is looked at; a
    // configuration that cannot be read counts as no HID.
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_config_descriptor(device, 0, &config) != 0)
        return false;
    bool hid = false;
    for (int j = 0; j < config->bNumInterfaces; ++j)
        hid = hid || config->interface[j].altsetting[0].bInterfaceClass == LIBUSB_CLASS_HID;
    libusb_free_config_descriptor(config);
    return hid;
}

struct Seen {
    std::uint16_t vendor;
    std::uint16_t product;
    int address;
    bool hid;
};

class UsbGadgetTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(libusb_init(&context_), 0); }
    void TearDown() override
    {
        if (handle_) {
            libusb_release_interface(handle_, HidInterface);
            libusb_close(handle_);
        }
        libusb_exit(context_);
    }

    std::vector<Seen> Devices()
    {
        std::vector<Seen> seen;
        libusb_device** list = nullptr;
        // Lists every device this context sees, four under the runner; a device whose descriptor
        // cannot be read is skipped. The list is freed with its references dropped.
        ssize_t count = libusb_get_device_list(context_, &list);
        for (ssize_t i = 0; i < count; ++i) {
            libusb_device_descriptor descriptor;
            if (libusb_get_device_descriptor(list[i], &descriptor) == 0)
                seen.push_back({descriptor.idVendor, descriptor.idProduct, libusb_get_device_address(list[i]),
                                HasHidInterface(list[i])});
        }
        if (count >= 0)
            libusb_free_device_list(list, 1);
        return seen;
    }

    std::optional<int> AddressOf(std::uint16_t product)
    {
        // Only the HID device counts, so the vendor device without HID never answers for 12345678
        // and an unplugged converter gives nullopt.
        for (const Seen& device : Devices())
            if (device.vendor == Vendor && device.product == product && device.hid)
                return device.address;
        return std::nullopt;
    }

    // Opens and claims the HID interface of the converter with that idProduct (the device without HID
    // has the same idProduct as 12345678).
    int Open(std::uint16_t product)
    {
        libusb_device** list = nullptr;
        ssize_t count = libusb_get_device_list(context_, &list);
        int result = LIBUSB_ERROR_NOT_FOUND;
        // The loop stops after the first libusb_open attempt, whatever its result, since only
        // NOT_FOUND keeps it going.
        for (ssize_t i = 0; i < count && result == LIBUSB_ERROR_NOT_FOUND; ++i) {
            libusb_device_descriptor descriptor;
            if (libusb_get_device_descriptor(list[i], &descriptor) == 0 && descriptor.idVendor == Vendor &&
                descriptor.idProduct == product && HasHidInterface(list[i]))
                result = libusb_open(list[i], &handle_);
        }
        if (count >= 0)
            libusb_free_device_list(list, 1);
        if (result != 0)
            return result;
        // Auto-detach lets the claim succeed while a kernel HID driver is bound; libusb reattaches
        // it on release.
        libusb_set_auto_detach_kernel_driver(handle_, 1);
        result = libusb_claim_interface(handle_, HidInterface);
        // On a failed claim the handle is closed and cleared, so TearDown does not release an
        // interface never claimed.
        if (result != 0) {
            libusb_close(handle_);
            handle_ = nullptr;
        }
        return result;
    }

    int SetReport(const Bytes& request)
    {
        // libusb_control_transfer takes a non-const buffer, so the request is copied.
        Bytes copy = request;
        // 0x21 is host-to-device, class, to an interface; 9 is HID SET_REPORT; 0x0300 means
        // feature report 0.
        return libusb_control_transfer(handle_, 0x21, 9, 0x0300, HidInterface, copy.data(),
                                       static_cast<std::uint16_t>(copy.size()), TimeoutMs);
    }

    // The libusb result; answer holds the bytes received.
    int GetReport(std::size_t length, Bytes& answer)
    {
        // Pre-filled with 0xEE, then cut to the byte count received: a two-byte answer leaves size
        // 2, and an error leaves it empty.
        answer.assign(length, 0xEE);
        int result = libusb_control_transfer(handle_, 0xA1, 1, 0x0300, HidInterface, answer.data(),
                                             static_cast<std::uint16_t>(length), TimeoutMs);
        answer.resize(result >= 0 ? static_cast<std::size_t>(result) : 0);
        return result;
    }

    Bytes Exchange(const Bytes& request, std::size_t answerLength)
    {
        // Both halves must move their full length; the answer is returned for the caller to check.
        EXPECT_EQ(SetReport(request), static_cast<int>(request.size()));
        Bytes answer;
        EXPECT_EQ(GetReport(answerLength, answer), static_cast<int>(answerLength));
        return answer;
    }

    EmulatorControlClient emulator_;
    libusb_context* context_ = nullptr;
    libusb_device_handle* handle_ = nullptr;
};

TEST_F(UsbGadgetTest, EnumerationShowsAllFourDevices)
{
    // The runner serves two converters with HID, the vendor device without HID, and one foreign
    // HID device.
    std::vector<Seen> devices = Devices();
    ASSERT_EQ(devices.size(), 4u);
    int converters = 0, vendorWithoutHid = 0, foreign = 0;
    for (const Seen& device : devices) {
        converters += device.vendor == Vendor && device.hid;
        vendorWithoutHid += device.vendor == Vendor && !device.hid;
        foreign += device.vendor != Vendor && device.hid;
    }
    EXPECT_EQ(converters, 2);
    EXPECT_EQ(vendorWithoutHid, 1);
    EXPECT_EQ(foreign, 1);
}

TEST_F(UsbGadgetTest, IdentifyAnswersCp1251TextWithChecksum)
{
    ASSERT_EQ(Open(ChecksumProduct), 0);
    Bytes answer = Exchange(Request(0, 0x8F, 0), 128);
    const std::string id = "\xD0\xC4-6 r1.004 12345678 PID=1015";  // "РД-6 ..." in code page 1251
    ASSERT_EQ(answer[0], 0);
    // answer[1] is the text length; the byte after the text is the checksum over the length byte
    // and the text.
    ASSERT_EQ(answer[1], id.size());
    EXPECT_EQ(std::string(answer.begin() + 2, answer.begin() + 2 + static_cast<long>(id.size())), id);
    EXPECT_EQ(answer[2 + id.size()], Checksum(answer, 1, 2 + id.size()));
}

TEST_F(UsbGadgetTest, ConverterWithoutChecksumModeAnswersWithout)
{
    ASSERT_EQ(Open(PlainProduct), 0);
    emulator_.WriteMemory("87654321", "F", 0x100, {0xAB, 0xCD});
    // 87654321 answers status, length and the two bytes written through the control socket, with
    // no checksum byte after them.
    EXPECT_EQ(Exchange(Request(0x100, 0x81, 2), 4), (Bytes{0x00, 0x02, 0xAB, 0xCD}));
}

TEST_F(UsbGadgetTest, WriteAndReadBackAreJournalled)
{
    ASSERT_EQ(Open(ChecksumProduct), 0);
    Bytes written = Exchange(Request(0x20, 0x04, 3, {1, 2, 3}), 3);
    // A write answers status, the count and a checksum over the count alone: 0xFF + 3 gives 0x02.
    EXPECT_EQ(written, (Bytes{0x00, 0x03, Checksum(written, 1, 2)}));
    EXPECT_EQ(emulator_.ReadMemory("12345678", "D", 0x20, 3), (Bytes{1, 2, 3}));
    Bytes read = Exchange(Request(0x20, 0x84, 3), 6);
    EXPECT_EQ(read, (Bytes{0x00, 0x03, 1, 2, 3, Checksum(read, 1, 5)}));

    std::vector<EmulatorJournalEntry> journal = emulator_.Journal("12345678");
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[0].kind, "write");
    EXPECT_EQ(journal[0].request, Request(0x20, 0x04, 3, {1, 2, 3}));
    EXPECT_EQ(journal[1].kind, "read");
    // asked records the answer length the GET_REPORT requested, here 6.
    EXPECT_EQ(journal[1].asked, 6u);
    EXPECT_EQ(journal[1].answer, read);
    // Request and fetch come through the same handle, so each entry must name one connection for
    // both.
    for (const EmulatorJournalEntry& entry : journal)
        EXPECT_EQ(entry.fetchConnection, entry.connection);
    // Requests to one converter leave the other's journal empty.
    EXPECT_TRUE(emulator_.Journal("87654321").empty());
}

// The same request bytes, a write of D:0 or the RS-485 data command: 12345678 takes them as data for
// its (closed) line, 87654321, served with --no-tunnel, writes them to area D.
TEST_F(UsbGadgetTest, WriteToDZeroReachesAreaDOnlyWithoutTunnels)
{
    const Bytes data = {0x51, 0x4B, 0x01, 0x00};
    struct Row {
        std::uint16_t product;
        const char* key;
        std::size_t answerLength;
        std::uint8_t status;
        const char* kind;
        Bytes areaD;
    };
    for (const Row& row : {Row{ChecksumProduct, "12345678", 128, 0x02, "command", Bytes(4, 0)},
                           Row{PlainProduct, "87654321", 2, 0x00, "write", data}}) {
        SCOPED_TRACE(row.key);
        ASSERT_EQ(Open(row.product), 0);
        // The same seven-byte request comes back from 12345678 with status 0x02 in a 128-byte
        // answer, journalled as a command and leaving area D zero; 87654321 answers 2 bytes with
        // status 0 and stores the data.
        EXPECT_EQ(Exchange(Request(0, 0x04, 4, data), row.answerLength)[0], row.status);
        EXPECT_EQ(emulator_.Journal(row.key).back().kind, row.kind);
        EXPECT_EQ(emulator_.ReadMemory(row.key, "D", 0, 4), row.areaD);
        // The handle is released and cleared each round because the next Open reuses handle_ and
        // TearDown only handles the last one.
        libusb_release_interface(handle_, HidInterface);
        libusb_close(handle_);
        handle_ = nullptr;
    }
}

// Reads of area 'z' hand out the loaded frame in order; the command 0x79 starts it over.
TEST_F(UsbGadgetTest, ScreenFrameInOrderAndRestarted)
{
    ASSERT_EQ(Open(ChecksumProduct), 0);
    emulator_.LoadScreen("12345678", 9);
    // Three 80-byte blocks are the first 240 bytes of the frame made from the same seed.
    const Bytes frame = SeededBytes(9).Take(240);
    auto readBlock = [&] {
        // 83 bytes: status, length, 80 data bytes and the checksum at index 82 over indices 1 to
        // 81.
        const Bytes answer = Exchange(Request(0, 0x7A, 80), 83);
        EXPECT_EQ(answer[0], 0x00);
        EXPECT_EQ(answer[82], Checksum(answer, 1, 82));
        return Bytes(answer.begin() + 2, answer.begin() + 82);
    };
    Bytes got;
    for (int block = 0; block < 3; ++block) {
        const Bytes data = readBlock();
        got.insert(got.end(), data.begin(), data.end());
    }
    EXPECT_EQ(got, frame);
    EXPECT_EQ(Exchange(Request(0, 0x79, 0), 128)[0], 0x00);
    EXPECT_EQ(readBlock(), Bytes(frame.begin(), frame.begin() + 80));
}

TEST_F(UsbGadgetTest, BadRequestChecksumIsAnsweredStatusOne)
{
    ASSERT_EQ(Open(ChecksumProduct), 0);
    Bytes request = Request(0, 0x80, 4);
    // Flipping bits of the checksum byte makes it wrong; the converter answers status 1 and
    // journals the request as bad.
    request.back() ^= 0x55;
    EXPECT_EQ(Exchange(request, 7)[0], 0x01);
    EXPECT_EQ(emulator_.Journal("12345678").back().kind, "bad");
}

TEST_F(UsbGadgetTest, RequestsOutsideTheHidInterfaceStall)
{
    ASSERT_EQ(Open(ChecksumProduct), 0);
    unsigned char buffer[18];
    // Report transfers to interface 0 and a standard GET_DESCRIPTOR for the device descriptor all
    // stall, as does an output report (0x0200) to the HID interface; the empty journal shows none
    // reached the converter.
    EXPECT_EQ(libusb_control_transfer(handle_, 0x21, 9, 0x0300, 0, buffer, 7, TimeoutMs), LIBUSB_ERROR_PIPE);
    EXPECT_EQ(libusb_control_transfer(handle_, 0xA1, 1, 0x0300, 0, buffer, 7, TimeoutMs), LIBUSB_ERROR_PIPE);
    EXPECT_EQ(libusb_control_transfer(handle_, 0x80, 6, 0x0100, 0, buffer, sizeof buffer, TimeoutMs),
              LIBUSB_ERROR_PIPE);
    EXPECT_EQ(libusb_control_transfer(handle_, 0x21, 9, 0x0200, HidInterface, buffer, 7, TimeoutMs),
              LIBUSB_ERROR_PIPE)
        << "only feature report 0";
    EXPECT_TRUE(emulator_.Journal("12345678").empty());
}

// The held fetch is discarded at libusb's time-out and reaped with -ENOENT; the next exchange is normal.
TEST_F(UsbGadgetTest, SilentAnswerTimesOutAndTheDeviceRecovers)
{
    ASSERT_EQ(Open(ChecksumProduct), 0);
    emulator_.SetFault("12345678", "silent", 1);
    // The request is still taken; only its answer is held back.
    ASSERT_EQ(SetReport(Request(0, 0x80, 1)), 7);
    Bytes answer;
    // The held answer never comes, so the GET_REPORT ends after TimeoutMs with
    // LIBUSB_ERROR_TIMEOUT.
    EXPECT_EQ(GetReport(4, answer), LIBUSB_ERROR_TIMEOUT);
    EXPECT_EQ(Exchange(Request(0, 0x80, 1), 4)[0], 0x00);
    EXPECT_EQ(emulator_.Journal("12345678").front().fault, "silent");
}

TEST_F(UsbGadgetTest, ScriptedAnswersInOrder)
{
    ASSERT_EQ(Open(ChecksumProduct), 0);
    // Each scripted entry shapes one answer, in the listed order; the checks below take them one
    // by one.
    emulator_.Script("12345678", "slow:150,short:2,busy,refuse:2,length:9,badsum,garbage,good");
    const Bytes request = Request(0, 0x80, 4);
    Bytes answer;

    // The 150 ms delay stays inside the 1000 ms time-out, so the answer still arrives.
    EXPECT_EQ(Exchange(request, 7)[0], 0x00) << "slow still answers";
    ASSERT_EQ(SetReport(request), 7);
    EXPECT_EQ(GetReport(7, answer), 2) << "short";
    // busy answers status 0xFE, refuse:2 status 2, and length:9 puts 9 in the length byte.
    EXPECT_EQ(Exchange(request, 7)[0], 0xFE);
    EXPECT_EQ(Exchange(request, 7)[0], 0x02);
    EXPECT_EQ(Exchange(request, 7)[1], 9);
    Bytes badsum = Exchange(request, 7);
    EXPECT_NE(badsum[6], Checksum(badsum, 1, 6));
    Bytes garbage = Exchange(request, 7);
    EXPECT_NE(garbage[0], 0x00);
    EXPECT_NE(garbage[0], 0xFE);
    Bytes good = Exchange(request, 7);
    EXPECT_EQ(good[0], 0x00);
    EXPECT_EQ(good[6], Checksum(good, 1, 6));
}

TEST_F(UsbGadgetTest, RefusedClaimThenClaimAndCleanRelease)
{
    emulator_.SetFault("12345678", "claim", 1);
    // The claim fault refuses one claim with LIBUSB_ERROR_BUSY, and Open closes the handle again;
    // the second Open claims normally.
    EXPECT_EQ(Open(ChecksumProduct), LIBUSB_ERROR_BUSY);
    ASSERT_EQ(Open(ChecksumProduct), 0);
    EXPECT_EQ(emulator_.HeldClaims("12345678"), 1);
    EXPECT_EQ(emulator_.OpenConnections("12345678"), 1);
    libusb_release_interface(handle_, HidInterface);
    libusb_close(handle_);
    handle_ = nullptr;
    // The released claim is counted off at once, while the closed connection reaches the emulator
    // later, hence Eventually.
    EXPECT_EQ(emulator_.HeldClaims("12345678"), 0);
    EXPECT_TRUE(Eventually([&] { return emulator_.OpenConnections("12345678") == 0; }));
}

TEST_F(UsbGadgetTest, UnplugAndReplugAtANewAddress)
{
    const std::optional<int> before = AddressOf(ChecksumProduct);
    ASSERT_TRUE(before);
    emulator_.Unplug("12345678");
    EXPECT_TRUE(Eventually([&] { return !AddressOf(ChecksumProduct); }));
    // Unplugging one converter leaves the other in place.
    EXPECT_TRUE(AddressOf(PlainProduct)) << "the other one stays";

    const std::string busAddress = emulator_.Replug("12345678");
    EXPECT_TRUE(Eventually([&] { return AddressOf(ChecksumProduct).has_value(); }));
    const std::optional<int> after = AddressOf(ChecksumProduct);
    ASSERT_TRUE(after);
    EXPECT_NE(*after, *before);
    // Replug answers bus and address as text; its part after the colon must be the new decimal
    // address libusb sees.
    EXPECT_TRUE(busAddress.ends_with(":" + std::to_string(*after)));
    ASSERT_EQ(Open(ChecksumProduct), 0);
    EXPECT_EQ(Exchange(Request(0, 0x8F, 0), 128)[0], 0x00);
}

// A program may open a device the moment it shows up (libusb hears of it as soon as its record
// is in place), so its node answers from its first open. A thread opens the node the next
// plug-in gets as soon as it is there; that first open must reach the emulated device.
TEST_F(UsbGadgetTest, ReplugAnswersFromItsNodesFirstOpen)
{
    emulator_.Unplug("12345678");
    std::string busAddress = emulator_.Replug("12345678");
    int bus = 0;
    int address = 0;
    // The first replug gives the bus and the starting address; each round then expects the next
    // plug-in at the address one higher.
    ASSERT_EQ(std::sscanf(busAddress.c_str(), "%d:%d", &bus, &address), 2) << busAddress;
    for (int round = 0; round < 30; ++round) {
        emulator_.Unplug("12345678");
        char node[64];
        // The node path pads bus and address to three digits, for example /dev/bus/usb/001/006.
        std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", bus, ++address);
        std::atomic<bool> giveUp{false};
        std::atomic<bool> opened{false};
        int answer = -1;
        int error = 0;
        std::thread opener([&] {
            while (!giveUp) {
                // Only a node that is there: the preload keeps a slot for every open of a
                // node it emulates, failed ones too.
                if (::access(node, F_OK) != 0)
                    continue;
                const int fd = ::open(node, O_RDWR | O_CLOEXEC);
                if (fd < 0)
                    continue;
                std::uint32_t capabilities = 0;
                // USBDEVFS_GET_CAPABILITIES must succeed on this very first open; errno is kept
                // for the failure message.
                answer = ::ioctl(fd, USBDEVFS_GET_CAPABILITIES, &capabilities);
                error = errno;
                ::close(fd);
                opened = true;
                return;
            }
        });
        busAddress = emulator_.Replug("12345678");
        // The result of Eventually is not used: giveUp stops a thread that never saw the node, and
        // the ASSERT on opened after the join reports it.
        Eventually([&] { return opened.load(); });
        giveUp = true;
        opener.join();
        ASSERT_TRUE(opened) << node << " never opened";
        char expected[32];
        // Here the bus is padded and the address is not, for example 001:6, matching Replug's
        // answer.
        std::snprintf(expected, sizeof expected, "%03d:%d", bus, address);
        ASSERT_EQ(busAddress, expected);
        ASSERT_EQ(answer, 0) << node << " in round " << round << ": " << std::strerror(error);
    }
}

TEST_F(UsbGadgetTest, UnplugFaultLosesTheDeviceMidExchange)
{
    ASSERT_EQ(Open(ChecksumProduct), 0);
    // The unplug fault drops the device between request and answer: the GET_REPORT fails with
    // LIBUSB_ERROR_NO_DEVICE and the converter leaves the enumeration.
    emulator_.SetFault("12345678", "unplug", 1);
    ASSERT_EQ(SetReport(Request(0, 0x80, 1)), 7);
    Bytes answer;
    EXPECT_EQ(GetReport(4, answer), LIBUSB_ERROR_NO_DEVICE);
    EXPECT_TRUE(Eventually([&] { return !AddressOf(ChecksumProduct); }));
}

}  // namespace
}  // namespace rd6emu
