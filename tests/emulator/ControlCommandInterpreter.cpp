/*
 * Parses and runs control-language commands against a fixed map of emulated converters and an
 * optional device bus. Execute drops a trailing carriage return, splits the line on whitespace and
 * hands the words to Dispatch, which picks a handler by the first word. Built-in commands are
 * matched before the families registered with AddCommandFamily. Handlers report a bad command by
 * throwing, and Execute turns any std::exception into one escaped error line.
 */
#include "ControlCommandInterpreter.h"

#include "EmulatorBytes.h"
#include "LineControlCommand.h"
#include "SeededBytes.h"

#include <cstdio>
#include <limits>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace rd6emu {

namespace {

// The upper bound handed to ParseNumber for the count of a mem read.
constexpr std::size_t MaxMemoryRead = 1 << 20;

// Help prints each entry indented by two spaces, so that no data line begins with ok or error.
const char* const HelpLines[] = {
    "list",
    "status <key>",
    "fault <key> <mode> [count|*] [arg]   modes: good silent garbage short length busy refuse badsum slow unplug claim",
    "fault <key> <mode[:arg]> from read|write <area> <addr>",
    "                                     standing from the first such request that covers addr",
    "                                     Ethernet: twice otherport otheraddr impostor trailing split drop",
    "script <key> <mode[:arg]>[,<mode[:arg]>...]",
    "clear <key>",
    "unplug <key> | replug <key>",
    "mem write <key> <area> <addr> <hex>",
    "mem read <key> <area> <addr> <count>",
    "screen <key> <seed>                  the frame of area 'z': 768000 seeded bytes",
    "id <key> <text>",
    "journal <key> | journal clear <key>",
    "tcp <key> closeafter <n> | tcp <key> refuse on|off | tcp <key> dropidle",
    "line <key> <rs232|rs485> echo|script <steps>|pty|capacity <n>|refuse on|off|stopread on|off|drop fin|rst",
    "line <key> <line> style [frame=N] [split=N] [coalesce=N] [keepalive=N] [hostile=0|1]",
    "line <key> <line> state|sessions|received <id>|frames <id>|clear",
    "quit",
};

// Any run of spaces or tabs separates words, so a blank line yields no words.
std::vector<std::string> SplitWords(std::string_view line)
{
    std::vector<std::string> words;
    std::istringstream stream{std::string(line)};
    std::string word;
    while (stream >> word)
        words.push_back(word);
    return words;
}

// Both bounds are inclusive, and the usage text becomes the error reply.
void RequireWords(const std::vector<std::string>& words, std::size_t least, std::size_t most, const char* usage)
{
    if (words.size() < least || words.size() > most)
        throw std::invalid_argument(std::string("usage: ") + usage);
}

// A star means no limit (nullopt), and zero is refused, so the star stays the only way to ask for
// that.
std::optional<unsigned> ParseCount(const std::string& text)
{
    if (text == "*")
        return std::nullopt;
    auto count = static_cast<unsigned>(ParseNumber(text, 0xFFFFFFFFu));
    if (count == 0)
        throw std::invalid_argument("count must be at least 1, or * for until cleared");
    return count;
}

// Only the low 16 bits are printed: 0x1A2B3 prints as 0xA2B3. "0xFFFF" plus its terminator fits
// the 8-byte buffer.
std::string Hex4(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value & 0xFFFF);
    return text;
}

// Ok() gives "ok", and Ok("bye") gives "ok bye".
ControlReply Ok(std::string text = "")
{
    return ControlReply{{text.empty() ? "ok" : "ok " + text}};
}

}  // namespace

// The input "a\0b" gives a, NUL, b. A backslash before any other character, or at the very end, is
// copied as it is.
std::string UnescapeText(std::string_view text)
{
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '0' || text[i + 1] == '\\')) {
            result.push_back(text[i + 1] == '0' ? '\0' : '\\');
            ++i;
        } else {
            result.push_back(text[i]);
        }
    }
    return result;
}

// A tab (0x09) becomes \x09, and bytes from 0x80 pass through unchanged, so UTF-8 survives.
// UnescapeText does not decode \xHH, so a round trip only works for text without other control
// characters.
std::string EscapeText(std::string_view text)
{
    std::string result;
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        if (c == '\0') {
            result += "\\0";
        } else if (c == '\\') {
            result += "\\\\";
        } else if (u < 0x20 || u == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", u);
            result += escaped;
        } else {
            result.push_back(c);
        }
    }
    return result;
}

ControlCommandInterpreter::ControlCommandInterpreter(ConverterMap converters, DeviceBus* bus, bool quitAllowed)
    : converters_(std::move(converters)), bus_(bus), quitAllowed_(quitAllowed)
{
}

ControlReply ControlCommandInterpreter::Execute(std::string_view line)
{
    // Only one carriage return is removed, so lines ending in CRLF parse like lines ending in LF.
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    std::vector<std::string> words = SplitWords(line);
    if (words.empty())
        return ControlReply{{"error empty command"}};
    try {
        return Dispatch(words, line);
    } catch (const std::exception& e) {
        // Escaping keeps the message on one error line even when it contains a newline.
        return ControlReply{{"error " + EscapeText(e.what())}};
    }
}

ControlReply ControlCommandInterpreter::Dispatch(const std::vector<std::string>& words, std::string_view line)
{
    const std::string& command = words[0];
    if (command == "help") {
        ControlReply reply;
        for (const char* help : HelpLines)
            reply.lines.push_back(std::string("  ") + help);
        reply.lines.push_back("ok");
        return reply;
    }
    if (command == "list")
        return List();
    if (command == "status")
        return Status(words);
    if (command == "fault")
        return SetFault(words);
    if (command == "script")
        return Script(words);
    if (command == "clear") {
        RequireWords(words, 2, 2, "clear <key>");
        Converter(words[1]).ClearFaults();
        return Ok();
    }
    if (command == "unplug") {
        RequireWords(words, 2, 2, "unplug <key>");
        Bus().Unplug(words[1]);
        return Ok();
    }
    if (command == "replug") {
        RequireWords(words, 2, 2, "replug <key>");
        // The reply carries replug's result, which is the device's new bus address.
        return Ok(Bus().Replug(words[1]));
    }
    if (command == "mem")
        return Memory(words);
    if (command == "screen") {
        RequireWords(words, 3, 3, "screen <key> <seed>");
        EmulatedConverter& converter = Converter(words[1]);
        // The seed may be any 64-bit value, and the frame is the first ScreenFrameSize bytes of
        // that seed's sequence.
        converter.LoadScreen(SeededBytes(ParseNumber(words[2], std::numeric_limits<std::uint64_t>::max())).Take(ScreenFrameSize));
        return Ok();
    }
    if (command == "id")
        return Identification(words, line);
    if (command == "journal")
        return Journal(words);
    if (command == "tcp") {
        // Connection behaviour of the TCP way in.
        const char* usage = "tcp <key> closeafter <n> | tcp <key> refuse on|off | tcp <key> dropidle";
        RequireWords(words, 3, 4, usage);
        EmulatedConverter& converter = Converter(words[1]);
        // Each subcommand checks its own word count, so "tcp k dropidle x" falls through to the
        // usage error.
        if (words[2] == "closeafter" && words.size() == 4)
            converter.SetCloseAfter(static_cast<unsigned>(ParseNumber(words[3], 0xFFFFFFFFu)));
        else if (words[2] == "refuse" && words.size() == 4 && (words[3] == "on" || words[3] == "off"))
            converter.SetRefuseConnections(words[3] == "on");
        else if (words[2] == "dropidle" && words.size() == 3)
            converter.DropIdleConnections();
        else
            throw std::invalid_argument(std::string("usage: ") + usage);
        return Ok();
    }
    if (command == "line") {
        if (words.size() < 2)
            throw std::invalid_argument("usage: line <key> <rs232|rs485> ... (try help)");
        // RunLineCommand receives the whole word list, command and key included, after the key has
        // been looked up.
        return RunLineCommand(Converter(words[1]), words);
    }
    if (command == "quit") {
        // When quitting is not allowed, quit is an error reply rather than a closed session.
        if (!quitAllowed_)
            throw std::invalid_argument("quit: rd6emu ends with its command");
        ControlReply reply = Ok("bye");
        reply.quit = true;
        return reply;
    }
    // Families are looked up last, so a family named like a built-in command is never reached.
    if (auto family = families_.find(command); family != families_.end())
        return family->second(words, line);
    throw std::invalid_argument("unknown command: " + command + " (try help)");
}

void ControlCommandInterpreter::AddCommandFamily(const std::string& name, CommandFamily handler)
{
    // A second registration under the same name replaces the first.
    families_[name] = std::move(handler);
}

EmulatedConverter& ControlCommandInterpreter::Converter(const std::string& key)
{
    auto found = converters_.find(key);
    if (found == converters_.end())
        throw std::invalid_argument("no such converter: " + key);
    return *found->second;
}

DeviceBus& ControlCommandInterpreter::Bus()
{
    // With a null bus, list, status, unplug and replug all become error replies.
    if (!bus_)
        throw std::invalid_argument("no bus to plug devices into");
    return *bus_;
}

ControlReply ControlCommandInterpreter::List()
{
    ControlReply reply;
    // Only devices known to the bus are listed, and the id is added only when a converter with the
    // same key exists. The closing ok carries the number of device lines.
    for (const DeviceState& device : Bus().Devices()) {
        std::string line = "device " + device.key + " " + device.busAddress + " " +
                            (device.plugged ? "plugged" : "unplugged") + " vid=" + Hex4(device.vendorId) +
                            " pid=" + Hex4(device.productId) + " conn=" + std::to_string(device.connections) +
                            " claims=" + std::to_string(device.claims);
        auto converter = converters_.find(device.key);
        if (converter != converters_.end())
            line += " id=" + EscapeText(converter->second->IdText());
        reply.lines.push_back(line);
    }
    reply.lines.push_back("ok " + std::to_string(reply.lines.size()));
    return reply;
}

ControlReply ControlCommandInterpreter::Status(const std::vector<std::string>& words)
{
    RequireWords(words, 2, 2, "status <key>");
    // The first device whose key matches answers; a converter that is not on the bus is reported
    // as no such device.
    for (const DeviceState& device : Bus().Devices())
        if (device.key == words[1])
            return Ok(std::string("plugged=") + (device.plugged ? "1" : "0") + " addr=" + device.busAddress +
                      " conn=" + std::to_string(device.connections) + " claims=" + std::to_string(device.claims));
    throw std::invalid_argument("no such device: " + words[1]);
}

ControlReply ControlCommandInterpreter::SetFault(const std::vector<std::string>& words)
{
    // The word "from" in fourth place selects the triggered form before any word count check,
    // since that form takes exactly seven words.
    if (words.size() > 3 && words[3] == "from")
        return SetTriggeredFault(words);
    RequireWords(words, 3, 5, "fault <key> <mode> [count|*] [arg]");
    EmulatedConverter& converter = Converter(words[1]);
    // A fourth word is the count; with only three words the fault stands until cleared.
    std::optional<unsigned> count = words.size() > 3 ? ParseCount(words[3]) : std::nullopt;
    // claim is handled apart from the other modes: the count limits refused USB claims, and no
    // argument is taken.
    if (words[2] == "claim") {
        if (words.size() > 4)
            throw std::invalid_argument("fault claim takes no argument");
        converter.RefuseClaims(count);
        return Ok();
    }
    Fault fault;
    fault.mode = ParseFaultMode(words[2]);
    // A fifth word is the fault's argument, parsed as an unsigned 32-bit number.
    if (words.size() > 4)
        fault.argument = static_cast<unsigned>(ParseNumber(words[4], 0xFFFFFFFFu));
    converter.SetFault(fault, count);
    return Ok();
}

ControlReply ControlCommandInterpreter::SetTriggeredFault(const std::vector<std::string>& words)
{
    RequireWords(words, 7, 7, "fault <key> <mode[:arg]> from read|write <area> <addr>");
    EmulatedConverter& converter = Converter(words[1]);
    if (words[2] == "claim")
        throw std::invalid_argument("fault claim has no trigger");
    // Here the mode and argument come from one mode:arg word through ParseFault, and the fault
    // gets no count.
    const Fault fault = ParseFault(words[2]);
    FaultTrigger trigger;
    if (words[4] == "read")
        trigger.kind = RequestKind::Read;
    else if (words[4] == "write")
        trigger.kind = RequestKind::Write;
    else
        throw std::invalid_argument("expected read or write: " + words[4]);
    trigger.area = ParseArea(words[5]);
    trigger.address = static_cast<std::uint32_t>(ParseNumber(words[6], 0xFFFFFFFFu));
    converter.SetFault(fault, std::nullopt, trigger);
    return Ok();
}

ControlReply ControlCommandInterpreter::Script(const std::vector<std::string>& words)
{
    RequireWords(words, 3, 3, "script <key> <mode[:arg]>[,<mode[:arg]>...]");
    EmulatedConverter& converter = Converter(words[1]);
    std::vector<Fault> faults;
    std::string_view list = words[2];
    // "busy,slow:200" gives two faults, busy and then slow:200. A trailing comma leaves an empty
    // last item, which is still passed to ParseFault.
    while (true) {
        std::size_t comma = list.find(',');
        faults.push_back(ParseFault(list.substr(0, comma)));
        if (comma == std::string_view::npos)
            break;
        list.remove_prefix(comma + 1);
    }
    converter.ScriptFaults(faults);
    // The reply carries the number of faults queued, as in "ok 2".
    return Ok(std::to_string(faults.size()));
}

ControlReply ControlCommandInterpreter::Memory(const std::vector<std::string>& words)
{
    if (words.size() >= 2 && words[1] == "write") {
        RequireWords(words, 6, 6, "mem write <key> <area> <addr> <hex>");
        EmulatedConverter& converter = Converter(words[2]);
        AreaCode area = ParseArea(words[3]);
        auto address = static_cast<std::uint32_t>(ParseNumber(words[4], 0xFFFFFFFFu));
        converter.WriteMemory(area, address, FromHex(words[5]));
        return Ok();
    }
    if (words.size() >= 2 && words[1] == "read") {
        RequireWords(words, 6, 6, "mem read <key> <area> <addr> <count>");
        EmulatedConverter& converter = Converter(words[2]);
        AreaCode area = ParseArea(words[3]);
        auto address = static_cast<std::uint32_t>(ParseNumber(words[4], 0xFFFFFFFFu));
        // The count is limited by MaxMemoryRead; the reply is the bytes read, as hex after ok.
        auto count = static_cast<std::size_t>(ParseNumber(words[5], MaxMemoryRead));
        return Ok(ToHex(converter.ReadMemory(area, address, count)));
    }
    throw std::invalid_argument("usage: mem write|read <key> <area> <addr> <hex|count>");
}

// The text is the rest of the line after the key, spaces included.
ControlReply ControlCommandInterpreter::Identification(const std::vector<std::string>& words, std::string_view line)
{
    if (words.size() < 3)
        throw std::invalid_argument("usage: id <key> <text>");
    EmulatedConverter& converter = Converter(words[1]);
    // Searches the raw line for the command word and then for the key, so the text keeps its own
    // spacing: "id k  a  b" sets "a  b".
    std::size_t at = line.find(words[0]) + words[0].size();
    at = line.find(words[1], at) + words[1].size();
    // The check for at least three words guarantees a non-blank character after the key, so at
    // never becomes npos here.
    at = line.find_first_not_of(" \t", at);
    converter.SetIdText(UnescapeText(line.substr(at)));
    return Ok();
}

ControlReply ControlCommandInterpreter::Journal(const std::vector<std::string>& words)
{
    // The word clear in second place with three words means clearing; "journal clear" alone looks
    // up a converter named clear.
    if (words.size() == 3 && words[1] == "clear") {
        Converter(words[2]).ClearJournal();
        return Ok();
    }
    RequireWords(words, 2, 2, "journal <key> | journal clear <key>");
    ControlReply reply;
    for (const JournalEntry& entry : Converter(words[1]).Journal())
        reply.lines.push_back(JournalLine(entry));
    // The closing ok carries the number of journal lines.
    reply.lines.push_back("ok " + std::to_string(reply.lines.size()));
    return reply;
}

}  // namespace rd6emu
