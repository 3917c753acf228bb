#pragma once
// What a device on a serial line does wrong, and for how long. Faults are taken one per answer:
// the standing fault while its count lasts, only for requests inside its address range when it
// has one (memory requests carry an address; other requests match only an unlimited fault).
// Not thread-safe; the owning line locks.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace rd6emu {

enum class SerialFaultMode {
    Good,
    Silent,      // no answer
    Garbage,     // random bytes and a CR, no frame in them
    Short,       // a read answer with one data pair fewer (checksum right)
    Long,        // a read answer with one data pair more (checksum right)
    Refuse,      // "?" instead of "!"
    BadChecksum, // the checksum off by one
    LowerChecksum,  // the checksum in lower-case digits (the same text when it has no letter)
    Noise,       // argument random bytes (default 6) before the answer, none of them "!", "?" or CR
    LeadingCR,   // a CR before the answer
    Split,       // the answer in pieces of argument bytes (default 4), 40 ms apart
    Slow,        // the answer after argument ms (default 500, past the transport's window)
};

struct SerialFault {
    SerialFaultMode mode = SerialFaultMode::Good;
    std::optional<unsigned> argument;
};

// "good silent garbage short long refuse badsum lowersum noise leadingcr split slow".
std::string SerialFaultModeName(SerialFaultMode mode);
// "mode" or "mode:argument". Throws std::invalid_argument listing the modes.
SerialFault ParseSerialFault(std::string_view text);
std::string SerialFaultText(const SerialFault& fault);

// Inclusive address range "LO-HI" (decimal or 0x hex). Throws std::invalid_argument.
struct SerialAddressRange {
    std::uint16_t first = 0;
    std::uint16_t last = 0xFFFF;
};
SerialAddressRange ParseSerialAddressRange(std::string_view text);

class SerialFaultPlan {
public:
    // count: answers affected, nullopt = until cleared; range: only requests at these addresses.
    void Set(const SerialFault& fault, std::optional<unsigned> count, std::optional<SerialAddressRange> range);
    void Clear();
    // The fault for an answer to a request at address (nullopt: not a memory request).
    SerialFault Take(std::optional<std::uint16_t> address);

private:
    SerialFault fault_;
    std::optional<unsigned> left_;
    std::optional<SerialAddressRange> range_;
};

}  // namespace rd6emu
