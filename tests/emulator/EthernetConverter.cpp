// The Ethernet side of EmulatedConverter: requests of the UDP and TCP ways in, and the TCP
// connection behaviour a test switches on.
#include "EthernetConverter.h"

#include "ConfigurationImage.h"
#include "EmulatedConverter.h"
#include "EthernetPacket.h"

#include <algorithm>
#include <chrono>

namespace rd6emu {

namespace {

// The default values used when a fault carries no argument: the slow delay in ms, the refusal
// status, the trailing byte count and the split piece size.
constexpr unsigned DefaultSlowMs = 100;
constexpr std::uint8_t DefaultRefusal = 2;
constexpr unsigned DefaultTrailing = 16;
constexpr unsigned DefaultPieceSize = 5;
// Cap on the identification bytes copied into an identify answer.
constexpr std::size_t MaxEthernetAnswer = 1024;

// Wall-clock milliseconds since the epoch, the unit of the journal's time field.
std::uint64_t NowMs()
{
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

// The memory read or write of an Ethernet request; nullopt for commands and bad requests.
std::optional<MemoryAccess> EthernetMemoryAccess(const std::optional<EthernetRequest>& request)
{
    // Maps a read or write to the memory access handed to TakeForAnswer. Commands and requests
    // that failed to parse give nullopt.
    if (!request || request->kind == EthernetRequestKind::Command)
        return std::nullopt;
    const RequestKind kind = request->kind == EthernetRequestKind::Read ? RequestKind::Read : RequestKind::Write;
    return MemoryAccess{kind, EthernetAreaOfWord(request->word), request->address, request->count};
}

}  // namespace

// Keeps the first four bytes and inverts every byte after them. For example, {1,0,0,0,0x0F}
// becomes {1,0,0,0,0xF0}. An answer of four bytes or fewer gets 0xA5 appended, so the result
// always differs from the genuine answer.
Bytes ForgedAnswer(const Bytes& genuine)
{
    Bytes forged = genuine;
    for (std::size_t i = 4; i < forged.size(); ++i)
        forged[i] = static_cast<std::uint8_t>(~forged[i]);
    if (forged.size() <= 4)
        forged.push_back(0xA5);
    return forged;
}

// Under mutex_, takes the fault before carrying out the request and records exactly one journal
// entry. Busy and refuse skip every side effect: reads answer zeros, writes leave memory untouched
// and commands are not run. The fault then reshapes the answer bytes or the delivery.
EthernetDelivery EmulatedConverter::HandleEthernetRequest(const std::string& source, int connection,
                                                          std::span<const std::uint8_t> request)
{
    std::lock_guard lock(mutex_);
    JournalEntry entry;
    entry.device = techNumber_;
    entry.connection = connection;
    entry.fetchConnection = connection;
    entry.source = source;
    entry.timeMs = NowMs();
    entry.request.assign(request.begin(), request.end());
    std::optional<EthernetRequest> parsed = ParseEthernetRequest(request);
    const Fault fault = faults_.TakeForAnswer(EthernetMemoryAccess(parsed));
    // Only busy and refuse stop the request from being carried out; every other fault still acts
    // on memory and commands.
    const bool carryOut = fault.mode != FaultMode::Busy && fault.mode != FaultMode::Refuse;

    Bytes answer;
    if (!parsed) {
        entry.kind = RequestKind::Bad;
        answer = EthernetMemoryAnswer(StatusBadRequest, {});
    } else {
        entry.code = static_cast<std::uint8_t>(parsed->word);
        entry.address = parsed->address;
        entry.count = parsed->count;
        entry.data = parsed->data;
        switch (parsed->kind) {
        case EthernetRequestKind::Read: {
            entry.kind = RequestKind::Read;
            // When not carried out, a read still answers count zero bytes, so the length matches
            // the request. A nullopt from ReadClientBytes becomes a bad-request answer.
            const std::optional<Bytes> data =
                carryOut ? ReadClientBytes(EthernetAreaOfWord(parsed->word), parsed->address, parsed->count)
                         : Bytes(parsed->count, 0);
            answer = data ? EthernetMemoryAnswer(StatusDone, *data) : EthernetMemoryAnswer(StatusBadRequest, {});
            break;
        }
        case EthernetRequestKind::Write:
            entry.kind = RequestKind::Write;
            if (carryOut)
                WriteClientBytes(memory_, EthernetAreaOfWord(parsed->word), parsed->address, parsed->data);
            // A write answers done whether or not it was carried out.
            answer = EthernetMemoryAnswer(StatusDone, {});
            break;
        case EthernetRequestKind::Command: {
            entry.kind = RequestKind::Command;
            std::uint8_t status = StatusBadRequest;
            Bytes data;
            // Identify is served from idBytes_ under any fault, cut to at most MaxEthernetAnswer
            // bytes.
            if (parsed->word == IdentifyCommand) {
                status = StatusDone;
                data.assign(idBytes_.begin(), idBytes_.begin() + std::min(idBytes_.size(), MaxEthernetAnswer));
            } else if (parsed->word <= 0xFF && commands_.contains(entry.code) && carryOut) {
                CommandCall call{entry.code, parsed->address, parsed->data, memory_};
                if (std::optional<CommandResult> result = commands_.at(entry.code)(call)) {
                    status = result->status;
                    data = std::move(result->answer);
                }
            }
            // A command that was not carried out answers done here; the busy or refuse case below
            // then overwrites byte 0.
            answer = EthernetCommandAnswer(carryOut ? status : StatusDone, data);
            break;
        }
        }
    }

    EthernetDelivery delivery;
    switch (fault.mode) {
    case FaultMode::Silent: delivery.silent = true; break;
    case FaultMode::Unplug:
    case FaultMode::Drop:
        delivery.drop = true;
        // Unplug always asks for a reset; drop asks for one only with a non-zero argument.
        delivery.reset = fault.mode == FaultMode::Unplug || fault.argument.value_or(0) != 0;
        break;
    case FaultMode::Garbage:
        // Pads the answer to at least a header and fills it with random bytes. Byte 0 becomes a
        // status in 1..StatusBusy-1, because the remainder lies in 0..StatusBusy-2.
        answer.resize(std::max<std::size_t>(answer.size(), EthernetHeaderSize));
        for (auto& b : answer)
            b = static_cast<std::uint8_t>(random_());
        answer[0] = static_cast<std::uint8_t>(1 + random_() % (StatusBusy - 1));
        break;
    case FaultMode::Busy: answer[0] = StatusBusy; break;
    case FaultMode::Refuse: answer[0] = static_cast<std::uint8_t>(fault.argument.value_or(DefaultRefusal)); break;
    case FaultMode::Length:
        // Only command answers are altered. The default claims one byte more than the payload
        // (three payload bytes become length 4), written low byte first into bytes 4 and 5.
        if (answer.size() >= EthernetHeaderSize && parsed && parsed->kind == EthernetRequestKind::Command) {
            const unsigned length = fault.argument.value_or(static_cast<unsigned>(answer.size() - EthernetHeaderSize + 1));
            answer[4] = static_cast<std::uint8_t>(length);
            answer[5] = static_cast<std::uint8_t>(length >> 8);
        }
        break;
    case FaultMode::Short:
        // By default drops the last byte, so a 10-byte answer becomes 9. An argument larger than
        // the answer leaves it whole.
        answer.resize(std::min<std::size_t>(fault.argument.value_or(answer.empty() ? 0 : static_cast<unsigned>(answer.size() - 1)),
                                            answer.size()));
        break;
    case FaultMode::Slow: delivery.delayMs = fault.argument.value_or(DefaultSlowMs); break;
    case FaultMode::Twice: delivery.copies = 2; break;
    case FaultMode::OtherPort: delivery.sender = EthernetSender::OtherPort; break;
    case FaultMode::OtherAddress: delivery.sender = EthernetSender::OtherAddress; break;
    case FaultMode::Impostor: delivery.impostorFirst = true; break;
    case FaultMode::Trailing: answer.resize(answer.size() + fault.argument.value_or(DefaultTrailing), 0x55); break;
    // A piece size of 0 is raised to 1.
    case FaultMode::Split: delivery.pieceSize = std::max(1u, fault.argument.value_or(DefaultPieceSize)); break;
    default: break;
    }
    // Silent and drop leave bytes empty, so the journal records exactly what was delivered.
    if (!delivery.silent && !delivery.drop)
        delivery.bytes = std::move(answer);
    entry.answer = delivery.bytes;
    entry.fault = FaultText(fault);
    journal_.Add(std::move(entry));
    return delivery;
}

// Records a connection as a Connect entry with fault "good" and no request or answer bytes.
void EmulatedConverter::JournalConnection(const std::string& source, int connection)
{
    std::lock_guard lock(mutex_);
    JournalEntry entry;
    entry.device = techNumber_;
    entry.connection = connection;
    entry.kind = RequestKind::Connect;
    entry.source = source;
    entry.timeMs = NowMs();
    entry.fault = "good";
    journal_.Add(std::move(entry));
}

}  // namespace rd6emu
