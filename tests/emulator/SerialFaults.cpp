/*
 * Names, parses and prints serial faults and address ranges, and keeps a plan that hands out one
 * fault per answer. Set replaces the whole plan, Take consumes it, and Clear returns it to Good
 * with no count or range.
 */
#include "SerialFaults.h"

#include "EmulatorBytes.h"

#include <array>
#include <stdexcept>
#include <utility>

namespace rd6emu {

namespace {

// One table serves naming, parsing and the list in the parse error, in this order.
constexpr std::array<std::pair<SerialFaultMode, const char*>, 12> Names{{
    {SerialFaultMode::Good, "good"},
    {SerialFaultMode::Silent, "silent"},
    {SerialFaultMode::Garbage, "garbage"},
    {SerialFaultMode::Short, "short"},
    {SerialFaultMode::Long, "long"},
    {SerialFaultMode::Refuse, "refuse"},
    {SerialFaultMode::BadChecksum, "badsum"},
    {SerialFaultMode::LowerChecksum, "lowersum"},
    {SerialFaultMode::Noise, "noise"},
    {SerialFaultMode::LeadingCR, "leadingcr"},
    {SerialFaultMode::Split, "split"},
    {SerialFaultMode::Slow, "slow"},
}};

}  // namespace

std::string SerialFaultModeName(SerialFaultMode mode)
{
    for (const auto& [value, name] : Names)
        if (value == mode)
            return name;
    return "?";
}

SerialFault ParseSerialFault(std::string_view text)
{
    const std::size_t colon = text.find(':');
    // Without a colon the whole text is the name and the argument stays empty.
    const std::string_view name = text.substr(0, colon);
    for (const auto& [mode, modeName] : Names)
        if (name == modeName) {
            SerialFault fault{mode, std::nullopt};
            if (colon != std::string_view::npos)
                fault.argument = static_cast<unsigned>(ParseNumber(text.substr(colon + 1), 0xFFFFFFFFu));
            return fault;
        }
    std::string list;
    for (const auto& entry : Names)
        list += std::string(list.empty() ? "" : " ") + entry.second;
    throw std::invalid_argument("unknown serial fault " + std::string(name) + " (" + list + ")");
}

std::string SerialFaultText(const SerialFault& fault)
{
    std::string text = SerialFaultModeName(fault.mode);
    if (fault.argument)
        text += ":" + std::to_string(*fault.argument);
    return text;
}

SerialAddressRange ParseSerialAddressRange(std::string_view text)
{
    const std::size_t dash = text.find('-');
    if (dash == std::string_view::npos)
        throw std::invalid_argument("an address range is LO-HI, got " + std::string(text));
    SerialAddressRange range;
    // Equal ends make a range of one address; only a reversed pair is refused.
    range.first = static_cast<std::uint16_t>(ParseNumber(text.substr(0, dash), 0xFFFF));
    range.last = static_cast<std::uint16_t>(ParseNumber(text.substr(dash + 1), 0xFFFF));
    if (range.last < range.first)
        throw std::invalid_argument("an address range ends before it starts: " + std::string(text));
    return range;
}

void SerialFaultPlan::Set(const SerialFault& fault, std::optional<unsigned> count,
                          std::optional<SerialAddressRange> range)
{
    fault_ = fault;
    left_ = count;
    range_ = range;
}

void SerialFaultPlan::Clear()
{
    *this = SerialFaultPlan{};
}

SerialFault SerialFaultPlan::Take(std::optional<std::uint16_t> address)
{
    // A Good plan is returned unchanged and never counts down.
    if (fault_.mode == SerialFaultMode::Good)
        return fault_;
    // A request outside the range, or a non-memory request while a range is set, gets a Good fault
    // and leaves the count untouched.
    if (range_ && (!address || *address < range_->first || *address > range_->last))
        return SerialFault{};
    const SerialFault fault = fault_;
    // A count of 1 affects this answer and then resets the plan to Good.
    if (left_ && --*left_ == 0)
        Clear();
    return fault;
}

}  // namespace rd6emu
