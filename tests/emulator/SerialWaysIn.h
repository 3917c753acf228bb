#pragma once
// The serial lines rd6emu serves (from SerialOptions), the modem-line socket for the shim, and
// the control commands that reach them:
//   serial lines                          "line <name> <pts path> box=<rs485|rs232|usb|none>" per line
//   serial journal <line>                 one SerialJournalLine per entry, then "ok <count>"
//   serial journal clear <line>
//   serial fault <key> <mode[:arg]> [count|*] [LO-HI]   modes: good silent garbage short long refuse
//                                         badsum lowersum noise leadingcr split slow; LO-HI limits the
//                                         fault to memory requests at those addresses; a line's name
//                                         is the key of its RS-485 box
//   serial clear <key>
//   serial modem <line>                   ok <lines set, TIOCM bits>
// The devices' memory and identification text are those of converters in the ConverterMap, so
// "mem" and "id" work on them too.

#include "ControlCommandInterpreter.h"
#include "ModemLineServer.h"
#include "SerialLine.h"
#include "SerialOptions.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace rd6emu {

class SerialWaysIn {
public:
    // Opens every line, adds its devices to converters, and (when there are lines) serves the
    // modem socket at modemSocketPath. announce gets "line NAME PATH" per line.
    SerialWaysIn(const SerialOptions& options, ConverterMap& converters, const std::string& modemSocketPath,
                 const std::function<void(const std::string&)>& announce);
    ~SerialWaysIn();

    bool Empty() const { return lines_.empty(); }
    const std::string& ModemSocketPath() const;
    // The "serial ..." control commands.
    ControlReply Execute(const std::vector<std::string>& words);

private:
    SerialLine& LineNamed(const std::string& name);
    SerialLine& LineOfKey(const std::string& key);

    std::vector<std::unique_ptr<SerialLine>> lines_;
    std::unique_ptr<ModemLineServer> modem_;
};

}  // namespace rd6emu
