#include "ConverterJournal.h"

#include <cstdio>

namespace rd6emu {

std::string RequestKindName(RequestKind kind)
{
    switch (kind) {
    case RequestKind::Read: return "read";
    case RequestKind::Write: return "write";
    case RequestKind::Command: return "command";
    case RequestKind::Bad: return "bad";
    }
    return "?";
}

std::string JournalLine(const JournalEntry& entry)
{
    char code[4];
    std::snprintf(code, sizeof code, "%02X", entry.code);
    return "seq=" + std::to_string(entry.sequence) + " dev=" + entry.device +
           " conn=" + std::to_string(entry.connection) + " fetch=" + std::to_string(entry.fetchConnection) +
           " kind=" + RequestKindName(entry.kind) + " code=" + code + " addr=" + std::to_string(entry.address) +
           " count=" + std::to_string(entry.count) + " data=" + ToHex(entry.data) +
           " request=" + ToHex(entry.request) + " asked=" + std::to_string(entry.asked) +
           " answer=" + ToHex(entry.answer) + " fault=" + entry.fault;
}

std::uint64_t ConverterJournal::Add(JournalEntry entry)
{
    entry.sequence = nextSequence_++;
    if (entries_.size() == MaxEntries)
        entries_.pop_front();
    entries_.push_back(std::move(entry));
    return entries_.back().sequence;
}

JournalEntry* ConverterJournal::Find(std::uint64_t sequence)
{
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
        if (it->sequence == sequence)
            return &*it;
    return nullptr;
}

}  // namespace rd6emu
