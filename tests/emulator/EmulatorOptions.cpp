/*
 * Turns rd6emu's argument vector into EmulatorOptions in two passes. The first pass reads options
 * left to right: options that take a value consume the next argument, and "--" ends option
 * parsing, with the rest becoming the command. The second pass checks cross-references afterwards,
 * because --tcp, --tunnel and --no-tunnel may name converters defined later on the line. Arguments
 * not known here go to ParseSerialOption, and the collected converter keys go to
 * CheckSerialOptions. Every failure throws std::invalid_argument with a message meant for the
 * user.
 */
#include "EmulatorOptions.h"

#include "ControlCommandInterpreter.h"
#include "EmulatorBytes.h"

#include <algorithm>
#include <stdexcept>

namespace rd6emu {

// Splits at the first two colons, and everything after the second becomes the identification text,
// so it may itself contain colons. For example, "12345678:4117:a:b" gives key "12345678",
// productId 4117 and the unescaped text of "a:b". A --usb key must be one word and may not be one
// of the two reserved device keys.
ConverterOption ParseConverterOption(const std::string& value)
{
    const std::size_t first = value.find(':');
    // second stays npos when first is npos, so a single test rejects both one and zero colons.
    const std::size_t second = first == std::string::npos ? first : value.find(':', first + 1);
    if (second == std::string::npos)
        throw std::invalid_argument("--usb wants KEY:PID:ID, got " + value);
    ConverterOption option;
    option.key = value.substr(0, first);
    if (option.key.empty() || option.key.find_first_of(" \t\r\n") != std::string::npos)
        throw std::invalid_argument("--usb: the key must be one word: " + value);
    if (option.key == ForeignDeviceKey || option.key == NoHidDeviceKey)
        throw std::invalid_argument("--usb: the key " + option.key + " is taken");
    // ParseNumber caps the value at 0xFFFF, so the cast to 16 bits cannot truncate.
    option.productId = static_cast<std::uint16_t>(ParseNumber(value.substr(first + 1, second - first - 1), 0xFFFF));
    option.idText = UnescapeText(value.substr(second + 1));
    return option;
}

namespace {

// KEY:ADDRESS:REST, the address dotted IPv4 (checked by the way in when it binds).
void SplitNetOption(const std::string& option, const std::string& value, std::string& key, std::string& address,
                    std::string& rest)
{
    // Uses the same split as ParseConverterOption, so rest keeps any further colons. The address
    // is only cut out here, not checked. The error text names ID for --udp and PORT for --tcp.
    const std::size_t first = value.find(':');
    const std::size_t second = first == std::string::npos ? first : value.find(':', first + 1);
    if (second == std::string::npos)
        throw std::invalid_argument(option + " wants KEY:ADDRESS:" + (option == "--udp" ? "ID" : "PORT") + ", got " + value);
    key = value.substr(0, first);
    address = value.substr(first + 1, second - first - 1);
    rest = value.substr(second + 1);
    if (key.empty() || key.find_first_of(" \t\r\n") != std::string::npos)
        throw std::invalid_argument(option + ": the key must be one word: " + value);
}

}  // namespace

EmulatorOptions ParseEmulatorOptions(const std::vector<std::string>& arguments)
{
    EmulatorOptions options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Consumes the next argument by advancing i, so the loop skips it afterwards. It throws
        // when the option is the last argument.
        auto value = [&]() -> std::string {
            if (i + 1 >= arguments.size())
                throw std::invalid_argument(argument + " wants a value");
            return arguments[++i];
        };
        if (argument == "--") {
            // Everything after "--" is taken unparsed, including words that look like options.
            options.command.assign(arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1, arguments.end());
            if (options.command.empty())
                throw std::invalid_argument("-- wants a command");
            break;
        }
        if (argument == "--usb") {
            // A --usb key is checked against the --usb keys seen so far.
            ConverterOption converter = ParseConverterOption(value());
            for (const ConverterOption& other : options.converters)
                if (other.key == converter.key)
                    throw std::invalid_argument("--usb: duplicate key " + converter.key);
            options.converters.push_back(converter);
        } else if (argument == "--udp") {
            UdpConverterOption converter;
            std::string id;
            SplitNetOption(argument, value(), converter.key, converter.address, id);
            converter.idText = UnescapeText(id);
            // A --udp key is checked against both the USB and the UDP converters defined so far.
            for (const ConverterOption& other : options.converters)
                if (other.key == converter.key)
                    throw std::invalid_argument("--udp: duplicate key " + converter.key);
            for (const UdpConverterOption& other : options.udpConverters)
                if (other.key == converter.key)
                    throw std::invalid_argument("--udp: duplicate key " + converter.key);
            options.udpConverters.push_back(converter);
        } else if (argument == "--tcp") {
            TcpWayInOption wayIn;
            std::string port;
            SplitNetOption(argument, value(), wayIn.key, wayIn.address, port);
            // Port 0 through 65535 is accepted.
            wayIn.port = static_cast<std::uint16_t>(ParseNumber(port, 0xFFFF));
            options.tcpWaysIn.push_back(wayIn);
        } else if (argument == "--tunnel") {
            const std::string text = value();
            const std::size_t colon = text.find(':');
            // Splits at the first colon, and both the key and the address must be non-empty.
            if (colon == std::string::npos || colon == 0 || colon + 1 == text.size())
                throw std::invalid_argument("--tunnel wants KEY:ADDRESS, got " + text);
            options.tunnels.push_back({text.substr(0, colon), text.substr(colon + 1)});
        } else if (argument == "--no-tunnel") {
            options.noTunnel.push_back(value());
        } else if (argument == "--raw-echo") {
            const std::string text = value();
            const std::size_t colon = text.rfind(':');
            if (colon == std::string::npos || colon == 0)
                throw std::invalid_argument("--raw-echo wants ADDRESS:PORT, got " + text);
            options.rawEchoes.push_back(
                {text.substr(0, colon), static_cast<std::uint16_t>(ParseNumber(text.substr(colon + 1), 0xFFFF))});
        } else if (argument == "--no-broadcast") {
            options.broadcast = false;
        } else if (argument == "--foreign") {
            options.foreign = true;
        } else if (argument == "--no-hid") {
            options.noHid = true;
        } else if (argument == "--bus") {
            // ParseNumber caps the value at 255 and the check below rejects 0, leaving 1..255.
            int bus = static_cast<int>(ParseNumber(value(), 255));
            if (bus < 1)
                throw std::invalid_argument("--bus wants 1..255");
            options.bus = bus;
        } else if (argument == "--control") {
            options.controlPath = value();
        } else if (argument == "-q" || argument == "--quiet") {
            options.quiet = true;
        } else if (argument == "-h" || argument == "--help") {
            options.help = true;
        } else if (ParseSerialOption(argument, value, options.serial)) {
        } else {
            throw std::invalid_argument("unknown option: " + argument);
        }
    }
    // True for a key defined by --usb or --udp anywhere on the line, because these checks run
    // after the whole line is read.
    auto known = [&options](const std::string& key) {
        return std::any_of(options.converters.begin(), options.converters.end(), [&](auto& c) { return c.key == key; }) ||
               std::any_of(options.udpConverters.begin(), options.udpConverters.end(),
                           [&](auto& c) { return c.key == key; });
    };
    for (const TcpWayInOption& wayIn : options.tcpWaysIn) {
        if (!known(wayIn.key))
            throw std::invalid_argument("--tcp: no converter " + wayIn.key + " (define it with --usb or --udp)");
    }
    for (const TunnelOption& tunnel : options.tunnels) {
        if (!known(tunnel.key))
            throw std::invalid_argument("--tunnel: no converter " + tunnel.key + " (define it with --usb or --udp)");
        // False here means the key is also listed with --no-tunnel, which conflicts with serving
        // tunnels.
        if (!ServesTunnelCommands(options, tunnel.key))
            throw std::invalid_argument("--tunnel and --no-tunnel for one converter: " + tunnel.key);
    }
    for (const std::string& key : options.noTunnel)
        if (!known(key))
            throw std::invalid_argument("--no-tunnel: no converter " + key + " (define it with --usb or --udp)");
    // usbKeys holds only USB converter keys. usedKeys starts with the two reserved keys and then
    // gets every USB and UDP key; both lists go to CheckSerialOptions.
    std::vector<std::string> usbKeys, usedKeys{ForeignDeviceKey, NoHidDeviceKey};
    for (const ConverterOption& converter : options.converters)
        usbKeys.push_back(converter.key);
    usedKeys.insert(usedKeys.end(), usbKeys.begin(), usbKeys.end());
    for (const UdpConverterOption& converter : options.udpConverters)
        usedKeys.push_back(converter.key);
    CheckSerialOptions(options.serial, usbKeys, usedKeys);
    return options;
}

// Linear search of the --no-tunnel list. A key in no list at all counts as serving tunnel
// commands.
bool ServesTunnelCommands(const EmulatorOptions& options, const std::string& key)
{
    return std::find(options.noTunnel.begin(), options.noTunnel.end(), key) == options.noTunnel.end();
}

// The serial options' usage text is spliced in between the Ethernet and tunnel lines.
std::string EmulatorUsage()
{
    return "usage: rd6emu [-q] [--bus N] [--control PATH] [--usb KEY:PID:ID]... [--foreign] [--no-hid]\n"
           "              [--udp KEY:ADDRESS:ID]... [--tcp KEY:ADDRESS:PORT]... [--no-broadcast]\n"
           "              [--tunnel KEY:ADDRESS]... [--no-tunnel KEY]... [--raw-echo ADDRESS:PORT]...\n"
           "              [-- CMD ARGS...]\n"
           "Serves emulated converters on an emulated USB bus (umockdev).\n"
           "  --usb KEY:PID:ID  a converter: KEY names it in control commands (its tech number),\n"
           "                    PID its idProduct (0x1000 and up: answers carry a checksum),\n"
           "                    ID its identification text, UTF-8 (\\0 is NUL)\n"
           "  --foreign         also a HID device of another vendor\n"
           "  --no-hid          also a device of the converters' vendor without a HID interface\n"
           "  --udp KEY:ADDRESS:ID  a converter on Ethernet, answering on UDP ADDRESS:1337 (dotted\n"
           "                    IPv4, e.g. 127.0.0.2) and to broadcasts on port 1337\n"
           "  --tcp KEY:ADDRESS:PORT  the TCP exchange way in of converter KEY on ADDRESS:PORT\n"
           "  --no-broadcast    no wildcard UDP listener for broadcasts\n" +
           SerialUsage() +
           "  --tunnel KEY:ADDRESS  the data tunnels of converter KEY on TCP ADDRESS:1338 (RS-232)\n"
           "                    and ADDRESS:1339 (RS-485)\n"
           "  --no-tunnel KEY   converter KEY serves no data-tunnel commands: codes 3, 4, 0x83, 0x84\n"
           "                    are only its areas P and D (a write to D:0 is a write)\n"
           "  --raw-echo ADDRESS:PORT  an unframed TCP echo (a benchmark's reference), no converter\n"
           "  --bus N           bus number 1..255 (default: a free one derived from the pid)\n"
           "  --control PATH    control socket (default: in a new /tmp/rd6emu-XXXXXX)\n"
           "  -q                print nothing but errors\n"
           "  -- CMD ARGS...    run CMD under the umockdev preload with UMOCKDEV_DIR and RD6EMU_CONTROL\n"
           "                    set, and exit with its status; otherwise serve until SIGTERM/SIGINT or quit,\n"
           "                    taking control commands on stdin as well (send \"help\").\n";
}

}  // namespace rd6emu
