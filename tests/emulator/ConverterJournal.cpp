/*
 * Formats journal entries as single text lines and keeps a bounded, sequence-numbered history for
 * one converter. Add stamps each entry with the next sequence number and, if none is given, the
 * current wall-clock time, dropping the oldest entry when full. Find hands back a pointer, so the
 * caller can complete an entry later, for example with the answer fetched for it.
 */
#include "ConverterJournal.h"

#include <chrono>
#include <cstdio>

namespace rd6emu {

std::string RequestKindName(RequestKind kind)
{
    switch (kind) {
    case RequestKind::Read: return "read";
    case RequestKind::Write: return "write";
    case RequestKind::Command: return "command";
    case RequestKind::Bad: return "bad";
    case RequestKind::Connect: return "connect";
    }
    // Reached only for a value outside the listed enumerators.
    return "?";
}

std::string JournalLine(const JournalEntry& entry)
{
    char code[4];
    // Two uppercase hex digits plus the NUL fill the 4-byte buffer.
    std::snprintf(code, sizeof code, "%02X", entry.code);
    return "seq=" + std::to_string(entry.sequence) + " dev=" + entry.device +
           " conn=" + std::to_string(entry.connection) + " fetch=" + std::to_string(entry.fetchConnection) +
           " kind=" + RequestKindName(entry.kind) + " code=" + code + " addr=" + std::to_string(entry.address) +
           " count=" + std::to_string(entry.count) + " data=" + ToHex(entry.data) +
           " request=" + ToHex(entry.request) + " asked=" + std::to_string(entry.asked) +
           " answer=" + ToHex(entry.answer) + " fault=" + entry.fault + " time=" + std::to_string(entry.timeMs) +
           " src=" + (entry.source.empty() ? "-" : entry.source);
}

std::uint64_t ConverterJournal::Add(JournalEntry entry)
{
    // The counter is not reset by Clear, so numbers keep rising across clears.
    entry.sequence = nextSequence_++;
    if (entry.timeMs == 0)
        entry.timeMs = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      std::chrono::system_clock::now().time_since_epoch())
                                                      .count());
    // Once 100000 entries are held the oldest goes, so Find on an early sequence number then
    // returns null.
    if (entries_.size() == MaxEntries)
        entries_.pop_front();
    entries_.push_back(std::move(entry));
    return entries_.back().sequence;
}

JournalEntry* ConverterJournal::Find(std::uint64_t sequence)
{
    // A linear search from the newest end; the pointer stays valid until that entry is popped or
    // Clear runs, because push_back and pop_front on a deque leave references to the other
    // elements intact.
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
        if (it->sequence == sequence)
            return &*it;
    return nullptr;
}

}  // namespace rd6emu
