#pragma once
// What one converter saw: one entry per request report, completed by the answer fetched for it.
// Not thread-safe; the owning converter locks.

#include "EmulatorBytes.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace rd6emu {

enum class RequestKind { Read, Write, Command, Bad, Connect };  // Connect: a TCP connection accepted

std::string RequestKindName(RequestKind kind);  // "read" "write" "command" "bad"

struct JournalEntry {
    std::uint64_t sequence = 0;       // 1, 2, ... per converter, never reused after a clear
    std::string device;               // tech number (control key) of the converter
    int connection = 0;               // client descriptor that sent the request
    int fetchConnection = 0;          // client descriptor that fetched the answer; 0 = not fetched
    RequestKind kind = RequestKind::Bad;
    std::uint8_t code = 0;            // read/write/command code byte
    std::uint32_t address = 0;
    std::size_t count = 0;            // bytes asked (read), bytes written (write), data length (command)
    Bytes data;                       // written bytes or command data
    Bytes request;                    // the whole request report as received
    std::size_t asked = 0;            // length the fetch asked for
    Bytes answer;                     // bytes delivered; empty when none
    std::string fault = "good";       // fault applied to the answer, as FaultText gives it
    std::uint64_t timeMs = 0;         // wall clock, ms since the epoch; set when added if 0
    std::string source;               // Ethernet: the sender's "ip:port"; empty for USB
};

// One line of text: "seq=3 dev=12345678 conn=1 fetch=1 kind=read code=80 addr=0 count=16 data=
// request=0000000080108F asked=19 answer=... fault=good time=1765650000123 src=-" (hex without
// separators; src is the Ethernet sender, "-" on USB).
std::string JournalLine(const JournalEntry& entry);

// Keeps the newest MaxEntries entries, so a long tunnel run cannot eat the memory.
class ConverterJournal {
public:
    static constexpr std::size_t MaxEntries = 100000;

    // Adds an entry and returns its sequence number.
    std::uint64_t Add(JournalEntry entry);
    // The entry with that sequence number, if it is still there.
    JournalEntry* Find(std::uint64_t sequence);
    std::vector<JournalEntry> Entries() const { return {entries_.begin(), entries_.end()}; }
    void Clear() { entries_.clear(); }

private:
    std::deque<JournalEntry> entries_;
    std::uint64_t nextSequence_ = 1;
};

}  // namespace rd6emu
