/*
 * Converts fault modes to and from their text names and the "mode[:argument]" form, and keeps the
 * FaultPlan's counters. TakeForAnswer picks the fault for each answer: queued script entries
 * first, then the standing fault, held back by its trigger until a matching memory access fires it
 * and ended when its count runs out. TakeClaimRefusal keeps a separate on/off flag and count for
 * claims.
 */
#include "FaultPlan.h"

#include "EmulatorBytes.h"

#include <array>
#include <stdexcept>
#include <utility>

namespace rd6emu {

namespace {

// One table drives both directions, and its order is the order in which ParseFaultMode lists the
// known names.
constexpr std::array<std::pair<FaultMode, std::string_view>, 17> ModeNames{{
    {FaultMode::Good, "good"},
    {FaultMode::Silent, "silent"},
    {FaultMode::Garbage, "garbage"},
    {FaultMode::Short, "short"},
    {FaultMode::Length, "length"},
    {FaultMode::Busy, "busy"},
    {FaultMode::Refuse, "refuse"},
    {FaultMode::BadChecksum, "badsum"},
    {FaultMode::Slow, "slow"},
    {FaultMode::Unplug, "unplug"},
    {FaultMode::Twice, "twice"},
    {FaultMode::OtherPort, "otherport"},
    {FaultMode::OtherAddress, "otheraddr"},
    {FaultMode::Impostor, "impostor"},
    {FaultMode::Trailing, "trailing"},
    {FaultMode::Split, "split"},
    {FaultMode::Drop, "drop"},
}};

}  // namespace

std::string FaultModeName(FaultMode mode)
{
    for (const auto& [m, name] : ModeNames)
        if (m == mode)
            return std::string(name);
    // A mode missing from the table prints as "?".
    return "?";
}

FaultMode ParseFaultMode(std::string_view name)
{
    std::string known;
    for (const auto& [mode, modeName] : ModeNames) {
        if (modeName == name)
            return mode;
        // The list of names is only wanted for the error, so it is built while searching and used
        // only when nothing matched.
        known += known.empty() ? "" : " ";
        known += modeName;
    }
    throw std::invalid_argument("unknown fault mode: " + std::string(name) + " (known: " + known + ")");
}

Fault ParseFault(std::string_view text)
{
    Fault fault;
    std::size_t colon = text.find(':');
    // Without a colon, substr(0, npos) takes the whole text; "refuse:3" gives Refuse with argument
    // 3.
    fault.mode = ParseFaultMode(text.substr(0, colon));
    if (colon != std::string_view::npos)
        fault.argument = static_cast<unsigned>(ParseNumber(text.substr(colon + 1), 0xFFFFFFFFu));
    return fault;
}

std::string FaultText(const Fault& fault)
{
    std::string text = FaultModeName(fault.mode);
    // An absent argument prints nothing, so "refuse" stays "refuse" rather than gaining a default.
    if (fault.argument)
        text += ":" + std::to_string(*fault.argument);
    return text;
}

// Access at 0x100 with count 16 covers 0x100..0x10F: a trigger address of 0x10F fires, 0x110 does
// not, and a count of 0 never fires.
bool FaultTrigger::FiresAt(const MemoryAccess& access) const
{
    // 64-bit sum: a request near the top of the address space does not wrap around.
    return access.kind == kind && access.area == area && access.address <= address &&
           address < std::uint64_t(access.address) + access.count;
}

void FaultPlan::SetStanding(const Fault& fault, std::optional<unsigned> count, std::optional<FaultTrigger> trigger)
{
    // A count of 0 means no faulted answers, so the standing fault becomes Good; a Good standing
    // fault needs no trigger.
    standing_ = count && *count == 0 ? Fault() : fault;
    standingLeft_ = count;
    trigger_ = standing_.mode == FaultMode::Good ? std::nullopt : trigger;
}

void FaultPlan::AppendScript(const std::vector<Fault>& faults)
{
    script_.insert(script_.end(), faults.begin(), faults.end());
}

void FaultPlan::RefuseClaims(std::optional<unsigned> count)
{
    // Count 0 turns refusals off, nullopt keeps them on until cleared.
    refuseClaims_ = !count || *count > 0;
    claimRefusalsLeft_ = count;
}

void FaultPlan::Clear()
{
    *this = FaultPlan();
}

Fault FaultPlan::TakeForAnswer(const std::optional<MemoryAccess>& access)
{
    // Script entries go out before the trigger is checked and count neither toward the standing
    // count nor toward firing it.
    if (!script_.empty()) {
        Fault next = script_.front();
        script_.pop_front();
        return next;
    }
    if (trigger_) {
        // While the trigger waits, commands and non-matching accesses get good answers; the
        // request that fires it already gets the standing fault.
        if (!access || !trigger_->FiresAt(*access))
            return Fault();
        trigger_.reset();
    }
    if (standing_.mode == FaultMode::Good)
        return standing_;
    Fault current = standing_;
    // With count 3, three answers carry the fault and the third resets standing to Good; nullopt
    // is never decremented.
    if (standingLeft_ && --*standingLeft_ == 0)
        standing_ = Fault();
    return current;
}

bool FaultPlan::TakeClaimRefusal()
{
    if (!refuseClaims_)
        return false;
    // Counted like the standing fault: count 2 refuses two claims, then refusals stop.
    if (claimRefusalsLeft_ && --*claimRefusalsLeft_ == 0)
        refuseClaims_ = false;
    return true;
}

}  // namespace rd6emu
