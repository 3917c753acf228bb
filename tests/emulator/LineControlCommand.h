#pragma once
// The "line" control commands of rd6emu: the lines behind a converter's data tunnels.
//
//   line <key> <rs232|rs485> echo                  the far end echoes (the default)
//   line <key> <line> script <step>[,<step>...]    plays from now: hex bytes, p<ms>, r<count>:<seed>
//   line <key> <line> pty                          the far end is a pseudo-terminal of its own:
//                                                  "ok <slave path>"; the host's bytes come out of
//                                                  it, bytes written into it go to the host
//   line <key> <line> capacity <bytes>             the outgoing buffer; more is lost as overflow
//   line <key> <line> refuse on|off                USB opens of the line fail
//   line <key> <line> stopread on|off              the tunnel side stops reading (TCP), data
//                                                  commands answer busy (USB)
//   line <key> <line> drop fin|rst                 closes the line's TCP connection
//   line <key> <line> style [frame=N] [split=N] [coalesce=N] [keepalive=N] [hostile=0|1]
//                                                  how TCP frames go to the host (omitted: default)
//   line <key> <line> state                        ok open=0|1 pending=N overflow=N sessions=N
//   line <key> <line> sessions                     "session id=N via=.. open=0|1 received=N sent=N
//                                                  frames=N maxframe=N keepalives=N first=N|-"
//                                                  per session, then ok <count>
//   line <key> <line> received <session>           ok <hex of what the host sent>
//   line <key> <line> frames <session>             ok <payload length of each frame, comma-separated>
//   line <key> <line> clear                        empties the journal of closed sessions and counts

#include "ControlCommandInterpreter.h"

#include <string>
#include <vector>

namespace rd6emu {

// words[0] is "line", words[1] the converter's key.
ControlReply RunLineCommand(EmulatedConverter& converter, const std::vector<std::string>& words);

}  // namespace rd6emu
