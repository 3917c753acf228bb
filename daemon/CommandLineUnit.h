#pragma once
// The command line of rd6d: every text it shows, its arguments, the path switches, the command
// table and the one handler all client commands end in.
//
// A command ends by raising: a message (help texts, errors, the configuration-write success),
// printed as its lines on standard output, or the silent abort after printing its own output.
// The exit status is 0 for success and for help that was asked for, 1 for every error, for
// the run-mode message and for help shown because the arguments did not fit.
#include "CodePage1251Unit.h"
#include "ExceptionUnit.h"
#include "ServiceUnit.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// ---- Texts --------------------------------------------------------------------------------
// Kept byte for byte as users and scripts know them, spelling included. A help text is its
// lines, each ended by a line feed.

inline constexpr const char* RSCommandLineGeneralHelp =
    "Available commands:\n"
    "run as application: -p or --application\n"
    "discover devices: -i or --discover\n"
    "add device: -a or --add\n"
    "delete device: -d or --delete\n"
    "list devices: -l or --list\n"
    "show current status: -s or --status\n"
    "configure device: -c or --configure\n"
    "reload config: -r or reload\n"
    "config file path: --configfile <path>\n"
    "pid file path: --pidfile <path>\n"
    "socket file path: --socketfile <path>\n"
    "see additional help for each command with -h or --help\n";
inline constexpr const char* RSCommandLineApplicationHelp =
    "Run as application:\n"
    "usage: -p\n"
    "example: -p\n";
inline constexpr const char* RSCommandLineDiscoveryHelp =
    "Discover devices, reachable from this computer\n"
    "usage: -i <exchange interface (usb/ethernet)>\n"
    "example: -i usb\n"
    "example: -i ethernet\n";
inline constexpr const char* RSCommandLineAddHelp =
    "Add new local port and connect it to remote RD6\n"
    "usage: -a <local device> <remote interface (232/485)> <exchange interface (usb/ethernet)> "
    "<exchange parameter (technumber/ip)>\n"
    "example: -a /home/ttyS1 232 usb 10123452\n"
    "example: -a /dev/ttyS2 485 ethernet 192.168.1.240\n";
inline constexpr const char* RSCommandLineDeleteHelp =
    "Delete local port and disconnect it from remote RD6\n"
    "usage: -d <local device>\n"
    "example: -d /dev/ttyS2\n";
inline constexpr const char* RSCommandLineListHelp =
    "List devices from config file\n"
    "usage: -l\n"
    "example: -l\n";
inline constexpr const char* RSCommandLineReloadHelp =
    "Reload devices\n"
    "usage: -r\n"
    "example: -r\n";
inline constexpr const char* RSCommandLineConfigFileHelp =
    "Set config file path\n"
    "usage: --configfile <path>\n"
    "example: --configfile /usr/etc/rd6d.conf\n";
inline constexpr const char* RSCommandLinePIDFileHelp =
    "Set pid file path\n"
    "usage: --pidfile <path>\n"
    "example: --pidfile /var/run/rd6/rd6d.pid\n";
inline constexpr const char* RSCommandLineSocketFileHelp =
    "Set socket file path\n"
    "usage: --socketfile <path>\n"
    "example: --socketfile /var/run/rd6/rd6d.socket\n";
// The port directory: where users other than root may add ports through the control socket.
inline constexpr const char* RSCommandLinePortDirHelp =
    "Set port directory (the only one where users other than root may add ports)\n"
    "usage: --portdir <path>\n"
    "example: --portdir /dev/rd6\n";
inline constexpr const char* RSCommandLineConfigureHelp =
    "Read or wrtite configuration of remote RD6\n"
    "usage: -c <local device> <action (read/write)> <param1=value1> ... <paramN=valueN>\n"
    "example: -c /dev/ttyS1 read\n"
    "example: -c /dev/ttyS1 write rs232speed=9600 rs232parity=none\n";
inline constexpr const char* RSCommandLineStatusHelp =
    "View devices current status\n"
    "usage: -s\n"
    "example: -s\n";

inline constexpr const char* RSRunModeNotSet = "Run mode not set (use -e/--daemon or -p/--application)!";
inline constexpr const char* RSRD6DNotRunning = "rd6d not running!";
// What the pid routines raise when no service holds the pid file.
inline constexpr const char* RSCannotGetRD6DPID = "Cannot get rd6d PID";

inline constexpr const char* RSInvalidPath = "\"%s\": invalid path (/<dir>/.../<name>)";
inline constexpr const char* RSInvalidExchangeInterface = "\"%s\": invalid exchange interface (usb or ethernet)";
inline constexpr const char* RSInvalidRemoteInterface = "\"%s\": invalid remote interface (232 or 485)";

// -i
inline constexpr const char* RSFoundDevices = "Found devices:";
inline constexpr const char* RSFoundUSBDevice = "[%s] %s";
inline constexpr const char* RSFoundEthernetDevice = "[%s] %s %s";
inline constexpr const char* RSConverterNameMark = "РД-6";
inline constexpr const char* RSExchangeInterfaceUSBArgument = "usb";
inline constexpr const char* RSExchangeInterfaceEthernetArgument = "ethernet";
inline constexpr const char* RSRemoteInterface232Argument = "232";
inline constexpr const char* RSRemoteInterface485Argument = "485";

// -l
inline constexpr const char* RSDevicesInConfigFile = "Devices found in config file (%s):";
inline constexpr const char* RSConfigFileDevice = "%s <-> %s @ %s";

// -c
inline constexpr const char* RSConfigureRead = "read";
inline constexpr const char* RSConfigureWrite = "write";
inline constexpr const char* RSErrorReadingData = "Error reading data from the device";
inline constexpr const char* RSErrorWritingData = "Error writting data to the device";
inline constexpr const char* RSDataWritten = "Data successfuly written";
inline constexpr const char* RSDeviceBusy = "Cannot change configuration: RD6 device is busy";
// A parity, stop-bit or flow-control code outside its table, with the raw code.
inline constexpr const char* RSUnknownCode = "unknown (%u)";
// The lines of "read", in order.
inline constexpr const char* RSReadSerialNumber = "serialnumber: %s";
inline constexpr const char* RSReadIP = "ip:   %s";
inline constexpr const char* RSReadMask = "mask: %s";
inline constexpr const char* RSReadGate = "gate: %s";
inline constexpr const char* RSReadMAC = "mac: %.2x:%.2x:%.2x";
inline constexpr const char* RSReadDHCP = "dhcp: %s";
inline constexpr const char* RSReadRS232BufferSize = "rs232buffersize: %u";
inline constexpr const char* RSReadRS232TxTimeout = "rs232txtimeout: %u";
inline constexpr const char* RSReadRS232Speed = "rs232speed: %u";
inline constexpr const char* RSReadRS232Parity = "rs232parity: %s";
inline constexpr const char* RSReadRS232Stop = "rs232stop: %d";
inline constexpr const char* RSReadRS232FlowControl = "rs232flowcontrol: %s";
inline constexpr const char* RSReadRS232Delimiter1Use = "rs232delimiter1use: %s";
inline constexpr const char* RSReadRS232Delimiter1 = "rs232delimiter1: 0x%.2x";
inline constexpr const char* RSReadRS232Delimiter2Use = "rs232delimiter2use: %s";
inline constexpr const char* RSReadRS232Delimiter2 = "rs232delimiter2: 0x%.2x";
inline constexpr const char* RSReadRS485BufferSize = "rs485buffersize: %u";
inline constexpr const char* RSReadRS485TxTimeout = "rs485txtimeout: %u";
inline constexpr const char* RSReadRS485Speed = "rs485speed: %u";
inline constexpr const char* RSReadRS485Parity = "rs485parity: %s";
inline constexpr const char* RSReadRS485Stop = "rs485stop: %d";
inline constexpr const char* RSReadRS485Delimiter1Use = "rs485delimiter1use: %s";
inline constexpr const char* RSReadRS485Delimiter1 = "rs485delimiter1: 0x%.2x";
inline constexpr const char* RSReadRS485Delimiter2Use = "rs485delimiter2use: %s";
inline constexpr const char* RSReadRS485Delimiter2 = "rs485delimiter2: 0x%.2x";

// -s
inline constexpr const char* RSStatusScreenStart = "\x1b[2J\x1b[0;0H\x1b[0m\x1b[1m";
inline constexpr const char* RSStatusRowStart = "\x1b[0m";
inline constexpr const char* RSStatusAttributesOff = "\x1b[0m";
inline constexpr const char* RSStatusColumns = "%-7s|%-4s|%-24s|%-8s|%-24s|%s";
inline constexpr const char* RSStatusColumnConnection = "CONN";
inline constexpr const char* RSStatusColumnPort = "PORT";
inline constexpr const char* RSStatusColumnLocal = "LOCAL";
inline constexpr const char* RSStatusColumnRD6 = "RD6";
inline constexpr const char* RSStatusColumnCommunication = "COMMUNICATION";
inline constexpr const char* RSStatusColumnInterface = "INTERFACE";
inline constexpr const char* RSStatusOpened = "opened";
inline constexpr const char* RSStatusDisconnected = "disconn";
inline constexpr const char* RSStatusReady = "ready";
inline constexpr const char* RSStatusBusy = "busy";
inline constexpr const char* RSStatusUnknown = "unknown";
inline constexpr const char* RSStatusPortOk = "ok";
inline constexpr const char* RSStatusPortError = "err";
inline constexpr const char* RSShuttingDown = "Shutting down...";
inline constexpr const char* RSCannotReadPortStatus = "\"%s\": cannot read port status (%s)";

// ---- Formatting ---------------------------------------------------------------------------

using TFormatArgument = std::variant<std::string_view, int64_t, uint64_t>;

// printf-like, for the texts above: %s, %d, %u and %x with an optional "-" flag, a width and
// a precision ("%-7s", "%.2x"); "%%" is "%". Hexadecimal digits are upper case (%.2x of 10 is
// "0A"). A width pads and never cuts, and counts characters of UTF-8 text, not bytes. A text
// argument prints as text whatever the conversion, so a code with no number form can take the
// number's place. Arguments are only ever data, never formats.
std::string FormatText(std::string_view aFormat, std::initializer_list<TFormatArgument> aArguments);
// Numbers name their kind: an integer literal would fit both.
inline TFormatArgument Number(int64_t aValue) { return aValue; }
inline TFormatArgument Unsigned(uint64_t aValue) { return aValue; }

// Characters of UTF-8 text (bytes that do not begin a character are not counted).
size_t UTF8Length(std::string_view aText);

// The text in lower case, ASCII letters only.
std::string LowerASCII(std::string_view aText);

// ---- Ending a command ---------------------------------------------------------------------

inline constexpr int CExitSuccess = 0;
inline constexpr int CExitFailure = 1;

// A message that ends the command line; printed as its lines on standard output.
class ECommandLineMessage : public Exception {
public:
    ECommandLineMessage(const std::string& aMessage, int aStatus) : Exception(aMessage), FStatus(aStatus) {}
    int Status() const { return FStatus; }

private:
    int FStatus;
};

// The silent abort with an exit status: the command printed what it had to say.
class ECommandLineAbort : public EAbort {
public:
    explicit ECommandLineAbort(int aStatus) : FStatus(aStatus) {}
    int Status() const { return FStatus; }

private:
    int FStatus;
};

[[noreturn]] void RaiseError(const std::string& aMessage);
[[noreturn]] void RaiseSuccess(const std::string& aMessage);
// A help text: asked for (exit 0) when aAskedFor, else shown because the arguments did not fit.
[[noreturn]] void RaiseHelp(const char* aHelp, bool aAskedFor);
[[noreturn]] void RaiseSilentAbort(int aStatus = CExitSuccess);

// Writes aText and a line feed on standard output and flushes it.
void PrintLine(std::string_view aText);

// ---- Arguments ----------------------------------------------------------------------------

// The path switches, in the order they are read.
inline constexpr std::string_view CConfigFileSwitch = "--configfile";
inline constexpr std::string_view CPIDFileSwitch = "--pidfile";
inline constexpr std::string_view CSocketFileSwitch = "--socketfile";
inline constexpr std::string_view CPortDirectorySwitch = "--portdir";

// The arguments after the program name, numbered from 1.
class TCommandLine {
public:
    explicit TCommandLine(std::vector<std::string> aArguments) : FArguments(std::move(aArguments)) {}

    size_t Count() const { return FArguments.size(); }
    // Argument aIndex (from 1); empty when there is none.
    const std::string& Argument(size_t aIndex) const;
    // Argument 1 is one of the two forms, compared exactly.
    bool FirstIs(std::string_view aShort, std::string_view aLong) const;
    // An argument "-h" or "--help", ASCII case ignored, anywhere.
    bool HelpPresent() const;
    // Raises aHelp unless aArgumentsFit and no help switch is present.
    void CheckArguments(bool aArgumentsFit, const char* aHelp) const;

    // Path switch aName: the first argument beginning with it, ASCII case ignored. Exactly the
    // name: its value is the next argument, unless that is missing or begins with "-" (then
    // empty). Longer: the rest of the argument without one leading ":". With a help switch
    // present it raises aHelp; a value that holds a character below 0x20 or does not begin
    // with "/" raises the invalid-path message. False when the switch is absent.
    bool PathSwitch(std::string_view aName, const char* aHelp, std::string& aValue) const;
    // The arguments without any path switch and the values they took.
    TCommandLine WithoutPathSwitches() const;

private:
    // aArgument begins with one of the path switches' names.
    static bool IsPathSwitch(const std::string& aArgument);
    static bool TakesNextArgument(const std::string& aSwitch, const std::string* aNext);

    std::vector<std::string> FArguments;
};

// ---- The handler --------------------------------------------------------------------------

// The command line's tests in order: general help, path switches (into aPaths), run modes,
// then the client commands, each of which ends the program. Returns normally only when a run
// mode was chosen; otherwise raises as described above.
void ReadCommandLine(const TCommandLine& aCommandLine, TServicePaths& aPaths);

// The one handler: runs ReadCommandLine, prints what a command raised and gives its exit
// status; nullopt when a run mode was chosen and the service is to start on aPaths.
std::optional<int> ExecuteCommandLine(const std::vector<std::string>& aArguments, TServicePaths& aPaths);
