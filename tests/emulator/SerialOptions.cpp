/*
 * Turns the serial command-line options into a SerialOptions, one argument at a time, checking
 * each value only on its own. CheckSerialOptions must run after every option has been read. It
 * checks how the options refer to each other: known lines, one box per line, channels only behind
 * a box, unique keys, and the usb box's converter key. Failures throw std::invalid_argument with
 * the offending value.
 */
#include "SerialOptions.h"

#include "ControlCommandInterpreter.h"
#include "EmulatorBytes.h"

#include <algorithm>
#include <set>
#include <stdexcept>

namespace rd6emu {

namespace {

// The first `fields` colon-separated fields, the last one taking the rest of the value.
std::vector<std::string> SplitFields(const std::string& option, const std::string& value, std::size_t fields,
                                     const char* form)
{
    // With 4 fields, "L:k:1:a:b" gives "L", "k", "1" and "a:b", so the last field, the ID text,
    // may contain colons.
    std::vector<std::string> parts;
    std::size_t at = 0;
    for (std::size_t i = 0; i + 1 < fields; ++i) {
        const std::size_t colon = value.find(':', at);
        if (colon == std::string::npos)
            throw std::invalid_argument(option + " wants " + form + ", got " + value);
        parts.push_back(value.substr(at, colon - at));
        at = colon + 1;
    }
    parts.push_back(value.substr(at));
    return parts;
}

void CheckWord(const std::string& option, const std::string& word, const std::string& value)
{
    // Names are used as single words of control commands, so empty names and names containing
    // whitespace are refused.
    if (word.empty() || word.find_first_of(" \t\r\n") != std::string::npos)
        throw std::invalid_argument(option + ": names must be one word: " + value);
}

}  // namespace

bool ParseSerialOption(const std::string& argument, const std::function<std::string()>& value, SerialOptions& options)
{
    // Each branch calls value() exactly once, to fetch the argument that follows.
    if (argument == "--line") {
        const std::string name = value();
        CheckWord(argument, name, name);
        if (std::find(options.lines.begin(), options.lines.end(), name) != options.lines.end())
            throw std::invalid_argument("--line: duplicate line " + name);
        options.lines.push_back(name);
    } else if (argument == "--serial") {
        const std::string text = value();
        const auto parts = SplitFields(argument, text, 4, "LINE:KEY:ADDRESS:ID");
        CheckWord(argument, parts[0], text);
        CheckWord(argument, parts[1], text);
        // ParseNumber is given 0xFFFF as its limit. The box addresses pass here and are refused
        // later by SerialLine, but only on a line that has a box.
        options.devices.push_back(
            {parts[0], parts[1], static_cast<std::uint16_t>(ParseNumber(parts[2], 0xFFFF)), UnescapeText(parts[3])});
    } else if (argument == "--channel") {
        const std::string text = value();
        const auto parts = SplitFields(argument, text, 4, "LINE:N:KEY:ID");
        CheckWord(argument, parts[0], text);
        CheckWord(argument, parts[2], text);
        // ParseNumber is given 16 as its limit; zero is refused just below.
        const auto channel = static_cast<unsigned>(ParseNumber(parts[1], 16));
        if (channel < 1)
            throw std::invalid_argument("--channel: channels are 1..16: " + text);
        options.channels.push_back({parts[0], channel, parts[2], UnescapeText(parts[3])});
    } else if (argument == "--box") {
        const std::string text = value();
        const std::size_t colon = text.find(':');
        if (colon == std::string::npos)
            throw std::invalid_argument("--box wants LINE:rs485|rs232|usb:USBKEY, got " + text);
        SerialBoxOption box;
        box.line = text.substr(0, colon);
        const std::string rest = text.substr(colon + 1);
        // Without a second colon, substr takes all of rest as the kind, e.g. "L:rs485"; "L:usb:K"
        // gives kind usb and tunnel key K.
        const std::size_t second = rest.find(':');
        box.kind = ParseSerialBoxKind(rest.substr(0, second));
        if (second != std::string::npos)
            box.tunnelKey = rest.substr(second + 1);
        // Equality catches both mistakes: usb with no key, and any other kind with a key.
        if ((box.kind == SerialBoxKind::UsbTunnel) == box.tunnelKey.empty())
            throw std::invalid_argument("--box: a usb box, and only that, names its USB converter: " + text);
        options.boxes.push_back(box);
    } else {
        return false;
    }
    return true;
}

void CheckSerialOptions(const SerialOptions& options, const std::vector<std::string>& usbKeys,
                        const std::vector<std::string>& usedKeys)
{
    const auto known = [&](const std::string& line) {
        if (std::find(options.lines.begin(), options.lines.end(), line) == options.lines.end())
            throw std::invalid_argument("no --line " + line);
    };
    // Seeded with usedKeys, so serial keys cannot clash with keys taken elsewhere.
    std::set<std::string> keys(usedKeys.begin(), usedKeys.end());
    const auto fresh = [&](const std::string& key) {
        if (!keys.insert(key).second)
            throw std::invalid_argument("duplicate key " + key);
    };
    // Line names are registered first, so a device key equal to a line name is reported as the
    // duplicate.
    for (const std::string& line : options.lines)
        fresh(line);  // a line's name is its RS-485 box's key
    std::set<std::string> boxed;
    for (const SerialBoxOption& box : options.boxes) {
        known(box.line);
        if (!boxed.insert(box.line).second)
            throw std::invalid_argument("--box: line " + box.line + " has a box already");
        if (box.kind == SerialBoxKind::UsbTunnel &&
            std::find(usbKeys.begin(), usbKeys.end(), box.tunnelKey) == usbKeys.end())
            throw std::invalid_argument("--box: no --usb converter " + box.tunnelKey);
    }
    for (const SerialDeviceOption& device : options.devices) {
        known(device.line);
        fresh(device.key);
    }
    // Pairs of line and channel, so the same channel number may be used on different lines.
    std::set<std::pair<std::string, unsigned>> channels;
    for (const SerialChannelOption& channel : options.channels) {
        known(channel.line);
        fresh(channel.key);
        if (!boxed.count(channel.line))
            throw std::invalid_argument("--channel: line " + channel.line + " has no --box");
        if (!channels.insert({channel.line, channel.channel}).second)
            throw std::invalid_argument("--channel: channel " + std::to_string(channel.channel) + " of line " +
                                        channel.line + " is taken");
    }
}

std::string SerialUsage()
{
    // The help text printed for the serial options.
    return "  --line NAME       a serial line on a pseudo-terminal; its path is printed (\"line NAME PATH\")\n"
           "  --serial LINE:KEY:ADDRESS:ID  a device at ADDRESS on the line (answers \"$AAAA...\" frames)\n"
           "  --box LINE:rs485|rs232|usb:USBKEY  a channel switch in front of the line's --channel devices\n"
           "  --channel LINE:N:KEY:ID  a device behind channel N (1..16) of the line's box\n"
           "                    Programs run with -- get the modem-line shim preloaded and its socket in\n"
           "                    RD6EMU_MODEM, so TIOCMBIS/TIOCMBIC/TIOCMGET work on the lines.\n";
}

}  // namespace rd6emu
