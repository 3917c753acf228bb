#pragma once
// One emulated converter: memory areas, identification text, a command table, a journal and the
// faults a test switches on. Every way in (USB now) hands it request reports and fetches answers.
// Thread-safe: the USB side calls it on umockdev's worker thread, control commands on another.

#include "ConverterArea.h"
#include "ConverterJournal.h"
#include "ConverterLine.h"
#include "ConverterMemory.h"
#include "EmulatorBytes.h"
#include "EthernetConverter.h"
#include "FaultPlan.h"
#include "RequestReport.h"
#include "ScreenFrame.h"

#include <atomic>
#include <array>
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
constexpr std::uint8_t DWCommand = 0x56;  // "DW": done, no data (the serial "DW" text command's twin)
constexpr std::uint16_t FirstChecksumProductId = 0x1000;
// Data tunnel commands on USB: 0x7A opens (1) or closes (2) each line, 0 leaves it; 3 and 4
// carry 1..128 bytes to RS-232 and RS-485; 0x83 and 0x84 fetch what the line has for the host.
// Codes 3, 4, 0x83 and 0x84 share their layouts with writes to areas P and D and with reads
// of 0 bytes from them; the command table takes them first.
constexpr std::uint8_t TunnelLineCommand = 0x7A;
constexpr std::uint8_t TunnelSendRs232 = 0x03;
constexpr std::uint8_t TunnelSendRs485 = 0x04;
constexpr std::uint8_t TunnelFetchRs232 = 0x83;
constexpr std::uint8_t TunnelFetchRs485 = 0x84;
constexpr std::size_t TunnelMaxSend = 128;
constexpr std::uint8_t StatusLineClosed = 0x02;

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
    // The frame that reads of area 'z' hand out (ScreenFrame.h), from its start.
    void LoadScreen(Bytes frame);

    // Replaces the handler of that code; an empty handler removes it.
    void RegisterCommand(std::uint8_t code, CommandHandler handler);
    // Registers the data tunnel commands (0x7A, 3, 4, 0x83, 0x84); rd6emu does for every converter.
    void EnableTunnelCommands();

    void SetFault(const Fault& fault, std::optional<unsigned> count,
                  std::optional<FaultTrigger> trigger = std::nullopt);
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

    // The RS-232 (0) and RS-485 (1) lines behind the data tunnels. Throws std::out_of_range.
    ConverterLine& Line(int index);

    // Ethernet ways in (UDP, TCP; see EthernetConverter.cpp). One request packet from `source`
    // ("ip:port") on `connection` (TCP descriptor, 0 for UDP), journalled and answered as the
    // faults say.
    EthernetDelivery HandleEthernetRequest(const std::string& source, int connection,
                                           std::span<const std::uint8_t> request);
    // Journals a TCP connection the converter accepted.
    void JournalConnection(const std::string& source, int connection);
    // TCP connection behaviour, read by the TCP way in: close each connection after this many
    // answers (0: never); refuse new connections; close the idle ones now.
    void SetCloseAfter(unsigned answers) { closeAfter_ = answers; }
    unsigned CloseAfter() const { return closeAfter_; }
    void SetRefuseConnections(bool refuse) { refuseConnections_ = refuse; }
    bool RefusesConnections() const { return refuseConnections_; }
    void DropIdleConnections() { ++idleDrops_; }
    std::uint64_t IdleDropRequests() const { return idleDrops_; }

private:
    struct Pending {
        std::uint64_t journalSequence = 0;
        AnswerContent content;
        Fault fault;
        std::optional<AnswerDelivery> delivered;  // set by the first fetch; later fetches repeat it
    };

    AnswerContent Execute(std::span<const std::uint8_t> report, bool carryOut, JournalEntry& entry);
    // The memory read or write a USB request makes; nullopt for commands and bad requests.
    std::optional<MemoryAccess> UsbMemoryAccess(std::span<const std::uint8_t> report) const;
    std::optional<AnswerContent> RunCommand(const RequestFields& fields, JournalEntry& entry);
    AnswerContent RunMemoryRequest(const RequestFields& fields, std::size_t reportSize, bool carryOut,
                                   JournalEntry& entry);
    AnswerDelivery Deliver(const Pending& pending, std::size_t asked);
    // A client's read, every way in alike: area 'z' from the screen frame, else memory; nullopt: refused.
    std::optional<Bytes> ReadClientBytes(AreaCode area, std::uint32_t address, std::size_t count);
    std::size_t MaxTunnelFetch() const;

    const std::string techNumber_;
    const std::uint16_t productId_;

    mutable std::mutex mutex_;
    std::string idText_;
    Bytes idBytes_;
    ConverterMemory memory_;
    ScreenFrame screen_;
    std::map<std::uint8_t, CommandHandler> commands_;
    FaultPlan faults_;
    ConverterJournal journal_;
    std::optional<Pending> pending_;
    std::mt19937 random_;
    std::array<ConverterLine, LineCount> lines_;
    std::atomic<unsigned> closeAfter_{0};
    std::atomic<bool> refuseConnections_{false};
    std::atomic<std::uint64_t> idleDrops_{0};
};

}  // namespace rd6emu
