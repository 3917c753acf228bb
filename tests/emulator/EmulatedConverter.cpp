/*
 * AcceptRequest takes the answer fault for each request report, splits and executes the request
 * under mutex_, and journals it. It then keeps the result as the single pending answer.
 * ProduceAnswer turns that pending content into bytes once, applying the fault, and repeats the
 * same delivery to later fetches. Execution tries the command table first; a code not in the
 * table, or a handler that declines, falls through to a memory read or write of the area the code
 * selects. Busy and Refuse faults keep the request from being carried out, though it is still
 * journalled and answered.
 */
#include "EmulatedConverter.h"

#include "ConfigurationImage.h"
#include "Cp1251Codec.h"

#include <algorithm>

namespace rd6emu {

namespace {

// Identification text is cut to this length whatever the checksum mode, leaving room for status, A
// and checksum.
constexpr std::size_t MaxCommandAnswer = CommandAnswerLength - 3;  // status, A, checksum
constexpr std::uint8_t LineUnchanged = 0;
constexpr std::uint8_t LineOpen = 1;
constexpr std::uint8_t LineClose = 2;
// These defaults apply when a fault gives no argument: the delay of a Slow fault and the status of
// a Refuse fault.
constexpr unsigned DefaultSlowMs = 100;
constexpr std::uint8_t DefaultRefusal = 2;

bool PreventsExecution(FaultMode mode)
{
    // These two modes answer with their own status, so the request must neither change memory nor
    // run a handler.
    return mode == FaultMode::Busy || mode == FaultMode::Refuse;
}

// A bare 7-byte request reads; one that carries its count of data bytes writes.
std::optional<MemoryAccess> MemoryAccessOf(const RequestFields& fields, std::size_t reportSize)
{
    if (reportSize == RequestOverhead)
        return MemoryAccess{RequestKind::Read, AreaOfReadCode(fields.code), fields.address, fields.count};
    // A count of 0, or data whose length differs from the count field (count 4 with 3 data bytes),
    // is no memory access.
    if (fields.count > 0 && fields.data.size() == fields.count)
        return MemoryAccess{RequestKind::Write, AreaOfWriteCode(fields.code), fields.address, fields.count};
    return std::nullopt;
}

}  // namespace

// The generator is seeded from the tech number's hash, so Garbage answers follow the same sequence
// for the same tech number. EncodeCp1251 may throw here, before the object exists.
EmulatedConverter::EmulatedConverter(std::string techNumber, std::uint16_t productId, const std::string& idText)
    : techNumber_(std::move(techNumber)),
      productId_(productId),
      idText_(idText),
      idBytes_(EncodeCp1251(idText)),
      random_(static_cast<std::mt19937::result_type>(std::hash<std::string>{}(techNumber_)))
{
    // Only the configuration area is filled from the image for this tech number; all other memory
    // reads 0.
    memory_.Write(ConfigurationArea, 0, ConfigurationImageFor(techNumber_));
    commands_[IdentifyCommand] = [this](const CommandCall&) -> std::optional<CommandResult> {
        // Called with mutex_ held.
        Bytes answer(idBytes_.begin(), idBytes_.begin() + std::min(idBytes_.size(), MaxCommandAnswer));
        return CommandResult{StatusDone, std::move(answer)};
    };
    // DW answers done with no data, whatever it carries.
    commands_[DWCommand] = [](const CommandCall&) -> std::optional<CommandResult> { return CommandResult{}; };
    // With data it is a write of area 'y', which shares the code.
    commands_[ScreenRestartCommand] = [this](const CommandCall& call) -> std::optional<CommandResult> {
        // With data, the request is declined and becomes the write of area 'y'.
        if (!call.data.empty())
            return std::nullopt;
        screen_.Restart();  // mutex_ held
        return CommandResult{};
    };
}

// The handlers run with mutex_ held and touch only the lines, which lock themselves. A data
// command carries address field 0 and a fetch no data; anything else is taken as the memory
// access of area P or D that shares the code.
void EmulatedConverter::EnableTunnelCommands()
{
    std::lock_guard lock(mutex_);
    commands_[TunnelLineCommand] = [this](const CommandCall& call) -> std::optional<CommandResult> {
        // Every line byte is checked before any line changes, so one bad value leaves all lines as
        // they were.
        if (call.data.size() != LineCount)
            return CommandResult{StatusBadRequest, {}};
        for (std::uint8_t state : call.data)
            if (state != LineUnchanged && state != LineOpen && state != LineClose)
                return CommandResult{StatusBadRequest, {}};
        std::uint8_t status = StatusDone;
        for (std::size_t line = 0; line < LineCount; ++line) {
            // A line that fails to open sets StatusLineClosed, but the remaining lines are still
            // opened or closed.
            if (call.data[line] == LineOpen && !lines_[line].Open())
                status = StatusLineClosed;
            else if (call.data[line] == LineClose)
                lines_[line].Close();
        }
        return CommandResult{status, {}};
    };
    // Builds one send handler and one fetch handler for each line. Each handler captures the line
    // index by value.
    for (const int line : {Rs232Line, Rs485Line}) {
        const std::uint8_t send = line == Rs232Line ? TunnelSendRs232 : TunnelSendRs485;
        const std::uint8_t fetch = line == Rs232Line ? TunnelFetchRs232 : TunnelFetchRs485;
        commands_[send] = [this, line](const CommandCall& call) -> std::optional<CommandResult> {
            ConverterLine& target = lines_[static_cast<std::size_t>(line)];
            // A non-zero address field makes this the area P or D write that shares the code.
            if (call.addressField != 0)
                return std::nullopt;
            if (call.data.empty() || call.data.size() > TunnelMaxSend)
                return CommandResult{StatusBadRequest, {}};
            if (!target.IsOpen())
                return CommandResult{StatusLineClosed, {}};
            if (target.StopsReading())
                return CommandResult{StatusBusy, {}};
            target.FromHost(target.UsbSession(), call.data);
            return CommandResult{StatusDone, {}};
        };
        commands_[fetch] = [this, line](const CommandCall& call) -> std::optional<CommandResult> {
            ConverterLine& target = lines_[static_cast<std::size_t>(line)];
            if (call.addressField != 0 || !call.data.empty())
                return std::nullopt;
            if (!target.IsOpen())
                return CommandResult{StatusLineClosed, {}};
            // Takes at most MaxTunnelFetch bytes, so the answer fits the report in either checksum
            // mode.
            return CommandResult{StatusDone, target.ToHost(target.UsbSession(), MaxTunnelFetch())};
        };
    }
}

std::size_t EmulatedConverter::MaxTunnelFetch() const
{
    // The answer and its checksum (in checksum mode) fit the 128-byte report.
    return CommandAnswerLength - (ChecksumMode() ? 3 : 2);
}

ConverterLine& EmulatedConverter::Line(int index)
{
    return lines_.at(static_cast<std::size_t>(index));
}

void EmulatedConverter::SetIdText(const std::string& utf8)
{
    // Encoding happens before locking, so a throw leaves the text and its bytes unchanged and
    // still matching.
    Bytes bytes = EncodeCp1251(utf8);
    std::lock_guard lock(mutex_);
    idText_ = utf8;
    idBytes_ = std::move(bytes);
}

std::string EmulatedConverter::IdText() const
{
    std::lock_guard lock(mutex_);
    return idText_;
}

Bytes EmulatedConverter::IdBytes() const
{
    std::lock_guard lock(mutex_);
    return idBytes_;
}

void EmulatedConverter::WriteMemory(AreaCode area, std::uint32_t address, std::span<const std::uint8_t> bytes)
{
    std::lock_guard lock(mutex_);
    memory_.Write(area, address, bytes);
}

Bytes EmulatedConverter::ReadMemory(AreaCode area, std::uint32_t address, std::size_t count) const
{
    std::lock_guard lock(mutex_);
    return memory_.Read(area, address, count);
}

void EmulatedConverter::LoadScreen(Bytes frame)
{
    std::lock_guard lock(mutex_);
    screen_.Load(std::move(frame));
}

// Runs with mutex_ held, from RunMemoryRequest. For the screen frame area the address is not used,
// and a nullopt from screen_ becomes status 1.
std::optional<Bytes> EmulatedConverter::ReadClientBytes(AreaCode area, std::uint32_t address, std::size_t count)
{
    if (area == ScreenFrameArea)
        return screen_.Next(count);
    return memory_.Read(area, address, count);
}

void EmulatedConverter::RegisterCommand(std::uint8_t code, CommandHandler handler)
{
    std::lock_guard lock(mutex_);
    // An empty handler erases the code, so requests with that code go to memory again.
    if (handler)
        commands_[code] = std::move(handler);
    else
        commands_.erase(code);
}

void EmulatedConverter::SetFault(const Fault& fault, std::optional<unsigned> count,
                                 std::optional<FaultTrigger> trigger)
{
    std::lock_guard lock(mutex_);
    faults_.SetStanding(fault, count, trigger);
}

void EmulatedConverter::ScriptFaults(const std::vector<Fault>& faults)
{
    std::lock_guard lock(mutex_);
    faults_.AppendScript(faults);
}

void EmulatedConverter::RefuseClaims(std::optional<unsigned> count)
{
    std::lock_guard lock(mutex_);
    faults_.RefuseClaims(count);
}

void EmulatedConverter::ClearFaults()
{
    std::lock_guard lock(mutex_);
    faults_.Clear();
    // Also resets the TCP connection behaviour; the idle drop counter is left as it is.
    closeAfter_ = 0;
    refuseConnections_ = false;
}

bool EmulatedConverter::TakeClaimRefusal()
{
    std::lock_guard lock(mutex_);
    return faults_.TakeClaimRefusal();
}

std::vector<JournalEntry> EmulatedConverter::Journal() const
{
    std::lock_guard lock(mutex_);
    return journal_.Entries();
}

void EmulatedConverter::ClearJournal()
{
    std::lock_guard lock(mutex_);
    journal_.Clear();
}

void EmulatedConverter::AcceptRequest(int connection, std::span<const std::uint8_t> report)
{
    std::lock_guard lock(mutex_);
    Pending pending;
    // The fault is taken before execution because its mode decides whether the request is carried
    // out. FaultPlan is given the memory access the request makes.
    pending.fault = faults_.TakeForAnswer(UsbMemoryAccess(report));
    JournalEntry entry;
    entry.device = techNumber_;
    entry.connection = connection;
    entry.request.assign(report.begin(), report.end());
    // The request is journalled even when a fault keeps it from being carried out.
    pending.content = Execute(report, !PreventsExecution(pending.fault.mode), entry);
    pending.journalSequence = journal_.Add(std::move(entry));
    // Replaces any earlier pending answer, so only the last request's answer can be fetched.
    pending_ = std::move(pending);
}

// A request with a bad checksum or a layout that fits no kind is answered with status 1.
AnswerContent EmulatedConverter::Execute(std::span<const std::uint8_t> report, bool carryOut, JournalEntry& entry)
{
    const AnswerContent refused{ReportLayout::Write, StatusBadRequest, 0, {}};
    std::optional<RequestFields> fields = SplitRequest(report);
    if (!fields)
        return refused;
    // The fields are recorded before the checksum test, so a request with a bad checksum is still
    // journalled with its code, address, count and data.
    entry.code = fields->code;
    entry.address = fields->address;
    entry.count = fields->count;
    entry.data = fields->data;
    if (!fields->checksumOk)
        return refused;

    // A handler is tried only when the data length matches the count. Otherwise, or when the
    // handler declines, the request is treated as memory.
    if (commands_.contains(fields->code) && fields->data.size() == fields->count) {
        if (!carryOut) {
            entry.kind = RequestKind::Command;
            // This plain done answer is what Deliver then overrides with the Busy or Refuse status
            // and a zero length.
            return AnswerContent{ReportLayout::Command, StatusDone, 0, {}};
        }
        if (std::optional<AnswerContent> answer = RunCommand(*fields, entry))
            return *answer;
    }
    return RunMemoryRequest(*fields, report.size(), carryOut, entry);
}

std::optional<MemoryAccess> EmulatedConverter::UsbMemoryAccess(std::span<const std::uint8_t> report) const
{
    std::optional<RequestFields> fields = SplitRequest(report);
    // Takes a command code with matching data as no memory access, even when its handler would
    // later decline and Execute would go to memory.
    if (!fields || !fields->checksumOk ||
        (commands_.contains(fields->code) && fields->data.size() == fields->count))
        return std::nullopt;
    return MemoryAccessOf(*fields, report.size());
}

std::optional<AnswerContent> EmulatedConverter::RunCommand(const RequestFields& fields, JournalEntry& entry)
{
    // The call refers to fields.data and memory_, so handlers may use them only during the call.
    CommandCall call{fields.code, fields.address, fields.data, memory_};
    std::optional<CommandResult> result = commands_.at(fields.code)(call);
    if (!result)
        return std::nullopt;
    entry.kind = RequestKind::Command;
    // The length byte is capped at MaxTunnelFetch; the answer bytes are passed on as the handler
    // gave them.
    std::size_t length = std::min(result->answer.size(), MaxTunnelFetch());
    return AnswerContent{ReportLayout::Command, result->status, static_cast<std::uint8_t>(length), result->answer};
}

AnswerContent EmulatedConverter::RunMemoryRequest(const RequestFields& fields, std::size_t reportSize,
                                                  bool carryOut, JournalEntry& entry)
{
    const std::optional<MemoryAccess> access = MemoryAccessOf(fields, reportSize);
    if (access && access->kind == RequestKind::Read) {
        entry.kind = RequestKind::Read;
        entry.data.clear();
        if (!carryOut)
            return AnswerContent{ReportLayout::Read, StatusDone, fields.count, Bytes(fields.count, 0)};
        std::optional<Bytes> data = ReadClientBytes(access->area, fields.address, fields.count);
        if (!data)
            return AnswerContent{ReportLayout::Read, StatusBadRequest, 0, {}};
        return AnswerContent{ReportLayout::Read, StatusDone, fields.count, std::move(*data)};
    }
    if (access) {
        entry.kind = RequestKind::Write;
        // A write is applied only when carried out, but it is answered done with its count either
        // way.
        if (carryOut)
            WriteClientBytes(memory_, access->area, fields.address, fields.data);
        return AnswerContent{ReportLayout::Write, StatusDone, fields.count, {}};
    }
    // A report that is neither a read nor a write is journalled as Bad and refused.
    entry.kind = RequestKind::Bad;
    return AnswerContent{ReportLayout::Write, StatusBadRequest, 0, {}};
}

AnswerDelivery EmulatedConverter::ProduceAnswer(int connection, std::size_t asked)
{
    std::lock_guard lock(mutex_);
    if (!pending_)
        return AnswerDelivery{Bytes(asked, 0)};
    if (pending_->delivered)
        return *pending_->delivered;

    AnswerDelivery delivery = Deliver(*pending_, asked);
    pending_->delivered = delivery;
    // Find may return null, for example after ClearJournal, and the answer then goes unjournalled.
    if (JournalEntry* entry = journal_.Find(pending_->journalSequence)) {
        entry->fetchConnection = connection;
        entry->asked = asked;
        entry->answer = delivery.bytes;
        entry->fault = FaultText(pending_->fault);
    }
    return delivery;
}

AnswerDelivery EmulatedConverter::Deliver(const Pending& pending, std::size_t asked)
{
    const Fault& fault = pending.fault;
    AnswerContent content = pending.content;
    AnswerDelivery delivery;
    switch (fault.mode) {
    case FaultMode::Silent:
        delivery.silent = true;
        return delivery;
    case FaultMode::Unplug:
        delivery.unplug = true;
        return delivery;
    case FaultMode::Garbage: {
        delivery.bytes.resize(asked);
        for (auto& b : delivery.bytes)
            b = static_cast<std::uint8_t>(random_());
        // The first byte is forced into 1..StatusBusy-1: 1 + r % 0xFD gives 1..0xFD, never done or
        // busy.
        if (!delivery.bytes.empty())
            delivery.bytes[0] = static_cast<std::uint8_t>(1 + random_() % (StatusBusy - 1));
        return delivery;
    }
    case FaultMode::Busy:
        content.status = StatusBusy;
        content.lengthByte = 0;
        break;
    case FaultMode::Refuse:
        // The argument is truncated to a byte, so 258 sends status 2.
        content.status = static_cast<std::uint8_t>(fault.argument.value_or(DefaultRefusal));
        content.lengthByte = 0;
        break;
    case FaultMode::Length:
        // Without an argument, a 4-byte read answer claims 5 bytes, and a command answer claims
        // CommandAnswerLength - 2.
        content.lengthByte = static_cast<std::uint8_t>(
            fault.argument.value_or(content.layout == ReportLayout::Command ? CommandAnswerLength - 2
                                                                             : content.lengthByte + 1u));
        break;
    case FaultMode::Slow:
        delivery.delayMs = fault.argument.value_or(DefaultSlowMs);
        break;
    default:
        break;
    }

    BuiltAnswer built = BuildAnswer(content, ChecksumMode());
    // The checksum byte is bumped only when the answer has one, and it wraps from 0xFF to 0.
    if (fault.mode == FaultMode::BadChecksum && built.checksumIndex)
        ++built.bytes[*built.checksumIndex];
    delivery.bytes = std::move(built.bytes);
    // The built answer is padded with zeros, or cut, to exactly the length asked.
    delivery.bytes.resize(asked, 0);
    if (fault.mode == FaultMode::Short)
        delivery.bytes.resize(std::min<std::size_t>(fault.argument.value_or(asked > 0 ? asked - 1 : 0), asked));
    return delivery;
}

}  // namespace rd6emu
