/*
 * Converts between a converter's configuration image and the TRD6Config record, and edits that
 * record from key=value pairs. Parse reads the network fields and the two line blocks through
 * TLineFields. Pack writes them into a zeroed image and adds the trailer size and a word checksum.
 * ApplyConfigurationPair looks a key up in CConfigurationKeys, checks the value by its rule and
 * stores it through a member pointer; LineChanged walks the same table. MergeConfigurationBytes
 * packs the parsed and the edited record and applies only their difference to the bytes read, so
 * bytes the record does not model keep the device's values.
 */
#include "TRD6ConfigUnit.h"

#include "BitOperationsUnit.h"
#include "ExchangeUtilityUnit.h"
#include "ExchangeInterfaceLinuxUnit.h"
#include "RD6ClassesUnit.h"

#include <algorithm>
#include <optional>
#include <type_traits>

namespace {

// Places in the image.
constexpr size_t CSerialNumberAt = 0x00;
constexpr size_t CIPAt = 0x10;
constexpr size_t CMaskAt = 0x14;
constexpr size_t CGateAt = 0x18;
constexpr size_t CMACAt = 0x1C;
constexpr size_t CDHCPAt = 0x1F;
constexpr size_t CRS232At = 0x20;
constexpr size_t CRS485At = 0x40;
constexpr size_t CRS232CountAt = 0x60;
constexpr size_t CRS485CountAt = 0x64;
// The last two words of the image: a fixed trailer size, then the checksum that Pack computes over
// the rest.
constexpr size_t CTrailerSizeAt = 0x3F8;
constexpr size_t CChecksumAt = 0x3FC;
constexpr uint32_t CTrailerSize = 96;

// Places within a line's 32-byte block of the image.
constexpr size_t CLineBufferSizeAt = 0x00;
constexpr size_t CLineTxTimeoutAt = 0x04;
constexpr size_t CLineDelimiter1At = 0x08;
constexpr size_t CLineDelimiter2At = 0x09;
constexpr size_t CLineSpeedAt = 0x0C;
constexpr size_t CLineFlagsAt = 0x10;
constexpr size_t CLineFlagsSize = 2;

// Bits of a line's flag word.
constexpr uint16_t CParityFirstBit = 0, CParityLastBit = 2;
constexpr uint16_t CStopFirstBit = 3, CStopLastBit = 4;
constexpr uint16_t CFlowFirstBit = 5, CFlowLastBit = 6;
constexpr uint16_t CDelimiter1UseBit = 7;
constexpr uint16_t CDelimiter2UseBit = 8;

// Reads four bytes starting at aAt, least significant first; aAt + 3 must lie inside aData.
uint32_t ReadLE32(std::span<const uint8_t> aData, size_t aAt)
{
    return uint32_t(aData[aAt]) | uint32_t(aData[aAt + 1]) << 8 | uint32_t(aData[aAt + 2]) << 16 |
           uint32_t(aData[aAt + 3]) << 24;
}

void WriteLE32(std::span<uint8_t> aData, size_t aAt, uint32_t aValue)
{
    for (size_t i = 0; i < 4; ++i)
        aData[aAt + i] = uint8_t(aValue >> (8 * i));
}

// Turns a bool into the 0 or 1 byte the record stores.
uint8_t Flag(bool aValue)
{
    return aValue ? 1 : 0;
}

// The fields both lines share, as references into a record (const or not).
template <typename TConfig>
struct TLineFields {
    // With a const TConfig each field becomes a const reference, so PackLine and the descriptions
    // cannot write the record through it.
    template <typename T>
    using TField = std::conditional_t<std::is_const_v<TConfig>, const T, T>;

    TField<uint32_t>& BufferSize;
    TField<uint32_t>& TxTimeout;
    TField<uint32_t>& Speed;
    TField<uint8_t>& Parity;
    TField<uint8_t>& Stop;
    TField<uint8_t>* FlowControl;  // the RS-485 line has none
    TField<uint8_t>& Delimiter1Use;
    TField<uint8_t>& Delimiter1;
    TField<uint8_t>& Delimiter2Use;
    TField<uint8_t>& Delimiter2;
};

template <typename TConfig>
TLineFields<TConfig> RS232Fields(TConfig& aConfig)
{
    // Taking the record by reference lets one template serve both cases: Parse passes *this as
    // TRD6Config, while Pack and the descriptions pass it as const TRD6Config.
    return {aConfig.RS232BufferSize,    aConfig.RS232TxTimeout,  aConfig.RS232Speed,
            aConfig.RS232Parity,        aConfig.RS232Stop,       &aConfig.RS232FlowControl,
            aConfig.RS232Delimiter1Use, aConfig.RS232Delimiter1, aConfig.RS232Delimiter2Use,
            aConfig.RS232Delimiter2};
}

template <typename TConfig>
TLineFields<TConfig> RS485Fields(TConfig& aConfig)
{
    return {aConfig.RS485BufferSize,    aConfig.RS485TxTimeout,  aConfig.RS485Speed,
            aConfig.RS485Parity,        aConfig.RS485Stop,       nullptr,
            aConfig.RS485Delimiter1Use, aConfig.RS485Delimiter1, aConfig.RS485Delimiter2Use,
            aConfig.RS485Delimiter2};
}

// The references inside aFields point into the record, so a const TLineFields still lets this
// function write every field.
void ParseLine(std::span<const uint8_t> aLine, const TLineFields<TRD6Config>& aFields)
{
    aFields.BufferSize = ReadLE32(aLine, CLineBufferSizeAt);
    aFields.TxTimeout = ReadLE32(aLine, CLineTxTimeoutAt);
    aFields.Delimiter1 = aLine[CLineDelimiter1At];
    aFields.Delimiter2 = aLine[CLineDelimiter2At];
    aFields.Speed = ReadLE32(aLine, CLineSpeedAt);
    // Parity, stop bits, flow control and both delimiter switches all live in this two-byte flag
    // word. The delimiter bytes themselves sit apart, at 0x08 and 0x09.
    const auto flags = aLine.subspan(CLineFlagsAt, CLineFlagsSize);
    aFields.Parity = uint8_t(GetBitField(flags, CParityFirstBit, CParityLastBit));
    aFields.Stop = uint8_t(GetBitField(flags, CStopFirstBit, CStopLastBit));
    // Skipped for RS-485, whose fields carry a null FlowControl, so that line's flow bits are
    // never read.
    if (aFields.FlowControl)
        *aFields.FlowControl = uint8_t(GetBitField(flags, CFlowFirstBit, CFlowLastBit));
    aFields.Delimiter1Use = Flag(GetBit(flags, CDelimiter1UseBit));
    aFields.Delimiter2Use = Flag(GetBit(flags, CDelimiter2UseBit));
}

void PackLine(std::span<uint8_t> aLine, const TLineFields<const TRD6Config>& aFields)
{
    // Pack calls this on an image it has already zeroed, so bytes of the block that no field
    // covers are written as 0.
    WriteLE32(aLine, CLineBufferSizeAt, aFields.BufferSize);
    WriteLE32(aLine, CLineTxTimeoutAt, aFields.TxTimeout);
    aLine[CLineDelimiter1At] = aFields.Delimiter1;
    aLine[CLineDelimiter2At] = aFields.Delimiter2;
    WriteLE32(aLine, CLineSpeedAt, aFields.Speed);
    const auto flags = aLine.subspan(CLineFlagsAt, CLineFlagsSize);
    // A code wider than its field goes in by its low bits.
    SetBitField(flags, CParityFirstBit, CParityLastBit, aFields.Parity);
    SetBitField(flags, CStopFirstBit, CStopLastBit, aFields.Stop);
    // RS-485 has no flow-control field, so its flow bits keep what is already in the block, which
    // is 0 after Pack's fill.
    if (aFields.FlowControl)
        SetBitField(flags, CFlowFirstBit, CFlowLastBit, *aFields.FlowControl);
    SetBit(flags, CDelimiter1UseBit, aFields.Delimiter1Use != 0);
    SetBit(flags, CDelimiter2UseBit, aFields.Delimiter2Use != 0);
}

// Two upper-case hexadecimal digits.
std::string HexByte(uint8_t aByte)
{
    // The high nibble comes first: 0x0D gives "0D".
    constexpr char CDigits[] = "0123456789ABCDEF";
    return {CDigits[aByte >> 4], CDigits[aByte & 0x0F]};
}

// Buffer size, time-out and delimiters, each only when set.
std::string DescribeLineExtras(const TLineFields<const TRD6Config>& aFields)
{
    std::string text;
    // BufferSize 512, TxTimeout 0, delimiter 1 in use with 0x0D and delimiter 2 off give ", 512,
    // 0D".
    if (aFields.BufferSize != 0)
        text += ", " + std::to_string(aFields.BufferSize);
    if (aFields.TxTimeout != 0)
        text += ", " + std::to_string(aFields.TxTimeout) + "ms";
    if (aFields.Delimiter1Use)
        text += ", " + HexByte(aFields.Delimiter1);
    if (aFields.Delimiter2Use)
        text += ", " + HexByte(aFields.Delimiter2);
    return text;
}

} // namespace

bool TRD6Config::Parse(std::span<const uint8_t> aData)
{
    // Short data is refused before any field changes, so a failed Parse leaves the record as it
    // was.
    if (aData.size() < CRD6ConfigParseSize)
        return false;
    // The serial number is copied as raw bytes from offset 0, FSerialNumber.size() of them.
    std::copy_n(aData.begin() + CSerialNumberAt, FSerialNumber.size(), FSerialNumber.begin());
    IP = ReadLE32(aData, CIPAt);
    Mask = ReadLE32(aData, CMaskAt);
    Gate = ReadLE32(aData, CGateAt);
    std::copy_n(aData.begin() + CMACAt, MAC.size(), MAC.begin());
    // Only bit 0 of the DHCP byte is kept in the record.
    DHCP = Flag(GetBit(aData.subspan(CDHCPAt, 1), 0));
    ParseLine(aData.subspan(CRS232At), RS232Fields(*this));
    ParseLine(aData.subspan(CRS485At), RS485Fields(*this));
    // The counts are read, but Pack never writes them, so in a merged image they keep the device's
    // values.
    RS232Count = ReadLE32(aData, CRS232CountAt);
    RS485Count = ReadLE32(aData, CRS485CountAt);
    // The reserved fields are cleared rather than read from aData.
    Reserved47 = 0;
    Reserved70 = {};
    return true;
}

void TRD6Config::Pack(std::span<uint8_t, CRD6ConfigImageSize> aData) const
{
    // Every byte starts at 0, which leaves both trailer words 0 for the sum below.
    std::fill(aData.begin(), aData.end(), uint8_t(0));
    std::copy(FSerialNumber.begin(), FSerialNumber.end(), aData.begin() + CSerialNumberAt);
    WriteLE32(aData, CIPAt, IP);
    WriteLE32(aData, CMaskAt, Mask);
    WriteLE32(aData, CGateAt, Gate);
    std::copy(MAC.begin(), MAC.end(), aData.begin() + CMACAt);
    SetBit(aData.subspan(CDHCPAt, 1), 0, DHCP != 0);
    PackLine(aData.subspan(CRS232At), RS232Fields(*this));
    PackLine(aData.subspan(CRS485At), RS485Fields(*this));

    // The sum is taken while both trailer words are still 0.
    uint32_t sum = 0;
    // Adds every little-endian word from offset 0 in steps of 4, wrapping modulo 2^32.
    for (size_t at = 0; at < CRD6ConfigImageSize; at += 4)
        sum += ReadLE32(aData, at);
    WriteLE32(aData, CTrailerSizeAt, CTrailerSize);
    WriteLE32(aData, CChecksumAt, sum);
}

// Speed 9600 with codes 0, 0 and 0 gives "9600, none, 1, off", followed by DescribeLineExtras'
// parts. A code past its table shows as "?N".
std::string TRD6Config::CreateRS232Description() const
{
    return std::to_string(RS232Speed) + ", " + ParityName(RS232Parity) + ", " + StopBitsName(RS232Stop) +
           ", " + FlowControlName(RS232FlowControl) + DescribeLineExtras(RS232Fields(*this));
}

// Built like the RS-232 text but without flow control, which the RS-485 line does not have.
std::string TRD6Config::CreateRS485Description() const
{
    return std::to_string(RS485Speed) + ", " + ParityName(RS485Parity) + ", " + StopBitsName(RS485Stop) +
           DescribeLineExtras(RS485Fields(*this));
}

std::string SerialNumberToString(std::span<const uint8_t, 8> aSerialNumber)
{
    // All eight bytes become characters as they are, NUL bytes included, so the string always has
    // length 8.
    return std::string(aSerialNumber.begin(), aSerialNumber.end());
}

bool ReadRD6Config(const TExchangeInterface& aExchangeInterface, TRD6Config& aConfig)
{
    // The buffer is zero-initialised, then read in blocks of CRD6ConfigReadBlockSize from offset 0
    // of CRD6ConfigArea. Parse runs only when the read succeeds, and its result becomes the return
    // value.
    std::array<uint8_t, CRD6ConfigReadSize> image{};
    return ReadDeviceMemory(aExchangeInterface, CRD6ConfigArea, 0, image, CRD6ConfigReadBlockSize) &&
           aConfig.Parse(image);
}

// ---- Key=value pairs of the configuration command --------------------------------------------

namespace {

// The pair's text in the place of the format's "%s".
std::string Quoted(const char* aFormat, const std::string& aPair)
{
    // aFormat must contain "%s"; otherwise find returns npos and replace throws std::out_of_range.
    // Only the first "%s" is replaced.
    std::string text = aFormat;
    text.replace(text.find("%s"), 2, aPair);
    return text;
}

std::string LowerCaseASCII(std::string aText)
{
    // Only ASCII letters change, so UTF-8 bytes pass through untouched.
    for (char& c : aText) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return aText;
}

enum class TPairRule { IPAddress, YesNo, Word, Parity, StopBits, FlowControl, Byte };

// Line tags that LineChanged compares; network keys carry -1, so a check for either line never
// matches them.
constexpr int CNetworkSettings = -1;  // a field of neither line
constexpr int CRS232Line = 0;
constexpr int CRS485Line = 1;

// A key of "write" and the field it sets: a 32-bit word or a byte of the record.
struct TConfigurationKey {
    std::string_view Key;
    TPairRule Rule;
    int Line;
    // In each table entry exactly one of Word and Byte is non-null: Word for 32-bit fields, Byte
    // for 8-bit ones. FieldOf and ApplyConfigurationPair choose between them by testing Word.
    uint32_t TRD6Config::*Word;
    uint8_t TRD6Config::*Byte;
};

// Keys are lower case because the given key is lower-cased before lookup, and the first matching
// entry wins. No key sets RS-485 flow control.
constexpr TConfigurationKey CConfigurationKeys[] = {
    {"ip", TPairRule::IPAddress, CNetworkSettings, &TRD6Config::IP, nullptr},
    {"mask", TPairRule::IPAddress, CNetworkSettings, &TRD6Config::Mask, nullptr},
    {"gate", TPairRule::IPAddress, CNetworkSettings, &TRD6Config::Gate, nullptr},
    {"dhcp", TPairRule::YesNo, CNetworkSettings, nullptr, &TRD6Config::DHCP},
    {"rs232buffersize", TPairRule::Word, CRS232Line, &TRD6Config::RS232BufferSize, nullptr},
    {"rs232txtimeout", TPairRule::Word, CRS232Line, &TRD6Config::RS232TxTimeout, nullptr},
    {"rs232speed", TPairRule::Word, CRS232Line, &TRD6Config::RS232Speed, nullptr},
    {"rs232parity", TPairRule::Parity, CRS232Line, nullptr, &TRD6Config::RS232Parity},
    {"rs232stop", TPairRule::StopBits, CRS232Line, nullptr, &TRD6Config::RS232Stop},
    {"rs232flowcontrol", TPairRule::FlowControl, CRS232Line, nullptr, &TRD6Config::RS232FlowControl},
    {"rs232delimiter1use", TPairRule::YesNo, CRS232Line, nullptr, &TRD6Config::RS232Delimiter1Use},
    {"rs232delimiter1", TPairRule::Byte, CRS232Line, nullptr, &TRD6Config::RS232Delimiter1},
    {"rs232delimiter2use", TPairRule::YesNo, CRS232Line, nullptr, &TRD6Config::RS232Delimiter2Use},
    {"rs232delimiter2", TPairRule::Byte, CRS232Line, nullptr, &TRD6Config::RS232Delimiter2},
    {"rs485buffersize", TPairRule::Word, CRS485Line, &TRD6Config::RS485BufferSize, nullptr},
    {"rs485txtimeout", TPairRule::Word, CRS485Line, &TRD6Config::RS485TxTimeout, nullptr},
    {"rs485speed", TPairRule::Word, CRS485Line, &TRD6Config::RS485Speed, nullptr},
    {"rs485parity", TPairRule::Parity, CRS485Line, nullptr, &TRD6Config::RS485Parity},
    {"rs485stop", TPairRule::StopBits, CRS485Line, nullptr, &TRD6Config::RS485Stop},
    {"rs485delimiter1use", TPairRule::YesNo, CRS485Line, nullptr, &TRD6Config::RS485Delimiter1Use},
    {"rs485delimiter1", TPairRule::Byte, CRS485Line, nullptr, &TRD6Config::RS485Delimiter1},
    {"rs485delimiter2use", TPairRule::YesNo, CRS485Line, nullptr, &TRD6Config::RS485Delimiter2Use},
    {"rs485delimiter2", TPairRule::Byte, CRS485Line, nullptr, &TRD6Config::RS485Delimiter2},
};

const char* RefusalOf(TPairRule aRule)
{
    // The return after the switch serves only a value outside the listed members.
    switch (aRule) {
    case TPairRule::IPAddress: return RSInvalidIPAddress;
    case TPairRule::YesNo: return RSYesOrNoOnly;
    case TPairRule::Word: return RSInvalidValue32;
    case TPairRule::Parity: return RSInvalidParity;
    case TPairRule::StopBits: return RSInvalidStopBits;
    case TPairRule::FlowControl: return RSInvalidFlowControl;
    case TPairRule::Byte: return RSInvalidValue8;
    }
    return RSInvalidValue32;
}

template <size_t N>
std::optional<uint32_t> IndexIn(const std::array<std::string_view, N>& aTable, const std::string& aValue)
{
    // The comparison is exact; callers pass the value already lower-cased, so "Even" finds index
    // 1.
    for (size_t i = 0; i < N; ++i) {
        if (aTable[i] == aValue)
            return static_cast<uint32_t>(i);
    }
    return std::nullopt;
}

// "192.168.1.240" as 0xC0A801F0: the first number in the most significant byte.
std::optional<uint32_t> IPAddressValue(const std::string& aText)
{
    // The parsing below relies on IsValidIPAddress having checked four dot-separated decimal
    // parts; std::stoul throws on a part with no digits.
    if (!IsValidIPAddress(aText))
        return std::nullopt;
    uint32_t value = 0;
    size_t at = 0;
    for (int part = 0; part < 4; ++part) {
        // For the last part find returns npos, so dot - at as the count makes substr take the rest
        // of the text.
        const size_t dot = aText.find('.', at);
        value = value << 8 | static_cast<uint32_t>(std::stoul(aText.substr(at, dot - at)));
        at = dot + 1;
    }
    return value;
}

// The field's new value, or nullopt when the rule refuses the value.
std::optional<uint32_t> ValueOf(TPairRule aRule, const std::string& aValue)
{
    // The value is lowered once for the name rules. The numeric rules get the text as typed, since
    // TryStrToUInt32 accepts hex digits in either case.
    const std::string lower = LowerCaseASCII(aValue);
    uint32_t number = 0;
    switch (aRule) {
    case TPairRule::IPAddress:
        return IPAddressValue(aValue);
    case TPairRule::YesNo:
        // The value was lowered, so this matches only if RSYes and RSNo are themselves lower case.
        if (lower == RSYes)
            return 1;
        if (lower == RSNo)
            return 0;
        return std::nullopt;
    case TPairRule::Word:
        return TryStrToUInt32(aValue, number) ? std::optional<uint32_t>(number) : std::nullopt;
    case TPairRule::Parity:
        return IndexIn(C_PARITIES, lower);
    case TPairRule::StopBits:
        // The text is the number of stop bits, not the code: "2" gives code 1, while "0" and "3"
        // are refused.
        if (TryStrToUInt32(aValue, number)) {
            for (size_t code = 0; code < CStopBits.size(); ++code) {
                if (number == static_cast<uint32_t>(CStopBits[code]))
                    return static_cast<uint32_t>(code);
            }
        }
        return std::nullopt;
    case TPairRule::FlowControl:
        return IndexIn(CFlowControls, lower);
    case TPairRule::Byte:
        // Any number above 0xFF is refused: "$100" fails, and "$FF" gives 255.
        return TryStrToUInt32(aValue, number) && number <= 0xFF ? std::optional<uint32_t>(number) : std::nullopt;
    }
    return std::nullopt;
}

uint32_t FieldOf(const TConfigurationKey& aKey, const TRD6Config& aConfig)
{
    // A byte field widens to uint32_t, so both kinds of field compare the same way.
    return aKey.Word != nullptr ? aConfig.*aKey.Word : aConfig.*aKey.Byte;
}

} // namespace

bool TryStrToUInt32(std::string_view aText, uint32_t& aValue)
{
    // Accepts leading blanks and one optional "+", then either decimal digits or hex digits marked
    // by "$", "x", "X", "0x" or "0X"; " +0x1F" gives 31. Nothing may follow the digits, and a "-"
    // fails.
    size_t at = 0;
    while (at < aText.size() && aText[at] == ' ')
        ++at;
    if (at < aText.size() && aText[at] == '+')
        ++at;
    uint64_t base = 10;
    if (at < aText.size() && (aText[at] == '$' || aText[at] == 'x' || aText[at] == 'X')) {
        base = 16;
        ++at;
    } else if (at + 1 < aText.size() && aText[at] == '0' && (aText[at + 1] == 'x' || aText[at + 1] == 'X')) {
        // Reached only when two characters are left, so a lone "0" stays decimal and parses as 0.
        base = 16;
        at += 2;
    }
    // A text that is empty, only blanks, or only a prefix has no digits and is refused.
    if (at == aText.size())
        return false;
    uint64_t value = 0;
    for (; at < aText.size(); ++at) {
        const char c = aText[at];
        uint64_t digit = 0;
        if (c >= '0' && c <= '9')
            digit = static_cast<uint64_t>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = static_cast<uint64_t>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = static_cast<uint64_t>(c - 'A' + 10);
        else
            return false;
        // Checked after each digit: before each step the value is at most UINT32_MAX, so the
        // 64-bit product cannot overflow. "4294967296" fails at its last digit.
        value = value * base + digit;
        if (value > UINT32_MAX)
            return false;
    }
    // aValue is written only on success; on any failure it keeps its old value.
    aValue = static_cast<uint32_t>(value);
    return true;
}

std::string ApplyConfigurationPair(const std::string& aPair, TRD6Config& aConfig)
{
    const size_t equals = aPair.find('=');
    // Exactly one "=" is allowed: "a=b=c" and "ab" are refused, quoted as a whole.
    if (equals == std::string::npos || aPair.find('=', equals + 1) != std::string::npos)
        return Quoted(RSInvalidPair, aPair);
    // Either side may be empty; an empty key matches no table entry.
    const std::string key = aPair.substr(0, equals);
    const std::string value = aPair.substr(equals + 1);
    // Only the key is matched without regard to case; the value goes to ValueOf as typed.
    const std::string lowerKey = LowerCaseASCII(key);
    for (const TConfigurationKey& entry : CConfigurationKeys) {
        if (entry.Key != lowerKey)
            continue;
        const std::optional<uint32_t> field = ValueOf(entry.Rule, value);
        // A refused value leaves aConfig untouched.
        if (!field)
            return Quoted(RefusalOf(entry.Rule), aPair);
        // Every byte entry uses the YesNo, Parity, StopBits, FlowControl or Byte rule, all of
        // which give at most 0xFF, so the narrowing cast loses nothing.
        if (entry.Word != nullptr)
            aConfig.*entry.Word = *field;
        else
            aConfig.*entry.Byte = static_cast<uint8_t>(*field);
        return {};
    }
    // An unknown key is reported by the key alone, not by the whole pair.
    return Quoted(RSUnknownParam, key);
}

// Only fields listed in CConfigurationKeys are compared. Passing CNetworkSettings (-1) compares
// the network fields instead of a line.
bool LineChanged(const TRD6Config& aBefore, const TRD6Config& aAfter, int aLine)
{
    for (const TConfigurationKey& entry : CConfigurationKeys) {
        if (entry.Line == aLine && FieldOf(entry, aBefore) != FieldOf(entry, aAfter))
            return true;
    }
    return false;
}

TConfigurationBytes MergeConfigurationBytes(std::span<const uint8_t, CRD6ConfigReadSize> aRead,
                                            const TRD6Config& aParsed, const TRD6Config& aEdited)
{
    // Both records are packed the same way, so every byte Pack does not write, such as the line
    // counts, is 0 in both images.
    std::array<uint8_t, CRD6ConfigImageSize> parsedImage{};
    std::array<uint8_t, CRD6ConfigImageSize> editedImage{};
    aParsed.Pack(parsedImage);
    aEdited.Pack(editedImage);
    TConfigurationBytes merged{};
    for (size_t i = 0; i < merged.size(); ++i)
        merged[i] = static_cast<uint8_t>(aRead[i] ^ parsedImage[i] ^ editedImage[i]);
    return merged;
}

