#pragma once
// One emulated converter: memory areas, identification text, a command table, a journal and the
// faults a test switches on. Every way in (USB now) hands it request reports and fetches answers.
// Thread-safe: the USB side calls it on umockdev's worker thread, control commands on another.

#include "ConverterArea.h"
#include "ConverterJournal.h"
#include "ConverterMemory.h"
#include "EmulatorBytes.h"
#include "FaultPlan.h"
#include "RequestReport.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace rd6emu {

constexpr std::uint8_t StatusDone = 0x00;
constexpr std::uint8_t StatusBadRequest = 0x01;
constexpr std::uint8_t StatusBusy = 0xFE;
constexpr std::uint8_t IdentifyCommand = 0x8F;
constexpr std::uint16_t FirstChecksumProductId = 0x1000;

struct CommandCall {
    std::uint8_t code = 0;
    std::uint32_t addressField = 0;
    const Bytes& data;
    ConverterMemory& memory;
};

struct CommandResult {
    std::uint8_t status = StatusDone;
    Bytes answer;
};

// Runs under the converter's lock: use the call's memory, never the converter's own methods.
// Returning nullopt declines; the request is then taken as a memory read or write.
using CommandHandler = std::function<std::optional<CommandResult>(const CommandCall&)>;

// What the way in should deliver for one fetch.
struct AnswerDelivery {
    Bytes bytes;              // at most the length asked for
    bool silent = false;      // deliver nothing, ever
    unsigned delayMs = 0;     // deliver after this long
    bool unplug = false;      // the device goes away instead of answering
};

class EmulatedConverter {
public:
    // idText is UTF-8 and goes on the wire in code page 1251. Throws std::invalid_argument.
    EmulatedConverter(std::string techNumber, std::uint16_t productId, const std::string& idText);

    const std::string& TechNumber() const { return techNumber_; }
    std::uint16_t ProductId() const { return productId_; }
    bool ChecksumMode() const { return productId_ >= FirstChecksumProductId; }

    void SetIdText(const std::string& utf8);  // throws std::invalid_argument, nothing changed
    std::string IdText() const;
    Bytes IdBytes() const;

    void WriteMemory(AreaCode area, std::uint32_t address, std::span<const std::uint8_t> bytes);
    Bytes ReadMemory(AreaCode area, std::uint32_t address, std::size_t count) const;

    // Replaces the handler of that code; an empty handler removes it.
    void RegisterCommand(std::uint8_t code, CommandHandler handler);

    void SetFault(const Fault& fault, std::optional<unsigned> count);
    void ScriptFaults(const std::vector<Fault>& faults);
    void RefuseClaims(std::optional<unsigned> count);
    void ClearFaults();
    // True when this claim is to be refused (consumes one refusal).
    bool TakeClaimRefusal();

    // One request report from a client descriptor. Takes the answer fault for this exchange.
    void AcceptRequest(int connection, std::span<const std::uint8_t> report);
    // The answer to the last request, for a fetch of `asked` bytes.
    AnswerDelivery ProduceAnswer(int connection, std::size_t asked);

    std::vector<JournalEntry> Journal() const;
    void ClearJournal();

private:
    struct Pending {
        std::uint64_t journalSequence = 0;
        AnswerContent content;
        Fault fault;
        std::optional<AnswerDelivery> delivered;  // set by the first fetch; later fetches repeat it
    };

    AnswerContent Execute(std::span<const std::uint8_t> report, bool carryOut, JournalEntry& entry);
    std::optional<AnswerContent> RunCommand(const RequestFields& fields, JournalEntry& entry);
    AnswerContent RunMemoryRequest(const RequestFields& fields, std::size_t reportSize, bool carryOut,
                                   JournalEntry& entry);
    AnswerDelivery Deliver(const Pending& pending, std::size_t asked);

    const std::string techNumber_;
    const std::uint16_t productId_;

    mutable std::mutex mutex_;
    std::string idText_;
    Bytes idBytes_;
    ConverterMemory memory_;
    std::map<std::uint8_t, CommandHandler> commands_;
    FaultPlan faults_;
    ConverterJournal journal_;
    std::optional<Pending> pending_;
    std::mt19937 random_;
};

}  // namespace rd6emu
