/*
 * Builds one SerialLine per --line from options already checked. Each serial device gets a new
 * EmulatedConverter, registered under its key in the shared converter map, and each line's slave
 * path is announced. Once lines exist, a ModemLineServer finds a line from a slave path. Execute
 * serves the "serial" control commands and finds lines by name or by device key.
 */
#include "SerialWaysIn.h"

#include "EmulatorBytes.h"

#include <algorithm>
#include <map>
#include <stdexcept>

namespace rd6emu {

namespace {

// The converter is stored under its key, replacing any earlier entry; CheckSerialOptions keeps
// serial keys apart from usedKeys.
std::shared_ptr<EmulatedConverter> NewDevice(const std::string& key, const std::string& idText,
                                             ConverterMap& converters)
{
    // The product id is a USB matter; serial devices only use the model's memory and text.
    auto converter = std::make_shared<EmulatedConverter>(key, 0x1015, idText);
    converters[key] = converter;
    return converter;
}

// ModemSocketPath returns a reference, so the empty result needs static storage.
const std::string NoSocket;

}  // namespace

SerialWaysIn::SerialWaysIn(const SerialOptions& options, ConverterMap& converters, const std::string& modemSocketPath,
                           const std::function<void(const std::string&)>& announce)
{
    for (const std::string& name : options.lines) {
        std::vector<SerialDeviceSetup> devices;
        for (const SerialDeviceOption& device : options.devices)
            if (device.line == name)
                devices.push_back({device.key, device.address, NewDevice(device.key, device.idText, converters)});
        std::optional<SerialBoxSetup> box;
        // A box is built only if this line has a --box, and only one per line passes
        // CheckSerialOptions.
        for (const SerialBoxOption& option : options.boxes)
            if (option.line == name) {
                box.emplace();
                box->kind = option.kind;
                if (option.kind == SerialBoxKind::UsbTunnel)
                    box->tunnel = converters.at(option.tunnelKey);
            }
        // box must already hold a value here; CheckSerialOptions refuses channels on a line
        // without a box.
        for (const SerialChannelOption& channel : options.channels)
            if (channel.line == name)
                box->channels[channel.channel] = {channel.key, 0, NewDevice(channel.key, channel.idText, converters)};
        // SerialLine throws if an address clashes or the pseudo-terminal cannot be opened; lines
        // built before it are kept in lines_.
        lines_.push_back(std::make_unique<SerialLine>(name, std::move(devices), std::move(box)));
        announce("line " + name + " " + lines_.back()->SlavePath());
    }
    if (!lines_.empty())
        modem_ = std::make_unique<ModemLineServer>(modemSocketPath, [this](const std::string& path) -> SerialLine* {
            for (const auto& line : lines_)
                if (line->SlavePath() == path)
                    return line.get();
            return nullptr;
        });
}

SerialWaysIn::~SerialWaysIn()
{
    modem_.reset();  // before the lines it looks up
}

const std::string& SerialWaysIn::ModemSocketPath() const
{
    return modem_ ? modem_->SocketPath() : NoSocket;
}

SerialLine& SerialWaysIn::LineNamed(const std::string& name)
{
    for (const auto& line : lines_)
        if (line->Name() == name)
            return *line;
    throw std::invalid_argument("no serial line " + name);
}

SerialLine& SerialWaysIn::LineOfKey(const std::string& key)
{
    // Returns the first line whose Keys contain key. A line's name counts only when its box is
    // RS-485.
    for (const auto& line : lines_) {
        const std::vector<std::string> keys = line->Keys();
        if (std::find(keys.begin(), keys.end(), key) != keys.end())
            return *line;
    }
    throw std::invalid_argument("no serial device " + key);
}

ControlReply SerialWaysIn::Execute(const std::vector<std::string>& words)
{
    // Only words[1] onward is read; words[0] is never examined.
    const std::string usage = "usage: serial lines | journal [clear] <line> | fault <key> <mode[:arg]> [count|*] "
                              "[LO-HI] | clear <key> | modem <line>";
    if (words.size() < 2)
        throw std::invalid_argument(usage);
    const std::string& command = words[1];
    ControlReply reply;
    if (command == "lines" && words.size() == 2) {
        for (const auto& line : lines_) {
            const auto box = line->BoxKind();
            reply.lines.push_back("line " + line->Name() + " " + line->SlavePath() +
                                  " box=" + (box ? SerialBoxKindName(*box) : "none"));
        }
        reply.lines.push_back("ok " + std::to_string(lines_.size()));
    } else if (command == "journal" && words.size() == 3) {
        for (const SerialJournalEntry& entry : LineNamed(words[2]).Journal())
            reply.lines.push_back(SerialJournalLine(entry));
        // reply is empty before the loop, so the count equals the number of journal lines.
        reply.lines.push_back("ok " + std::to_string(reply.lines.size()));
    } else if (command == "journal" && words.size() == 4 && words[2] == "clear") {
        LineNamed(words[3]).ClearJournal();
        reply.lines.push_back("ok");
    } else if (command == "fault" && words.size() >= 4 && words.size() <= 6) {
        const SerialFault fault = ParseSerialFault(words[3]);
        std::optional<unsigned> count;
        // No count, or "*", leaves count empty, which the message below calls "until cleared".
        if (words.size() > 4 && words[4] != "*") {
            count = static_cast<unsigned>(ParseNumber(words[4], 0xFFFFFFFFu));
            if (*count == 0)
                throw std::invalid_argument("count must be at least 1, or * for until cleared");
        }
        std::optional<SerialAddressRange> range;
        if (words.size() > 5)
            range = ParseSerialAddressRange(words[5]);
        LineOfKey(words[2]).SetFault(words[2], fault, count, range);
        reply.lines.push_back("ok");
    } else if (command == "clear" && words.size() == 3) {
        LineOfKey(words[2]).ClearFaults(words[2]);
        reply.lines.push_back("ok");
    } else if (command == "modem" && words.size() == 3) {
        // The bits of Modem: "ok 6" means DTR (2) and RTS (4) are both set.
        reply.lines.push_back("ok " + std::to_string(LineNamed(words[2]).Modem(ModemRequest::Get, 0)));
    } else {
        throw std::invalid_argument(usage);
    }
    return reply;
}

}  // namespace rd6emu
