/*
 * Carries out the "line" control commands on one converter. The line comes from words[2], the
 * action from words[3], and each action checks its own word count; a mismatch, an unknown action
 * or a bad value ends in Fail, which throws std::invalid_argument carrying the usage text. Actions
 * set the line's behaviour or read its state and journal, and replies are lines starting with
 * "ok".
 */
#include "LineControlCommand.h"

#include "EmulatorBytes.h"

#include <algorithm>
#include <stdexcept>

namespace rd6emu {

namespace {

// One line of the thrown usage message, matching the forms accepted below.
constexpr const char* Usage =
    "line <key> <rs232|rs485> echo|script <steps>|pty|capacity <n>|refuse on|off|stopread on|off|drop fin|rst|"
    "style [frame=N] [split=N] [coalesce=N] [keepalive=N] [hostile=0|1]|state|sessions|received <id>|"
    "frames <id>|clear";

[[noreturn]] void Fail()
{
    throw std::invalid_argument(std::string("usage: ") + Usage);
}

bool OnOff(const std::vector<std::string>& words)
{
    // Exactly five words, as in "line key rs232 refuse on"; anything but on or off fails.
    if (words.size() != 5 || (words[4] != "on" && words[4] != "off"))
        Fail();
    return words[4] == "on";
}

const LineSession& FindSession(const std::vector<LineSession>& sessions, const std::string& id)
{
    // The id is parsed with a limit of 0x7FFFFFFF so it fits an int; an id no session has throws
    // with the id as given.
    const auto wanted = static_cast<int>(ParseNumber(id, 0x7FFFFFFF));
    for (const LineSession& session : sessions)
        if (session.id == wanted)
            return session;
    throw std::invalid_argument("no such session: " + id);
}

ControlReply Ok(const std::string& text = "")
{
    // Empty text replies just "ok", else "ok <text>".
    return ControlReply{{text.empty() ? "ok" : "ok " + text}};
}

}  // namespace

ControlReply RunLineCommand(EmulatedConverter& converter, const std::vector<std::string>& words)
{
    // The shortest form is "line key <line> <action>".
    if (words.size() < 4)
        Fail();
    int index = 0;
    // The line may also be named by number: 0 is RS-232, 1 is RS-485.
    if (words[2] == "rs232" || words[2] == "0")
        index = Rs232Line;
    else if (words[2] == "rs485" || words[2] == "1")
        index = Rs485Line;
    else
        Fail();
    ConverterLine& line = converter.Line(index);
    const std::string& what = words[3];

    // Each branch checks its word count itself, so "echo" with an extra word falls through every
    // branch to the final Fail.
    if (what == "echo" && words.size() == 4) {
        line.SetEcho();
        return Ok();
    }
    if (what == "script" && words.size() == 5) {
        line.PlayScript(ParseLineScript(words[4]));
        return Ok();
    }
    // The reply carries what AttachFarEnd returns, the pseudo-terminal's slave path per the usage.
    if (what == "pty" && words.size() == 4)
        return Ok(line.AttachFarEnd());
    if (what == "capacity" && words.size() == 5) {
        // Capacity is parsed with a limit of 2^30 bytes.
        line.SetCapacity(static_cast<std::size_t>(ParseNumber(words[4], std::size_t{1} << 30)));
        return Ok();
    }
    if (what == "refuse") {
        line.SetRefuseOpen(OnOff(words));
        return Ok();
    }
    if (what == "stopread") {
        line.SetStopReading(OnOff(words));
        return Ok();
    }
    // fin asks for a plain close (false), rst for a reset (true); any other word fails.
    if (what == "drop" && words.size() == 5 && (words[4] == "fin" || words[4] == "rst")) {
        line.RequestDrop(words[4] == "rst");
        return Ok();
    }
    if (what == "style") {
        // Fields not named keep LineSendStyle's defaults, so "style" alone restores them all; a
        // repeated name keeps its last value.
        LineSendStyle style;
        for (std::size_t i = 4; i < words.size(); ++i) {
            const std::size_t equals = words[i].find('=');
            if (equals == std::string::npos)
                Fail();
            const std::string name = words[i].substr(0, equals);
            // Each value is parsed with a limit of 2^20; for hostile any nonzero value counts as
            // on.
            const auto value = static_cast<unsigned>(ParseNumber(words[i].substr(equals + 1), 1u << 20));
            if (name == "frame")
                style.frameSize = value;
            else if (name == "split")
                style.splitPiece = value;
            else if (name == "coalesce")
                style.coalesce = value;
            else if (name == "keepalive")
                style.keepAliveEvery = value;
            else if (name == "hostile")
                style.hostileLength = value != 0;
            else
                Fail();
        }
        line.SetSendStyle(style);
        return Ok();
    }
    if (what == "state" && words.size() == 4) {
        // In this order: taking what fell due may overflow.
        const std::size_t pending = line.PendingToHost();
        const std::uint64_t overflow = line.Overflowed();
        const std::size_t sessions = line.Sessions().size();
        // Reply like "ok open=1 pending=0 overflow=0 sessions=2".
        return Ok("open=" + std::string(line.IsOpen() ? "1" : "0") + " pending=" + std::to_string(pending) +
                  " overflow=" + std::to_string(overflow) + " sessions=" + std::to_string(sessions));
    }
    if (what == "sessions" && words.size() == 4) {
        ControlReply reply;
        // Sessions is taken once so the per-session lines and the final count describe the same
        // list.
        const std::vector<LineSession> sessions = line.Sessions();
        for (const LineSession& session : sessions) {
            // A frame of payload length 0 is counted as a keep-alive; maxframe is 0 and first is
            // "-" when a session has no frames.
            const auto keepAlives = std::count(session.frames.begin(), session.frames.end(), 0u);
            const std::uint32_t largest =
                session.frames.empty() ? 0 : *std::max_element(session.frames.begin(), session.frames.end());
            reply.lines.push_back("session id=" + std::to_string(session.id) + " via=" + session.via +
                                  " open=" + (session.open ? "1" : "0") +
                                  " received=" + std::to_string(session.received.size()) +
                                  " sent=" + std::to_string(session.sent) +
                                  " frames=" + std::to_string(session.frames.size()) +
                                  " maxframe=" + std::to_string(largest) + " keepalives=" + std::to_string(keepAlives) +
                                  " first=" + (session.frames.empty() ? "-" : std::to_string(session.frames.front())));
        }
        // The last line gives the number of sessions listed, "ok 0" when there are none.
        reply.lines.push_back("ok " + std::to_string(sessions.size()));
        return reply;
    }
    if (what == "received" && words.size() == 5)
        return Ok(ToHex(FindSession(line.Sessions(), words[4]).received));
    if (what == "frames" && words.size() == 5) {
        std::string text;
        // Kept in a local because FindSession returns a reference into the vector, which has to
        // outlive the loop.
        const std::vector<LineSession> sessions = line.Sessions();
        for (std::uint32_t size : FindSession(sessions, words[4]).frames)
            text += (text.empty() ? "" : ",") + std::to_string(size);
        return Ok(text);
    }
    if (what == "clear" && words.size() == 4) {
        line.ClearJournal();
        return Ok();
    }
    // An unknown action, or a known one with the wrong word count, ends here.
    Fail();
}

}  // namespace rd6emu
