#include "EmulatorOptions.h"

#include "ControlCommandInterpreter.h"
#include "EmulatorBytes.h"

#include <stdexcept>

namespace rd6emu {

ConverterOption ParseConverterOption(const std::string& value)
{
    const std::size_t first = value.find(':');
    const std::size_t second = first == std::string::npos ? first : value.find(':', first + 1);
    if (second == std::string::npos)
        throw std::invalid_argument("--usb wants KEY:PID:ID, got " + value);
    ConverterOption option;
    option.key = value.substr(0, first);
    if (option.key.empty() || option.key.find_first_of(" \t\r\n") != std::string::npos)
        throw std::invalid_argument("--usb: the key must be one word: " + value);
    if (option.key == ForeignDeviceKey || option.key == NoHidDeviceKey)
        throw std::invalid_argument("--usb: the key " + option.key + " is taken");
    option.productId = static_cast<std::uint16_t>(ParseNumber(value.substr(first + 1, second - first - 1), 0xFFFF));
    option.idText = UnescapeText(value.substr(second + 1));
    return option;
}

EmulatorOptions ParseEmulatorOptions(const std::vector<std::string>& arguments)
{
    EmulatorOptions options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= arguments.size())
                throw std::invalid_argument(argument + " wants a value");
            return arguments[++i];
        };
        if (argument == "--") {
            options.command.assign(arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1, arguments.end());
            if (options.command.empty())
                throw std::invalid_argument("-- wants a command");
            break;
        }
        if (argument == "--usb") {
            ConverterOption converter = ParseConverterOption(value());
            for (const ConverterOption& other : options.converters)
                if (other.key == converter.key)
                    throw std::invalid_argument("--usb: duplicate key " + converter.key);
            options.converters.push_back(converter);
        } else if (argument == "--foreign") {
            options.foreign = true;
        } else if (argument == "--no-hid") {
            options.noHid = true;
        } else if (argument == "--bus") {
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
        } else {
            throw std::invalid_argument("unknown option: " + argument);
        }
    }
    return options;
}

std::string EmulatorUsage()
{
    return "usage: rd6emu [-q] [--bus N] [--control PATH] [--usb KEY:PID:ID]... [--foreign] [--no-hid]\n"
           "              [-- CMD ARGS...]\n"
           "Serves emulated converters on an emulated USB bus (umockdev).\n"
           "  --usb KEY:PID:ID  a converter: KEY names it in control commands (its tech number),\n"
           "                    PID its idProduct (0x1000 and up: answers carry a checksum),\n"
           "                    ID its identification text, UTF-8 (\\0 is NUL)\n"
           "  --foreign         also a HID device of another vendor\n"
           "  --no-hid          also a device of the converters' vendor without a HID interface\n"
           "  --bus N           bus number 1..255 (default: a free one derived from the pid)\n"
           "  --control PATH    control socket (default: in a new /tmp/rd6emu-XXXXXX)\n"
           "  -q                print nothing but errors\n"
           "  -- CMD ARGS...    run CMD under the umockdev preload with UMOCKDEV_DIR and RD6EMU_CONTROL\n"
           "                    set, and exit with its status; otherwise serve until SIGTERM/SIGINT or quit,\n"
           "                    taking control commands on stdin as well (send \"help\").\n";
}

}  // namespace rd6emu
