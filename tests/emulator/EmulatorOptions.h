#pragma once
// Command line of rd6emu:
//   rd6emu [-q] [--bus N] [--control PATH] [--usb KEY:PID:ID]... [--foreign] [--no-hid]
//          [--udp KEY:ADDRESS:ID]... [--tcp KEY:ADDRESS:PORT]... [--no-broadcast]
//          [--tunnel KEY:ADDRESS]... [--no-tunnel KEY]... [--raw-echo ADDRESS:PORT]... [-- CMD ARGS...]
// KEY names the converter in control commands (normally its tech number); PID is its idProduct
// (0x1015 or 4117); ID its identification text in UTF-8, the rest of the value ("\0" is NUL).

#include "SerialOptions.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rd6emu {

struct ConverterOption {
    std::string key;
    std::uint16_t productId = 0;
    std::string idText;
};

// --udp KEY:ADDRESS:ID: a converter reached over Ethernet only, on UDP ADDRESS:1337.
struct UdpConverterOption {
    std::string key;
    std::string address;
    std::string idText;
};

// --tcp KEY:ADDRESS:PORT: the TCP exchange way in of converter KEY (from --usb or --udp).
struct TcpWayInOption {
    std::string key;
    std::string address;
    std::uint16_t port = 0;
};

// --tunnel KEY:ADDRESS: the data tunnels of converter KEY on TCP ADDRESS:1338 and :1339.
struct TunnelOption {
    std::string key;
    std::string address;
};

// --raw-echo ADDRESS:PORT: an unframed TCP echo of no converter (a benchmark's reference).
struct RawEchoOption {
    std::string address;
    std::uint16_t port = 0;
};

struct EmulatorOptions {
    std::vector<ConverterOption> converters;
    std::vector<UdpConverterOption> udpConverters;
    std::vector<TcpWayInOption> tcpWaysIn;
    std::vector<TunnelOption> tunnels;
    std::vector<RawEchoOption> rawEchoes;
    // --no-tunnel KEY: converter KEY serves no data-tunnel commands, so codes 3, 4, 0x83 and 0x84
    // always reach its areas P and D (a write to D:0 is then no RS-485 data but a write).
    std::vector<std::string> noTunnel;
    bool broadcast = true;  // --no-broadcast: no wildcard UDP listener
    bool foreign = false;  // a HID device of another vendor
    bool noHid = false;    // a device of the converters' vendor without a HID interface
    std::optional<int> bus;
    std::string controlPath;  // empty: a fresh temporary directory
    bool quiet = false;
    bool help = false;
    SerialOptions serial;  // serial lines, their devices and boxes
    std::vector<std::string> command;  // after "--"
};

inline constexpr const char* ForeignDeviceKey = "foreign";
inline constexpr const char* NoHidDeviceKey = "no-hid";

// False for a converter given with --no-tunnel.
bool ServesTunnelCommands(const EmulatorOptions& options, const std::string& key);

// Throws std::invalid_argument with a message for the user.
EmulatorOptions ParseEmulatorOptions(const std::vector<std::string>& arguments);
ConverterOption ParseConverterOption(const std::string& value);
std::string EmulatorUsage();

}  // namespace rd6emu
