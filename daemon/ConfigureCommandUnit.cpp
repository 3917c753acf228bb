#include "ConfigureCommandUnit.h"

#include "ExchangeContextUnit.h"
#include "ExchangeInterfaceLinuxUnit.h"
#include "ExchangeUtilityUnit.h"
#include "IniFilesClassHelperUnit.h"
#include "RD6ClassesUnit.h"
#include "TRD6SettingsUnit.h"

#include <optional>

namespace {

enum class TPairRule { IPAddress, YesNo, Word, Parity, StopBits, FlowControl, Byte };

constexpr int CNetworkSettings = -1;  // a field of neither line
constexpr int CRS232Line = 0;
constexpr int CRS485Line = 1;

// A key of "write" and the field it sets: a 32-bit word or a byte of the record.
struct TConfigurationKey {
    std::string_view Key;
    TPairRule Rule;
    int Line;
    uint32_t TRD6Config::*Word;
    uint8_t TRD6Config::*Byte;
};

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
    for (size_t i = 0; i < N; ++i) {
        if (aTable[i] == aValue)
            return static_cast<uint32_t>(i);
    }
    return std::nullopt;
}

// "192.168.1.240" as 0xC0A801F0: the first number in the most significant byte.
std::optional<uint32_t> IPAddressValue(const std::string& aText)
{
    if (!IsValidIPAddress(aText))
        return std::nullopt;
    uint32_t value = 0;
    size_t at = 0;
    for (int part = 0; part < 4; ++part) {
        const size_t dot = aText.find('.', at);
        value = value << 8 | static_cast<uint32_t>(std::stoul(aText.substr(at, dot - at)));
        at = dot + 1;
    }
    return value;
}

// The field's new value, or nullopt when the rule refuses the value.
std::optional<uint32_t> ValueOf(TPairRule aRule, const std::string& aValue)
{
    const std::string lower = LowerASCII(aValue);
    uint32_t number = 0;
    switch (aRule) {
    case TPairRule::IPAddress:
        return IPAddressValue(aValue);
    case TPairRule::YesNo:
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
        return TryStrToUInt32(aValue, number) && number <= 0xFF ? std::optional<uint32_t>(number) : std::nullopt;
    }
    return std::nullopt;
}

uint32_t FieldOf(const TConfigurationKey& aKey, const TRD6Config& aConfig)
{
    return aKey.Word != nullptr ? aConfig.*aKey.Word : aConfig.*aKey.Byte;
}

std::string DottedAddress(uint32_t aValue)
{
    return std::to_string(aValue >> 24) + "." + std::to_string(aValue >> 16 & 0xFF) + "." +
           std::to_string(aValue >> 8 & 0xFF) + "." + std::to_string(aValue & 0xFF);
}

std::string YesNo(uint8_t aFlag)
{
    return aFlag != 0 ? RSYes : RSNo;
}

std::string UnknownCode(unsigned aCode)
{
    return FormatText(RSUnknownCode, {Unsigned(aCode)});
}

template <size_t N>
std::string CodeText(const std::array<std::string_view, N>& aTable, unsigned aCode)
{
    return aCode < N ? std::string(aTable[aCode]) : UnknownCode(aCode);
}

// A stop-bit line: the number of stop bits, or the unknown code's text in its place.
std::string StopLine(const char* aFormat, uint8_t aCode)
{
    if (aCode < CStopBits.size())
        return FormatText(aFormat, {Number(CStopBits[aCode])});
    return FormatText(aFormat, {UnknownCode(aCode)});
}

// A line the converter reports in use (count not 0) must not change under its user. The
// port's own line in use refuses any write; the other line refuses only a change of its fields,
// since the write carries both lines.
void CheckOwnLineFree(const TRD6Settings& aPort, const TRD6Config& aRead)
{
    if ((aPort.RD6Interface == CRS232Line && aRead.RS232Count != 0) ||
        (aPort.RD6Interface == CRS485Line && aRead.RS485Count != 0))
        RaiseError(RSDeviceBusy);
}

void CheckOtherLinesUnchanged(const TRD6Settings& aPort, const TRD6Config& aRead, const TRD6Config& aEdited)
{
    const std::pair<int, uint32_t> lines[] = {{CRS232Line, aRead.RS232Count}, {CRS485Line, aRead.RS485Count}};
    for (const auto& [line, count] : lines) {
        if (line != aPort.RD6Interface && count != 0 && LineChanged(aRead, aEdited, line))
            RaiseError(RSDeviceBusy);
    }
}

// The first 128 bytes of the image and the record parsed from them.
TConfigurationBytes ReadConfigurationBytes(const TRD6Settings& aPort, TRD6Config& aConfig)
{
    TConfigurationBytes bytes{};
    if (!ReadDeviceMemory(aPort.ExchangeInterface, CRD6ConfigArea, 0, bytes, CRD6ConfigReadBlockSize) ||
        !aConfig.Parse(bytes))
        RaiseError(RSErrorReadingData);
    return bytes;
}

[[noreturn]] void ReadAction(const TCommandLine& aCommandLine, const TRD6Settings& aPort)
{
    aCommandLine.CheckArguments(aCommandLine.Count() == 3, RSCommandLineConfigureHelp);
    const TExchangeContext context;
    TRD6Config config;
    ReadConfigurationBytes(aPort, config);
    for (const std::string& line : FormatConfigurationLines(config))
        PrintLine(line);
    RaiseSilentAbort();
}

[[noreturn]] void WriteAction(const TCommandLine& aCommandLine, const TRD6Settings& aPort)
{
    aCommandLine.CheckArguments(aCommandLine.Count() > 3, RSCommandLineConfigureHelp);
    const TExchangeContext context;
    TRD6Config parsed;
    const TConfigurationBytes read = ReadConfigurationBytes(aPort, parsed);
    CheckOwnLineFree(aPort, parsed);
    TRD6Config edited = parsed;
    for (size_t i = 4; i <= aCommandLine.Count(); ++i)
        ApplyConfigurationPair(aCommandLine.Argument(i), edited);
    CheckOtherLinesUnchanged(aPort, parsed, edited);
    const TConfigurationBytes written = MergeConfigurationBytes(read, parsed, edited);
    if (!WriteDeviceMemory(aPort.ExchangeInterface, CRD6ConfigArea, 0, written, CRD6ConfigReadBlockSize))
        RaiseError(RSErrorWritingData);
    RaiseSuccess(RSDataWritten);
}

} // namespace

bool TryStrToUInt32(std::string_view aText, uint32_t& aValue)
{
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
        base = 16;
        at += 2;
    }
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
        value = value * base + digit;
        if (value > UINT32_MAX)
            return false;
    }
    aValue = static_cast<uint32_t>(value);
    return true;
}

void ApplyConfigurationPair(const std::string& aPair, TRD6Config& aConfig)
{
    const size_t equals = aPair.find('=');
    if (equals == std::string::npos || aPair.find('=', equals + 1) != std::string::npos)
        RaiseError(FormatText(RSInvalidPair, {aPair}));
    const std::string key = aPair.substr(0, equals);
    const std::string value = aPair.substr(equals + 1);
    const std::string lowerKey = LowerASCII(key);
    for (const TConfigurationKey& entry : CConfigurationKeys) {
        if (entry.Key != lowerKey)
            continue;
        const std::optional<uint32_t> field = ValueOf(entry.Rule, value);
        if (!field)
            RaiseError(FormatText(RefusalOf(entry.Rule), {aPair}));
        if (entry.Word != nullptr)
            aConfig.*entry.Word = *field;
        else
            aConfig.*entry.Byte = static_cast<uint8_t>(*field);
        return;
    }
    RaiseError(FormatText(RSUnknownParam, {key}));
}

bool LineChanged(const TRD6Config& aBefore, const TRD6Config& aAfter, int aLine)
{
    for (const TConfigurationKey& entry : CConfigurationKeys) {
        if (entry.Line == aLine && FieldOf(entry, aBefore) != FieldOf(entry, aAfter))
            return true;
    }
    return false;
}

std::vector<std::string> FormatConfigurationLines(const TRD6Config& aConfig)
{
    const TRD6Config& c = aConfig;
    return {
        FormatText(RSReadSerialNumber, {PrintableDeviceText(SerialNumberToString(c.FSerialNumber))}),
        FormatText(RSReadIP, {DottedAddress(c.IP)}),
        FormatText(RSReadMask, {DottedAddress(c.Mask)}),
        FormatText(RSReadGate, {DottedAddress(c.Gate)}),
        FormatText(RSReadMAC, {Unsigned(c.MAC[0]), Unsigned(c.MAC[1]), Unsigned(c.MAC[2])}),
        FormatText(RSReadDHCP, {YesNo(c.DHCP)}),
        FormatText(RSReadRS232BufferSize, {Unsigned(c.RS232BufferSize)}),
        FormatText(RSReadRS232TxTimeout, {Unsigned(c.RS232TxTimeout)}),
        FormatText(RSReadRS232Speed, {Unsigned(c.RS232Speed)}),
        FormatText(RSReadRS232Parity, {CodeText(C_PARITIES, c.RS232Parity)}),
        StopLine(RSReadRS232Stop, c.RS232Stop),
        FormatText(RSReadRS232FlowControl, {CodeText(CFlowControls, c.RS232FlowControl)}),
        FormatText(RSReadRS232Delimiter1Use, {YesNo(c.RS232Delimiter1Use)}),
        FormatText(RSReadRS232Delimiter1, {Unsigned(c.RS232Delimiter1)}),
        FormatText(RSReadRS232Delimiter2Use, {YesNo(c.RS232Delimiter2Use)}),
        FormatText(RSReadRS232Delimiter2, {Unsigned(c.RS232Delimiter2)}),
        FormatText(RSReadRS485BufferSize, {Unsigned(c.RS485BufferSize)}),
        FormatText(RSReadRS485TxTimeout, {Unsigned(c.RS485TxTimeout)}),
        FormatText(RSReadRS485Speed, {Unsigned(c.RS485Speed)}),
        FormatText(RSReadRS485Parity, {CodeText(C_PARITIES, c.RS485Parity)}),
        StopLine(RSReadRS485Stop, c.RS485Stop),
        FormatText(RSReadRS485Delimiter1Use, {YesNo(c.RS485Delimiter1Use)}),
        FormatText(RSReadRS485Delimiter1, {Unsigned(c.RS485Delimiter1)}),
        FormatText(RSReadRS485Delimiter2Use, {YesNo(c.RS485Delimiter2Use)}),
        FormatText(RSReadRS485Delimiter2, {Unsigned(c.RS485Delimiter2)}),
    };
}

TConfigurationBytes MergeConfigurationBytes(std::span<const uint8_t, CRD6ConfigReadSize> aRead,
                                            const TRD6Config& aParsed, const TRD6Config& aEdited)
{
    std::array<uint8_t, CRD6ConfigImageSize> parsedImage{};
    std::array<uint8_t, CRD6ConfigImageSize> editedImage{};
    aParsed.Pack(parsedImage);
    aEdited.Pack(editedImage);
    TConfigurationBytes merged{};
    for (size_t i = 0; i < merged.size(); ++i)
        merged[i] = static_cast<uint8_t>(aRead[i] ^ parsedImage[i] ^ editedImage[i]);
    return merged;
}

void ConfigureCommand(const TCommandLine& aCommandLine, const TServicePaths& aPaths)
{
    aCommandLine.CheckArguments(aCommandLine.Count() >= 3, RSCommandLineConfigureHelp);
    const std::string& vcp = aCommandLine.Argument(2);
    if (!TCustomIniClassHelper::CheckSectionExists(aPaths.RD6DConfigFile, vcp))
        RaiseError(FormatText(RSDeviceNotFound, {vcp}));
    TRD6Settings port;
    port.Load(aPaths.RD6DConfigFile, vcp);

    const std::string& action = aCommandLine.Argument(3);
    if (action == RSConfigureRead)
        ReadAction(aCommandLine, port);
    if (action == RSConfigureWrite)
        WriteAction(aCommandLine, port);
    RaiseHelp(RSCommandLineConfigureHelp, false);
}
