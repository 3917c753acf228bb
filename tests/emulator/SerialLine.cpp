/*
 * Emulates devices on a serial line behind a pseudo-terminal. The constructor checks the device
 * addresses, opens the master/slave pair and starts a thread in Run. Run reads bytes from the
 * master, cuts them at each CR and passes each line to Handle, then writes back the Writes it
 * returns with their delays. Handle routes by address to the RS-485 box, the channel the box has
 * selected, or a device on the line; Answer or BoxAnswer builds the reply and Shape applies the
 * key's fault. The fault plans, journal, modem bits and random state are shared with control
 * callers under mutex_.
 */
#include "SerialLine.h"

#include "ConverterArea.h"
#include "SerialFrame.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace rd6emu {

namespace {

// Once the journal passes this size, AddEntry drops the oldest entry, so the kept entries may no
// longer start at sequence 1.
constexpr std::size_t MaxJournal = 100000;
// Run trims from the front and keeps the tail. ParseSerialRequest reads from the last "$" on, so
// trimming loses only a frame that is itself longer than this.
constexpr std::size_t MaxPending = 1 << 20;  // received bytes without a CR kept at most
// Each poll in WriteAll waits at most this long; if the queue stays full that long, the rest of
// the answer is dropped.
constexpr int WriteStallMs = 1000;
// Random bytes put before the answer by Noise when the fault has no argument.
constexpr unsigned DefaultNoise = 6;
// Bytes per write for Split when the fault has no argument; a 12-byte answer goes out as 3 writes.
constexpr unsigned DefaultSplitPiece = 4;
// Short against the 300 ms answer window, so a loaded machine still joins the pieces in time;
// longer than nothing, so the host reads a piece at a time.
constexpr unsigned SplitPauseMs = 15;
// Delay before a Slow answer when the fault has no argument. It is longer than the 300 ms window
// above, so by default the answer arrives late.
constexpr unsigned DefaultSlowMs = 500;
// A Garbage answer is this many random bytes followed by a CR.
constexpr std::size_t GarbageSize = 12;

// Reads errno, so it must be called right after the failing call, before anything else can change
// it.
std::string SystemError(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

std::string KindName(SerialJournalKind kind)
{
    switch (kind) {
    case SerialJournalKind::Frame: return "frame";
    case SerialJournalKind::Modem: return "modem";
    case SerialJournalKind::Select: return "select";
    }
    // Reached only for a value outside the three named kinds.
    return "?";
}

// A view over the string's bytes that is valid only while text lives; it lets ToHex print the
// request text.
std::span<const std::uint8_t> AsBytes(const std::string& text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Writes everything, waiting while the pseudo-terminal's queue is full; gives up on a stall.
void WriteAll(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    // A partial write advances done and loops. EINTR retries. EAGAIN from the non-blocking master
    // means the queue is full, so poll for room. Any other error drops the rest of the answer.
    while (done < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (count > 0) {
            done += static_cast<std::size_t>(count);
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && errno != EAGAIN)
            return;
        pollfd entry{fd, POLLOUT, 0};
        if (::poll(&entry, 1, WriteStallMs) != 1)
            return;
    }
}

}  // namespace

std::string SerialJournalLine(const SerialJournalEntry& entry)
{
    std::string line = "seq=" + std::to_string(entry.sequence) + " kind=" + KindName(entry.kind);
    switch (entry.kind) {
    case SerialJournalKind::Frame:
        // The request is stored as received text and printed as the hex of its bytes, like the
        // answer.
        line += " dev=" + entry.device + " channel=" + std::to_string(entry.channel) + " req=" +
                ToHex(AsBytes(entry.request)) + " ans=" + ToHex(entry.answer) + " fault=" + entry.fault;
        break;
    case SerialJournalKind::Modem:
        line += " signal=" + entry.signal + " level=" + std::to_string(entry.level);
        break;
    case SerialJournalKind::Select:
        line += " channel=" + std::to_string(entry.channel) + " dev=" + entry.device;
        break;
    }
    return line;
}

// Devices are checked and stored first, then the box, then the pseudo-terminal. The thread starts
// last, so Run sees finished state.
SerialLine::SerialLine(std::string name, std::vector<SerialDeviceSetup> devices, std::optional<SerialBoxSetup> box)
    : name_(std::move(name))
{
    for (SerialDeviceSetup& device : devices) {
        if (!device.converter)
            throw std::invalid_argument("serial device " + device.key + " has no model");
        // Handle tests the box addresses before the device map, so a device at 0xFFFF, or at
        // 0xFFFE behind an RS-485 box, would never be reached.
        if (box && (device.address == SerialBroadcastAddress ||
                    (box->kind == SerialBoxKind::Rs485 && device.address == Rs485BoxAddress)))
            throw std::invalid_argument("line " + name_ + ": address " + HexAddress(device.address) +
                                        " belongs to its box");
        // The address is copied out because device is moved into the map on the next line; emplace
        // keeps the first device and reports a duplicate.
        const std::uint16_t address = device.address;
        if (!devices_.emplace(address, std::move(device)).second)
            throw std::invalid_argument("line " + name_ + ": two devices at address " + HexAddress(address));
    }
    if (box) {
        box_.emplace(box->kind, box->tunnel);
        channels_ = std::move(box->channels);
    }

    // posix_openpt, grantpt and unlockpt must all succeed, in this order, before the slave can be
    // opened.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
        throw std::runtime_error(SystemError("line " + name_ + ": no pseudo-terminal"));
    char path[128] = {};
    if (::ptsname_r(master_, path, sizeof path) != 0)
        throw std::runtime_error(SystemError("ptsname"));
    slavePath_ = path;
    // O_NOCTTY stops the slave from becoming the emulator's controlling terminal.
    slave_ = ::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0)
        throw std::runtime_error(SystemError("open " + slavePath_));
    // Raw until the transport sets the port up, so nothing is echoed in between.
    termios settings{};
    ::tcgetattr(slave_, &settings);
    ::cfmakeraw(&settings);
    ::tcsetattr(slave_, TCSANOW, &settings);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    // The destructor writes a byte here to wake Run out of poll. Non-blocking, so that write never
    // blocks.
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error(SystemError("pipe2"));
    wakeRead_ = wake[0];
    wakeWrite_ = wake[1];
    thread_ = std::thread([this] { Run(); });
}

SerialLine::~SerialLine()
{
    // The stop byte comes first, then the join. Descriptors are closed only after Run has
    // returned, because Run polls master_ and wakeRead_.
    if (thread_.joinable()) {
        const char stop = 1;
        (void)!::write(wakeWrite_, &stop, 1);
        thread_.join();
    }
    for (int fd : {wakeRead_, wakeWrite_, slave_, master_})
        if (fd >= 0)
            ::close(fd);
}

std::optional<SerialBoxKind> SerialLine::BoxKind() const
{
    return box_ ? std::optional(box_->Kind()) : std::nullopt;
}

// Line devices come in address order, then channel devices in channel order, then the line's name,
// but only for an RS-485 box. SetFault and SerialWaysIn find keys here.
std::vector<std::string> SerialLine::Keys() const
{
    std::vector<std::string> keys;
    for (const auto& [address, device] : devices_)
        keys.push_back(device.key);
    for (const auto& [channel, device] : channels_)
        keys.push_back(device.key);
    if (box_ && box_->Kind() == SerialBoxKind::Rs485)
        keys.push_back(name_);
    return keys;
}

// Get returns the bits unchanged. Set and Clear go through RTS before DTR, so a DTR rising edge in
// the same call clocks the RS-232 box with the new RTS level. Every signal in mask is journaled,
// even if its level does not change; e.g. Set with mask 6 gives two entries and returns 6.
int SerialLine::Modem(ModemRequest request, int mask)
{
    std::lock_guard lock(mutex_);
    if (request == ModemRequest::Get)
        return modem_;
    for (int signal : {ModemRts, ModemDtr}) {
        if ((mask & signal) == 0)
            continue;
        const bool was = (modem_ & signal) != 0;
        const bool now = request == ModemRequest::Set;
        modem_ = now ? modem_ | signal : modem_ & ~signal;
        SerialJournalEntry edge;
        edge.kind = SerialJournalKind::Modem;
        edge.signal = signal == ModemRts ? "rts" : "dtr";
        edge.level = now ? 1 : 0;
        AddEntry(edge);
        // Only a DTR rising edge clocks an RS-232 box. The channel it reports is journaled, with
        // device left as "-" if no device sits on that channel.
        if (signal == ModemDtr && !was && now && box_ && box_->Kind() == SerialBoxKind::Rs232) {
            SerialJournalEntry select;
            select.kind = SerialJournalKind::Select;
            select.channel = box_->Clock((modem_ & ModemRts) != 0);
            if (auto found = channels_.find(select.channel); found != channels_.end())
                select.device = found->second.key;
            AddEntry(select);
        }
    }
    return modem_;
}

SerialFaultPlan& SerialLine::Faults(const std::string& key)
{
    // operator[] creates an empty plan the first time a key is used; callers hold mutex_.
    return faults_[key];
}

void SerialLine::SetFault(const std::string& key, const SerialFault& fault, std::optional<unsigned> count,
                          std::optional<SerialAddressRange> range)
{
    // Keys reads only what the constructor set up, so it runs before the lock is taken.
    const std::vector<std::string> keys = Keys();
    if (std::find(keys.begin(), keys.end(), key) == keys.end())
        throw std::invalid_argument("line " + name_ + " has no device " + key);
    std::lock_guard lock(mutex_);
    Faults(key).Set(fault, count, range);
}

void SerialLine::ClearFaults(const std::string& key)
{
    std::lock_guard lock(mutex_);
    Faults(key).Clear();
}

std::vector<SerialJournalEntry> SerialLine::Journal() const
{
    std::lock_guard lock(mutex_);
    // Returns a copy, so the caller can iterate without holding the lock.
    return {journal_.begin(), journal_.end()};
}

void SerialLine::ClearJournal()
{
    std::lock_guard lock(mutex_);
    journal_.clear();
}

// Callers hold mutex_. The sequence keeps counting through ClearJournal and trimming.
void SerialLine::AddEntry(SerialJournalEntry entry)
{
    entry.sequence = nextSequence_++;
    journal_.push_back(std::move(entry));
    if (journal_.size() > MaxJournal)
        journal_.pop_front();
}

// Seeded with 1 per line, so the same faults produce the same bytes on every run. The bytes skip
// '!', '?', CR and '$', so they can never look like the start or end of a frame.
std::string SerialLine::RandomBytes(std::size_t count)
{
    std::string bytes;
    while (bytes.size() < count) {
        // A linear congruential step; only the top byte is used, because the low bits of such a
        // generator repeat quickly.
        randomState_ = randomState_ * 6364136223846793005ull + 1442695040888963407ull;
        const char c = static_cast<char>(randomState_ >> 56);
        if (c != '!' && c != '?' && c != '\r' && c != '$')
            bytes.push_back(c);
    }
    return bytes;
}

void SerialLine::Run()
{
    std::string pending;
    for (;;) {
        pollfd entries[2] = {{master_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        // With an infinite timeout, only traffic on the master or the wake pipe returns.
        if (::poll(entries, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Any event on the wake end, the stop byte or a hang-up, ends the thread.
        if (entries[1].revents != 0)
            return;
        if ((entries[0].revents & POLLIN) == 0) {
            // The slave stays open here, so a hang-up is passing; do not spin on it.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        char chunk[4096];
        const ssize_t count = ::read(master_, chunk, sizeof chunk);
        // A failed or empty read is left to the next poll.
        if (count <= 0)
            continue;
        pending.append(chunk, static_cast<std::size_t>(count));
        std::size_t end;
        // Every CR closes one request. Its answers are fully written, delays included, before the
        // next request is taken, so a Slow or Split answer holds up later frames too.
        while ((end = pending.find('\r')) != std::string::npos) {
            const std::string text = pending.substr(0, end);
            pending.erase(0, end + 1);
            // Handle releases mutex_ when it returns, so the sleeps and writes here do not block
            // control commands.
            for (const Write& write : Handle(text)) {
                if (write.delayMs > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(write.delayMs));
                WriteAll(master_, write.bytes);
            }
        }
        if (pending.size() > MaxPending)
            pending.erase(0, pending.size() - MaxPending);
    }
}

// Routing order: an unparsable frame, then the RS-485 box at 0xFFFE, then 0xFFFF to the box's
// current channel, then the device map. A frame matching none of these is journaled with device
// "-" and gets no answer.
std::vector<SerialLine::Write> SerialLine::Handle(const std::string& text)
{
    std::lock_guard lock(mutex_);
    SerialJournalEntry entry;
    entry.request = text;
    const std::optional<SerialRequest> request = ParseSerialRequest(text);
    std::vector<Write> writes;
    std::optional<SerialJournalEntry> select;
    if (!request) {
        entry.fault = "badrequest";  // a real device ignores a frame it cannot check
    } else if (box_ && box_->Kind() == SerialBoxKind::Rs485 && request->address == Rs485BoxAddress) {
        std::optional<unsigned> selected;
        writes = BoxAnswer(request->body, entry, selected);
        if (selected) {
            select.emplace();
            select->kind = SerialJournalKind::Select;
            select->channel = *selected;
            if (auto found = channels_.find(*selected); found != channels_.end())
                select->device = found->second.key;
        }
    } else if (box_ && request->address == SerialBroadcastAddress) {
        // The channel is journaled even when no device sits on it and nothing answers.
        entry.channel = box_->Channel();
        if (auto found = channels_.find(entry.channel); found != channels_.end())
            writes = Answer(found->second, request->address, request->body, entry);
    } else if (auto found = devices_.find(request->address); found != devices_.end()) {
        writes = Answer(found->second, request->address, request->body, entry);
    }
    // The frame entry is added before its selection entry, so the journal shows the request and
    // then its effect.
    entry.kind = SerialJournalKind::Frame;
    AddEntry(entry);
    if (select)
        AddEntry(*select);
    return writes;
}

std::vector<SerialLine::Write> SerialLine::Answer(const SerialDeviceSetup& device, std::uint16_t address,
                                                  const std::string& body, SerialJournalEntry& entry)
{
    // The first two characters of the body are echoed as the command in the answer.
    const std::string command = body.substr(0, 2);
    const std::optional<SerialMemoryRequest> memory = ParseSerialMemoryRequest(body);
    // The memory address lets an address-ranged fault match; any other request passes nullopt.
    const SerialFault fault = Faults(device.key).Take(memory ? std::optional(memory->address) : std::nullopt);
    entry.device = device.key;
    entry.fault = SerialFaultText(fault);
    // A device that does not answer, or refuses, does not carry the request out either.
    const bool carryOut = fault.mode != SerialFaultMode::Silent && fault.mode != SerialFaultMode::Refuse &&
                          fault.mode != SerialFaultMode::Garbage;
    char start = '!';
    std::string payload;
    // Any std::invalid_argument thrown below, such as one for an unknown area, becomes a '?'
    // answer.
    try {
        if (memory) {
            const AreaCode area = ParseArea(std::string(1, memory->area));
            // A read is carried out under every fault, since it changes nothing; only a write
            // depends on carryOut.
            if (!memory->write)
                payload = ToHex(device.converter->ReadMemory(area, memory->address, memory->count));
            else if (carryOut)
                device.converter->WriteMemory(area, memory->address, memory->data);
        } else if (body == "IR") {
            const Bytes id = device.converter->IdBytes();
            payload.assign(id.begin(), id.end());
        } else if (body != "DW") {
            start = '?';
        }
    } catch (const std::invalid_argument&) {
        start = '?';
    }
    // Refuse replaces the start after the work has been decided, and every refusal goes out with
    // no payload.
    if (fault.mode == SerialFaultMode::Refuse)
        start = '?';
    if (start == '?')
        payload.clear();
    // Short drops the last two hex digits, e.g. "0A0B" becomes "0A"; a one-character payload
    // becomes empty. Long adds a "00" byte.
    if (fault.mode == SerialFaultMode::Short && !payload.empty())
        payload.resize(payload.size() >= 2 ? payload.size() - 2 : 0);
    if (fault.mode == SerialFaultMode::Long)
        payload += "00";
    return Shape(SerialAnswer(start, address, command, payload), fault, entry);
}

// The box accepts only a one-byte write to R at address 0, turned into a channel by Rs485Channel;
// anything else, or a byte with no channel, is refused. Silent and Garbage answer as they do but
// select nothing. The answer has an empty payload.
std::vector<SerialLine::Write> SerialLine::BoxAnswer(const std::string& body, SerialJournalEntry& entry,
                                                     std::optional<unsigned>& selected)
{
    const std::optional<SerialMemoryRequest> memory = ParseSerialMemoryRequest(body);
    const SerialFault fault = Faults(name_).Take(memory ? std::optional(memory->address) : std::nullopt);
    entry.device = name_;
    entry.fault = SerialFaultText(fault);
    std::optional<unsigned> channel;
    if (memory && memory->write && memory->area == 'R' && memory->address == 0 && memory->data.size() == 1)
        channel = SerialBox::Rs485Channel(memory->data[0]);
    const bool refuse = !channel || fault.mode == SerialFaultMode::Refuse;
    if (!refuse && fault.mode != SerialFaultMode::Silent && fault.mode != SerialFaultMode::Garbage) {
        box_->Select(*channel);
        selected = channel;
    }
    return Shape(SerialAnswer(refuse ? '?' : '!', Rs485BoxAddress, body.substr(0, 2), ""), fault, entry);
}

std::vector<SerialLine::Write> SerialLine::Shape(std::string frame, const SerialFault& fault,
                                                 SerialJournalEntry& entry)
{
    // Computed before any change to frame: the last three characters are the two checksum digits
    // and the CR.
    const std::size_t checksum = frame.size() - 3;  // the two digits before the CR
    std::vector<Write> writes;
    switch (fault.mode) {
    case SerialFaultMode::Silent:
        return {};
    case SerialFaultMode::Garbage:
        frame = RandomBytes(GarbageSize) + "\r";
        break;
    case SerialFaultMode::BadChecksum: {
        // Reads the digits and adds one modulo 256, so "3A" becomes "3B" and "FF" becomes "00".
        const unsigned sum = static_cast<unsigned>(std::strtoul(frame.substr(checksum, 2).c_str(), nullptr, 16));
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", (sum + 1) & 0xFF);
        frame.replace(checksum, 2, digits);
        break;
    }
    case SerialFaultMode::LowerChecksum:
        // Only the letters change, so a checksum with no letter, such as "42", goes out unchanged.
        for (std::size_t i = checksum; i < checksum + 2; ++i)
            if (frame[i] >= 'A' && frame[i] <= 'F')
                frame[i] = static_cast<char>(frame[i] - 'A' + 'a');
        break;
    case SerialFaultMode::Noise:
        frame = RandomBytes(fault.argument.value_or(DefaultNoise)) + frame;
        break;
    case SerialFaultMode::LeadingCR:
        frame = "\r" + frame;
        break;
    default:
        break;
    }
    // The journal records the bytes as altered. Silent has already returned, so its entry keeps an
    // empty answer.
    entry.answer.assign(frame.begin(), frame.end());
    if (fault.mode == SerialFaultMode::Split) {
        // The piece is at least 1, so an argument of 0 cannot loop forever. Only the first piece
        // goes without a pause; a 15-byte frame in pieces of 4 is written as 4, 4, 4 and 3.
        const std::size_t piece = std::max(1u, fault.argument.value_or(DefaultSplitPiece));
        for (std::size_t at = 0; at < frame.size(); at += piece)
            writes.push_back({at == 0 ? 0u : SplitPauseMs, frame.substr(at, piece)});
        return writes;
    }
    // Only Slow delays its single write.
    const unsigned delay = fault.mode == SerialFaultMode::Slow ? fault.argument.value_or(DefaultSlowMs) : 0;
    return {{delay, frame}};
}

}  // namespace rd6emu
