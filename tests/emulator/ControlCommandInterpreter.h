#pragma once
// The text control language of rd6emu: one command per line, answered by zero or more data lines and
// then one line that starts with "ok" or "error". Data lines never start with either word.
//
//   list                                   "device <key> <bus:addr> plugged|unplugged vid=.. pid=.. conn=N
//                                           claims=N id=<text>" per device
//   status <key>                           ok plugged=0|1 addr=<bus:addr> conn=N claims=N
//   fault <key> <mode> [count|*] [arg]     standing fault for the next count answers (* or none: until
//                                           cleared); modes: good silent garbage short length busy refuse
//                                           badsum slow unplug, and claim (refuse USB claims)
//   script <key> <mode[:arg]>[,...]        one-shot answers in order, before the standing fault
//   clear <key>                            every fault off
//   unplug <key> | replug <key>            replug answers "ok <bus:addr>" (a new address)
//   mem write <key> <area> <addr> <hex>    area: R F I P D, another character (y) or 0xHH
//   mem read <key> <area> <addr> <count>   ok <hex>
//   screen <key> <seed>                    the screen frame read through area 'z': 768000 SeededBytes(seed)
//   id <key> <text>                        identification text (UTF-8, rest of the line; \0 is NUL, \\ is \)
//   journal <key>                          one "seq=..." line per entry, then "ok <count>"
//   journal clear <key>
//   line <key> <rs232|rs485> ...           the lines behind the data tunnels (LineControlCommand.h)
//   tcp <key> closeafter <n>               the TCP way in closes each connection after n answers (0 never)
//   tcp <key> refuse on|off                TCP connections refused (nothing listens)
//   tcp <key> dropidle                     idle TCP connections closed now
//   help | quit

#include "DeviceBus.h"
#include "EmulatedConverter.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace rd6emu {

using ConverterMap = std::map<std::string, std::shared_ptr<EmulatedConverter>>;

struct ControlReply {
    std::vector<std::string> lines;  // the last one starts with "ok" or "error"
    bool quit = false;
};

// "\0" -> NUL, "\\" -> "\"; any other backslash stays. Throws nothing.
std::string UnescapeText(std::string_view text);
// NUL -> "\0", "\" -> "\\", other control characters as "\xHH"; keeps the text on one line.
std::string EscapeText(std::string_view text);

class ControlCommandInterpreter {
public:
    // bus may be null (no hot-plug, no list of bus addresses).
    ControlCommandInterpreter(ConverterMap converters, DeviceBus* bus, bool quitAllowed);

    ControlReply Execute(std::string_view line);

    // A command family served elsewhere (e.g. "serial"): lines whose first word is name go to
    // handler, which may throw std::invalid_argument for an error reply. Add before serving.
    using CommandFamily = std::function<ControlReply(const std::vector<std::string>& words, std::string_view line)>;
    void AddCommandFamily(const std::string& name, CommandFamily handler);

private:
    ControlReply Dispatch(const std::vector<std::string>& words, std::string_view line);
    EmulatedConverter& Converter(const std::string& key);
    DeviceBus& Bus();

    ControlReply List();
    ControlReply Status(const std::vector<std::string>& words);
    ControlReply SetFault(const std::vector<std::string>& words);
    ControlReply SetTriggeredFault(const std::vector<std::string>& words);
    ControlReply Script(const std::vector<std::string>& words);
    ControlReply Memory(const std::vector<std::string>& words);
    ControlReply Identification(const std::vector<std::string>& words, std::string_view line);
    ControlReply Journal(const std::vector<std::string>& words);

    const ConverterMap converters_;
    DeviceBus* const bus_;
    const bool quitAllowed_;
    std::map<std::string, CommandFamily> families_;
};

}  // namespace rd6emu
