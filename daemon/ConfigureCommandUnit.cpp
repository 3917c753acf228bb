/*
 * Carries out the configure command's two actions on a port listed in the configuration file.
 * ConfigureCommand loads the port's settings and hands them to ReadAction or WriteAction. Each of
 * those reads the converter's configuration bytes through ReadConfigurationBytes and ends the
 * command by raising. Read prints the parsed record as lines from FormatConfigurationLines. Write
 * keeps the raw bytes and the parsed record as read, edits a copy, checks the busy rules before
 * and after editing, and writes back bytes merged from all three. The command ends by raising on
 * every path.
 */
#include "ConfigureCommandUnit.h"

#include "ExchangeContextUnit.h"
#include "ExchangeInterfaceLinuxUnit.h"
#include "ExchangeUtilityUnit.h"
#include "IniFilesClassHelperUnit.h"
#include "PortRulesUnit.h"
#include "RD6ClassesUnit.h"
#include "TRD6SettingsUnit.h"

#include <optional>

namespace {

constexpr int CRS232Line = 0;
constexpr int CRS485Line = 1;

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

// A code indexes its table directly. A code at or past the table's size prints as the unknown
// text, so code 5 against a four-entry table gives "unknown (5)".
template <size_t N>
std::string CodeText(const std::array<std::string_view, N>& aTable, unsigned aCode)
{
    return aCode < N ? std::string(aTable[aCode]) : UnknownCode(aCode);
}

// A stop-bit line: the number of stop bits, or the unknown code's text in its place.
std::string StopLine(const char* aFormat, uint8_t aCode)
{
    // Inside the table, the stop-bit count goes in as a number for %d. Outside it, the unknown
    // text takes the number's place, which FormatText allows because a text argument prints as
    // text under any conversion.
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

// Walks both lines and skips the port's own, which CheckOwnLineFree has already refused if busy.
// It refuses only when a busy line's fields differ between the record as read and the edited one.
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
    // A failed transfer and bytes that do not parse give the same reading error. The raw bytes are
    // returned so that a write can merge its changes into them.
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
    // Refused before any pair is applied, so a busy port gives the busy message even when a pair
    // is also wrong.
    CheckOwnLineFree(aPort, parsed);
    // parsed stays as read, because both the other-line check and the merge compare it with the
    // edited copy.
    TRD6Config edited = parsed;
    // Pairs from argument 4 onward apply in order to the copy. The first refusal raises its text
    // before anything is written.
    for (size_t i = 4; i <= aCommandLine.Count(); ++i) {
        if (const std::string refusal = ApplyConfigurationPair(aCommandLine.Argument(i), edited); !refusal.empty())
            RaiseError(refusal);
    }
    // Runs after editing, because only the edited record shows whether a busy other line would
    // change.
    CheckOtherLinesUnchanged(aPort, parsed, edited);
    // Starts from the bytes as read, so bits outside the changed fields go back unchanged.
    const TConfigurationBytes written = MergeConfigurationBytes(read, parsed, edited);
    if (!WriteDeviceMemory(aPort.ExchangeInterface, CRD6ConfigArea, 0, written, CRD6ConfigReadBlockSize))
        RaiseError(RSErrorWritingData);
    RaiseSuccess(RSDataWritten);
}

} // namespace

// One line per field, in the order of the read texts. The RS-485 line has no flow-control line,
// and delimiters print as two upper-case hex digits, so 10 shows as 0x0A.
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

void ConfigureCommand(const TCommandLine& aCommandLine, const TServicePaths& aPaths)
{
    // Needs at least -c, the port and an action. Each action checks its own argument count once
    // the port is found.
    aCommandLine.CheckArguments(aCommandLine.Count() >= 3, RSCommandLineConfigureHelp);
    const std::string& vcp = aCommandLine.Argument(2);
    if (!TCustomIniClassHelper::CheckSectionExists(aPaths.RD6DConfigFile, vcp))
        RaiseError(DeviceNotFoundText(vcp));
    TRD6Settings port;
    port.Load(aPaths.RD6DConfigFile, vcp);

    const std::string& action = aCommandLine.Argument(3);
    // Actions compare exactly, case included. Both actions never return, so only an unknown action
    // reaches the help, which is shown as not asked for.
    if (action == RSConfigureRead)
        ReadAction(aCommandLine, port);
    if (action == RSConfigureWrite)
        WriteAction(aCommandLine, port);
    RaiseHelp(RSCommandLineConfigureHelp, false);
}
