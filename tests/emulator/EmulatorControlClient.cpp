/*
 * Talks to rd6emu over a Unix stream socket, one command per line. Each command goes out as a
 * newline-terminated line, and reply lines are read until one starts with "error" (which throws)
 * or is "ok" or "ok ..." (which returns). The socket opens lazily on the first Send. When send or
 * recv fails, it is closed and fd_ goes back to -1, so the next Send reconnects. ReadLine keeps
 * any bytes after a newline in buffer_, so lines split across recv calls, or packed into one, come
 * out one at a time. The typed helpers only build command text; Ask, ReadMemory, Journal and the
 * status getters parse the reply with the helpers in the anonymous namespace.
 */
#include "EmulatorControlClient.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace rd6emu {

namespace {

// Decodes two hex digits per byte, e.g. "0aFF" gives {0x0A, 0xFF}, and an empty text gives no
// bytes. strtoul alone would accept a one-digit parse or a leading sign or space. So the end
// pointer must land after both characters, and the first character must not be '+', '-' or ' '.
std::vector<std::uint8_t> HexBytes(const std::string& text)
{
    if (text.size() % 2 != 0)
        throw EmulatorControlError("odd hex text: " + text);
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        char* end = nullptr;
        std::string pair = text.substr(i, 2);
        unsigned long value = std::strtoul(pair.c_str(), &end, 16);
        if (end != pair.c_str() + 2 || pair[0] == '+' || pair[0] == '-' || pair[0] == ' ')
            throw EmulatorControlError("bad hex text: " + text);
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    return bytes;
}

// Upper-case, two digits per byte, no separators: {0x0A, 0xFF} becomes "0AFF", the same form
// HexBytes reads back.
std::string Hex(const std::vector<std::uint8_t>& bytes)
{
    std::string text;
    char pair[3];
    for (std::uint8_t b : bytes) {
        std::snprintf(pair, sizeof pair, "%02X", b);
        text += pair;
    }
    return text;
}

// The whole text must be a number. Empty text, any trailing character, or an errno set by strtoull
// (such as overflow) throws. Base 16 is used only for the journal's code field.
unsigned long long Number(const std::string& text, int base = 10)
{
    char* end = nullptr;
    // strtoull sets errno only on failure, so a stale value from an earlier call must be cleared
    // first.
    errno = 0;
    unsigned long long value = std::strtoull(text.c_str(), &end, base);
    if (text.empty() || *end != '\0' || errno != 0)
        throw EmulatorControlError("bad number: " + text);
    return value;
}

// Scans the space-separated words of a status reply for "name=" and returns the rest as a decimal
// number. For example, "conn=2 claims=1" with name "claims" gives 1. The "=" in the prefix keeps
// "conn" from matching a longer name such as "connx". Throws when no word matches.
int StatusField(const std::string& reply, const std::string& name)
{
    std::istringstream words(reply);
    std::string word;
    while (words >> word)
        if (word.starts_with(name + "="))
            return static_cast<int>(Number(word.substr(name.size() + 1)));
    throw EmulatorControlError("no " + name + " in: " + reply);
}

}  // namespace

// Every word must be name=value. Thirteen known names each count one field, while time, src and
// unknown names are uncounted, so a valid line has exactly thirteen counted fields. The code field
// is read as hex; data, request and answer are hex byte strings; the other numbers are decimal.
EmulatorJournalEntry ParseEmulatorJournalLine(const std::string& line)
{
    EmulatorJournalEntry entry;
    std::istringstream words(line);
    std::string word;
    int fields = 0;
    while (words >> word) {
        std::size_t equals = word.find('=');
        if (equals == std::string::npos)
            throw EmulatorControlError("not a journal line: " + line);
        const std::string name = word.substr(0, equals);
        const std::string value = word.substr(equals + 1);
        // Counted before the name is known; the optional and unknown branches below decrement it
        // again.
        ++fields;
        if (name == "seq") entry.sequence = Number(value);
        else if (name == "dev") entry.device = value;
        else if (name == "conn") entry.connection = static_cast<int>(Number(value));
        else if (name == "fetch") entry.fetchConnection = static_cast<int>(Number(value));
        else if (name == "kind") entry.kind = value;
        else if (name == "code") entry.code = static_cast<std::uint8_t>(Number(value, 16));
        else if (name == "addr") entry.address = static_cast<std::uint32_t>(Number(value));
        else if (name == "count") entry.count = Number(value);
        else if (name == "data") entry.data = HexBytes(value);
        else if (name == "request") entry.request = HexBytes(value);
        else if (name == "asked") entry.asked = Number(value);
        else if (name == "answer") entry.answer = HexBytes(value);
        else if (name == "fault") entry.fault = value;
        else if (name == "time") { entry.timeMs = Number(value); --fields; }
        else if (name == "src") { entry.source = value; --fields; }
        else --fields;
    }
    if (fields != 13)
        throw EmulatorControlError("not a journal line: " + line);
    return entry;
}

// An unset or empty variable both throw, so the default constructor fails before any socket is
// tried.
std::string EmulatorControlClient::SocketPathFromEnvironment()
{
    const char* path = std::getenv("RD6EMU_CONTROL");
    if (!path || !*path)
        throw EmulatorControlError("RD6EMU_CONTROL is not set: run this under rd6emu ... -- <program>");
    return path;
}

EmulatorControlClient::EmulatorControlClient(std::string socketPath) : socketPath_(std::move(socketPath)) {}

EmulatorControlClient::~EmulatorControlClient()
{
    if (fd_ >= 0)
        close(fd_);
}

// Does nothing while connected. On failure the descriptor is closed and reset, so a later call
// tries again from scratch.
void EmulatorControlClient::Connect()
{
    if (fd_ >= 0)
        return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path and its terminating NUL must both fit in sun_path, hence >= rather than >.
    if (socketPath_.size() >= sizeof address.sun_path)
        throw EmulatorControlError("control socket path too long: " + socketPath_);
    std::memcpy(address.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // The reason is taken before close, since close may change errno.
        std::string reason = std::strerror(errno);
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
        throw EmulatorControlError("cannot connect to " + socketPath_ + ": " + reason);
    }
}

// Returns one line without its newline and keeps any following bytes for the next call. EINTR is
// retried. End of stream or an error closes the socket and empties buffer_, so a partial line
// never leaks into the next connection.
std::string EmulatorControlClient::ReadLine()
{
    while (true) {
        std::size_t end = buffer_.find('\n');
        if (end != std::string::npos) {
            std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            return line;
        }
        char chunk[4096];
        ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            close(fd_);
            fd_ = -1;
            buffer_.clear();
            throw EmulatorControlError("rd6emu closed the control connection");
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

// A newline inside the command would turn it into two commands and put the replies out of step, so
// it is refused. The send loop covers partial writes, and MSG_NOSIGNAL turns a closed peer into an
// error instead of SIGPIPE. Every reply line up to the terminating "ok" or "error" line is read,
// so the connection stays in step for the next command.
std::vector<std::string> EmulatorControlClient::Send(const std::string& command)
{
    if (command.find('\n') != std::string::npos)
        throw EmulatorControlError("one command per line: " + command);
    Connect();
    const std::string line = command + "\n";
    std::size_t sent = 0;
    while (sent < line.size()) {
        ssize_t n = send(fd_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            close(fd_);
            fd_ = -1;
            throw EmulatorControlError("cannot send to rd6emu: " + std::string(std::strerror(errno)));
        }
        sent += static_cast<std::size_t>(n);
    }
    std::vector<std::string> reply;
    while (true) {
        reply.push_back(ReadLine());
        const std::string& last = reply.back();
        if (last.starts_with("error"))
            throw EmulatorControlError("rd6emu: " + command + ": " + last);
        if (last == "ok" || last.starts_with("ok "))
            return reply;
    }
}

// Drops the "ok " prefix of the final line. "ok 1:5" gives "1:5", and a bare "ok" gives "".
std::string EmulatorControlClient::Ask(const std::string& command)
{
    std::string last = Send(command).back();
    return last.size() > 3 ? last.substr(3) : "";
}

// "*" stands in the count position when no count is given, so an argument can still follow. For
// example, mode "busy" with count 2 sends "fault KEY busy 2", and "refuse" with no count and
// argument 3 sends "fault KEY refuse * 3".
void EmulatorControlClient::SetFault(const std::string& key, const std::string& mode, std::optional<unsigned> count,
                                     std::optional<unsigned> argument)
{
    std::string command = "fault " + key + " " + mode + " " + (count ? std::to_string(*count) : "*");
    if (argument)
        command += " " + std::to_string(*argument);
    Send(command);
}

void EmulatorControlClient::SetFaultFrom(const std::string& key, const std::string& fault, const std::string& kind,
                                         const std::string& area, std::uint32_t address)
{
    Send("fault " + key + " " + fault + " from " + kind + " " + area + " " + std::to_string(address));
}

void EmulatorControlClient::Script(const std::string& key, const std::string& faults)
{
    Send("script " + key + " " + faults);
}

void EmulatorControlClient::ClearFaults(const std::string& key)
{
    Send("clear " + key);
}

void EmulatorControlClient::Unplug(const std::string& key)
{
    Send("unplug " + key);
}

std::string EmulatorControlClient::Replug(const std::string& key)
{
    return Ask("replug " + key);
}

void EmulatorControlClient::SetId(const std::string& key, const std::string& utf8Text)
{
    std::string escaped;
    for (char c : utf8Text) {
        if (c == '\0')
            escaped += "\\0";
        else if (c == '\\')
            escaped += "\\\\";
        else
            escaped.push_back(c);
    }
    Send("id " + key + " " + escaped);
}

void EmulatorControlClient::WriteMemory(const std::string& key, const std::string& area, std::uint32_t address,
                                        const std::vector<std::uint8_t>& bytes)
{
    Send("mem write " + key + " " + area + " " + std::to_string(address) + " " + Hex(bytes));
}

void EmulatorControlClient::LoadScreen(const std::string& key, std::uint64_t seed)
{
    Send("screen " + key + " " + std::to_string(seed));
}

// The text after "ok " is hex; an empty reply gives no bytes.
std::vector<std::uint8_t> EmulatorControlClient::ReadMemory(const std::string& key, const std::string& area,
                                                            std::uint32_t address, std::size_t count)
{
    return HexBytes(Ask("mem read " + key + " " + area + " " + std::to_string(address) + " " + std::to_string(count)));
}

// Every line before the final "ok" is one journal entry; pop_back removes that "ok" line.
std::vector<EmulatorJournalEntry> EmulatorControlClient::Journal(const std::string& key)
{
    std::vector<std::string> lines = Send("journal " + key);
    lines.pop_back();
    std::vector<EmulatorJournalEntry> entries;
    for (const std::string& line : lines)
        entries.push_back(ParseEmulatorJournalLine(line));
    return entries;
}

void EmulatorControlClient::ClearJournal(const std::string& key)
{
    Send("journal clear " + key);
}

int EmulatorControlClient::OpenConnections(const std::string& key)
{
    return StatusField(Ask("status " + key), "conn");
}

int EmulatorControlClient::HeldClaims(const std::string& key)
{
    return StatusField(Ask("status " + key), "claims");
}

}  // namespace rd6emu
