#pragma once
// What a converter does wrong, and for how long. Answer faults are consumed one per answer: first
// the scripted one-shot faults in order, then the standing fault while its count lasts. Claim
// refusals are counted separately, one per claim. Not thread-safe; the owning converter locks.

#include "ConverterArea.h"
#include "ConverterJournal.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rd6emu {

enum class FaultMode {
    Good,         // a normal answer
    Silent,       // no answer at all: the fetch never completes
    Garbage,      // random bytes; the status byte is never 0 nor busy
    Short,        // fewer bytes than asked; argument = bytes delivered (default: one fewer)
    Length,       // length byte L (read) or A (command) set to the argument
    Busy,         // status 0xFE; the request is not carried out
    Refuse,       // status = argument (default 2); the request is not carried out
    BadChecksum,  // answer checksum off by one (checksum mode only)
    Slow,         // the answer arrives after argument ms (default 100)
    Unplug,       // the device vanishes instead of answering
    // Ethernet ways in
    Twice,         // the answer is sent twice
    OtherPort,     // the answer comes from another port of the converter's address only
    OtherAddress,  // the answer comes from another address only
    Impostor,      // a forged answer from another port first, then the genuine one
    Trailing,      // argument extra bytes after the answer (default 16)
    Split,         // TCP: the answer in pieces of argument bytes (default 5), 40 ms apart
    Drop,          // TCP: the connection is closed instead of answered (argument 1: reset)
};

struct Fault {
    Fault() = default;
    Fault(FaultMode mode, std::optional<unsigned> argument = std::nullopt) : mode(mode), argument(argument) {}

    FaultMode mode = FaultMode::Good;
    std::optional<unsigned> argument;
};

// "good silent garbage short length busy refuse badsum slow unplug".
std::string FaultModeName(FaultMode mode);
// Throws std::invalid_argument listing the modes.
FaultMode ParseFaultMode(std::string_view name);
// "mode" or "mode:argument", e.g. "refuse:3". Throws std::invalid_argument.
Fault ParseFault(std::string_view text);
// Inverse of ParseFault.
std::string FaultText(const Fault& fault);

// A memory read or write as the fault trigger sees it, the same on USB and on Ethernet.
struct MemoryAccess {
    RequestKind kind = RequestKind::Read;  // Read or Write
    AreaCode area = 0;
    std::uint32_t address = 0;
    std::uint32_t count = 0;
};

// Holds a standing fault back until the first read (or write) of the area that covers address.
struct FaultTrigger {
    RequestKind kind = RequestKind::Read;
    AreaCode area = 0;
    std::uint32_t address = 0;

    bool FiresAt(const MemoryAccess& access) const;
};

class FaultPlan {
public:
    // count: answers affected; nullopt = until cleared. Replaces an earlier standing fault and
    // its trigger. With a trigger, the fault starts at the request that fires it, that one
    // included; answers before it are good.
    void SetStanding(const Fault& fault, std::optional<unsigned> count,
                     std::optional<FaultTrigger> trigger = std::nullopt);
    // Appends one-shot faults, consumed before the standing fault.
    void AppendScript(const std::vector<Fault>& faults);
    // count: claims refused; nullopt = until cleared.
    void RefuseClaims(std::optional<unsigned> count);
    void Clear();

    // access: the memory request being answered; nullopt for commands and bad requests.
    Fault TakeForAnswer(const std::optional<MemoryAccess>& access = std::nullopt);
    bool TakeClaimRefusal();

private:
    std::deque<Fault> script_;
    Fault standing_;
    std::optional<unsigned> standingLeft_;  // nullopt = until cleared
    std::optional<FaultTrigger> trigger_;   // not fired yet
    bool refuseClaims_ = false;
    std::optional<unsigned> claimRefusalsLeft_;
};

}  // namespace rd6emu
