#pragma once
// A converter's own network and serial-line settings: the decoded form of its configuration
// image (device memory area "I" from address 0) and the conversion both ways.
//
// The record is part of the shared status block, so its layout is fixed byte for byte and
// holds only fixed-width integers. The flags are bytes, written 0 or 1 and read as true when
// not 0: another process or a converter may put any byte there, and a C++ bool holding one
// that is neither 0 nor 1 is undefined.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

// Bytes of the whole image that Pack writes.
inline constexpr size_t CRD6ConfigImageSize = 1024;
// Bytes Parse needs: the image up to and with the two line use counts.
inline constexpr size_t CRD6ConfigParseSize = 0x68;
// What the service and the configure command read of the image, and the block size they use.
inline constexpr uint32_t CRD6ConfigReadSize = 128;
inline constexpr uint32_t CRD6ConfigReadBlockSize = 64;
// The memory area that holds the image.
inline constexpr char CRD6ConfigArea = 'I';

struct TRD6Config {
    std::array<uint8_t, 8> FSerialNumber{};  // code page 1251, not NUL-terminated
    uint32_t IP{};  // 192.168.1.240 is 0xC0A801F0
    uint32_t Mask{};
    uint32_t Gate{};
    std::array<uint8_t, 3> MAC{};  // the last three bytes of the MAC address
    uint8_t DHCP{};
    uint32_t RS232BufferSize{};
    uint32_t RS232TxTimeout{};  // ms
    uint32_t RS232Delimeters{};  // not carried by the image
    uint32_t RS232Speed{};  // bit/s
    uint8_t RS232Parity{};  // code: C_PARITIES
    uint8_t RS232Stop{};  // code: CStopBits
    uint8_t RS232FlowControl{};  // code: CFlowControls
    uint8_t RS232Delimiter1Use{};
    uint8_t RS232Delimiter1{};
    uint8_t RS232Delimiter2Use{};
    uint8_t RS232Delimiter2{};
    uint8_t Reserved47{};  // padding, kept 0
    uint32_t RS485BufferSize{};
    uint32_t RS485TxTimeout{};
    uint32_t RS485Delimeters{};
    uint32_t RS485Speed{};
    uint8_t RS485Parity{};
    uint8_t RS485Stop{};
    uint8_t RS485Delimiter1Use{};
    uint8_t RS485Delimiter1{};
    uint8_t RS485Delimiter2Use{};
    uint8_t RS485Delimiter2{};
    std::array<uint8_t, 2> Reserved70{};  // padding, kept 0
    uint32_t RS232Count{};  // not 0: the line is in use at the converter
    uint32_t RS485Count{};

    // Fills the record from an image of at least CRD6ConfigParseSize bytes. False, with the
    // record untouched, for a shorter one. The two delimiter words keep their values.
    [[nodiscard]] bool Parse(std::span<const uint8_t> aData);
    // Writes the whole image with its trailer. The use counts are the converter's: left 0.
    void Pack(std::span<uint8_t, CRD6ConfigImageSize> aData) const;

    // "115200, none, 1, xon/xoff, 50ms": speed, parity, stop bits, flow control, then the
    // buffer size, time-out and delimiters that are set. A code past its name table shows
    // as "?" and the code.
    std::string CreateRS232Description() const;
    // The same without flow control (the RS-485 line has none).
    std::string CreateRS485Description() const;
};
using PRD6Config = TRD6Config*;

struct TExchangeInterface;

// Reads the first CRD6ConfigReadSize bytes of the image in CRD6ConfigReadBlockSize blocks, as
// few exchanges as the link allows (one UDP packet, two USB reports), and parses them. False,
// with aConfig untouched, when the read fails. Raises what ReadDeviceMemory raises (link kind 0).
bool ReadRD6Config(const TExchangeInterface& aExchangeInterface, TRD6Config& aConfig);

// The serial number as 8 code page 1251 bytes, NULs kept; decode it before showing it.
std::string SerialNumberToString(std::span<const uint8_t, 8> aSerialNumber);

// ---- The settings as key=value pairs (the configuration command's "write") -----------------
// Texts kept byte for byte as users and scripts know them, spelling included; "%s" is the pair
// as typed (the key alone for an unknown one).
inline constexpr const char* RSInvalidIPAddress = "\"%s\": invalid IPv4 address (xxx.xxx.xxx.xxx)";
inline constexpr const char* RSInvalidPair = "\"%s\": invalid param=value pair";
inline constexpr const char* RSUnknownParam = "\"%s\": unknown param";
inline constexpr const char* RSYesOrNoOnly = "\"%s\": yes or no only";
inline constexpr const char* RSInvalidValue32 = "\"%s\": invalid value (0..4294967295)";
inline constexpr const char* RSInvalidValue8 = "\"%s\": invalid value (0..255)";
inline constexpr const char* RSInvalidParity = "\"%s\": invalid parity (none, even, ood, mark, space)";
inline constexpr const char* RSInvalidStopBits = "\"%s\": invalid stop bits (1 or 2)";
inline constexpr const char* RSInvalidFlowControl = "\"%s\": invalid flow control (off, rts/cts, xon/xoff)";
inline constexpr const char* RSYes = "yes";
inline constexpr const char* RSNo = "no";

using TConfigurationBytes = std::array<uint8_t, CRD6ConfigReadSize>;

// An unsigned number: leading blanks (code 32), an optional "+", then decimal digits, or
// hexadecimal digits (either case) after "$", "x", "X", "0x" or "0X"; nothing may follow and
// the value must fit 32 bits. False, aValue untouched, for anything else ("-1", "0x", "").
bool TryStrToUInt32(std::string_view aText, uint32_t& aValue);

// Applies one pair as typed on the command line: split at every "=" into exactly a key and a
// value, the key compared in ASCII lower case, the value checked by the key's rule. The
// pair's refusal text, aConfig left as it was, when the pair is refused; empty when applied.
std::string ApplyConfigurationPair(const std::string& aPair, TRD6Config& aConfig);

// The line (0 RS-232, 1 RS-485) has a field that differs between the two records.
bool LineChanged(const TRD6Config& aBefore, const TRD6Config& aAfter, int aLine);

// What "write" sends: the bytes as read, changed only in the bits that packing the edited
// record changes against packing the record as parsed from them. Bytes and bits the record
// does not model keep what the converter holds.
TConfigurationBytes MergeConfigurationBytes(std::span<const uint8_t, CRD6ConfigReadSize> aRead,
                                            const TRD6Config& aParsed, const TRD6Config& aEdited);

static_assert(std::endian::native == std::endian::little);
static_assert(std::is_trivially_copyable_v<TRD6Config> && std::is_standard_layout_v<TRD6Config>);
static_assert(sizeof(TRD6Config) == 80);
static_assert(offsetof(TRD6Config, FSerialNumber) == 0);
static_assert(offsetof(TRD6Config, IP) == 8);
static_assert(offsetof(TRD6Config, Mask) == 12);
static_assert(offsetof(TRD6Config, Gate) == 16);
static_assert(offsetof(TRD6Config, MAC) == 20);
static_assert(offsetof(TRD6Config, DHCP) == 23);
static_assert(offsetof(TRD6Config, RS232BufferSize) == 24);
static_assert(offsetof(TRD6Config, RS232TxTimeout) == 28);
static_assert(offsetof(TRD6Config, RS232Delimeters) == 32);
static_assert(offsetof(TRD6Config, RS232Speed) == 36);
static_assert(offsetof(TRD6Config, RS232Parity) == 40);
static_assert(offsetof(TRD6Config, RS232Stop) == 41);
static_assert(offsetof(TRD6Config, RS232FlowControl) == 42);
static_assert(offsetof(TRD6Config, RS232Delimiter1Use) == 43);
static_assert(offsetof(TRD6Config, RS232Delimiter1) == 44);
static_assert(offsetof(TRD6Config, RS232Delimiter2Use) == 45);
static_assert(offsetof(TRD6Config, RS232Delimiter2) == 46);
static_assert(offsetof(TRD6Config, Reserved47) == 47);
static_assert(offsetof(TRD6Config, RS485BufferSize) == 48);
static_assert(offsetof(TRD6Config, RS485TxTimeout) == 52);
static_assert(offsetof(TRD6Config, RS485Delimeters) == 56);
static_assert(offsetof(TRD6Config, RS485Speed) == 60);
static_assert(offsetof(TRD6Config, RS485Parity) == 64);
static_assert(offsetof(TRD6Config, RS485Stop) == 65);
static_assert(offsetof(TRD6Config, RS485Delimiter1Use) == 66);
static_assert(offsetof(TRD6Config, RS485Delimiter1) == 67);
static_assert(offsetof(TRD6Config, RS485Delimiter2Use) == 68);
static_assert(offsetof(TRD6Config, RS485Delimiter2) == 69);
static_assert(offsetof(TRD6Config, Reserved70) == 70);
static_assert(offsetof(TRD6Config, RS232Count) == 72);
static_assert(offsetof(TRD6Config, RS485Count) == 76);
