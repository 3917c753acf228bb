/*
 * Emulates one serial line of a converter. Bytes from the host go to a pseudo-terminal far end, or
 * are echoed into the outgoing queue; bytes for the host wait in a bounded outgoing queue that the
 * tunnels drain with ToHost. Script steps are stored with absolute due times and moved into the
 * queue only when ToHost or PendingToHost runs. All state sits under one mutex, and the eventfd
 * held_ mirrors whether the queue is non-empty so a tunnel can poll it. Sessions record, per USB
 * open or TCP connection, what was received, how it was framed and what was sent.
 */
#include "ConverterLine.h"

#include "SeededBytes.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace rd6emu {

std::vector<ScriptStep> ParseLineScript(std::string_view text)
{
    std::vector<ScriptStep> steps;
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        const std::string_view step = text.substr(0, comma);
        // With no comma left this is the last step; a trailing comma leaves the text empty and
        // ends the loop, while ",," throws.
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        if (step.empty())
            throw std::invalid_argument("empty script step");
        ScriptStep parsed;
        if (step[0] == 'p') {
            // A pause of at most 600000 ms.
            parsed.pauseMs = static_cast<unsigned>(ParseNumber(step.substr(1), 600000));
        } else if (step[0] == 'r') {
            const std::size_t colon = step.find(':');
            if (colon == std::string_view::npos)
                throw std::invalid_argument("script step r<count>:<seed>, got " + std::string(step));
            // For example, "r16:7" gives 16 bytes from SeededBytes(7); the count is capped at 64
            // MiB and the seed may be any 64-bit value.
            const auto count = static_cast<std::size_t>(ParseNumber(step.substr(1, colon - 1), std::size_t{64} << 20));
            parsed.bytes = SeededBytes(ParseNumber(step.substr(colon + 1), ~0ull)).Take(count);
        } else {
            // Any other step must be hex bytes.
            parsed.bytes = FromHex(step);
        }
        steps.push_back(std::move(parsed));
    }
    return steps;
}

ConverterLine::ConverterLine()
{
    // The nonblocking counter starts at 0; SignalHeld keeps it at 1 while bytes are held and at 0
    // otherwise.
    held_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (held_ < 0)
        throw std::runtime_error(std::string("converter line: eventfd: ") + std::strerror(errno));
}

ConverterLine::~ConverterLine()
{
    // The far end ends outside mutex_ and before the eventfd is closed.
    ReplaceFarEnd(nullptr).reset();
    close(held_);
}

// The far end's thread hands bytes over under mutex_: it is ended only once mutex_ is free, and
// bytes from a far end that was replaced meanwhile are not taken.
std::unique_ptr<LineFarEnd> ConverterLine::ReplaceFarEnd(std::unique_ptr<LineFarEnd> farEnd)
{
    std::lock_guard lock(mutex_);
    // The old far end goes back to the caller, so it is destroyed after the lock is released.
    std::swap(farEnd, farEnd_);
    return farEnd;
}

void ConverterLine::SetEcho()
{
    // Declared before the lock, so the old far end is destroyed after mutex_ is released.
    std::unique_ptr<LineFarEnd> old = ReplaceFarEnd(nullptr);
    std::lock_guard lock(mutex_);
    echo_ = true;
    script_.clear();
}

void ConverterLine::PlayScript(std::vector<ScriptStep> steps)
{
    std::unique_ptr<LineFarEnd> old = ReplaceFarEnd(nullptr);
    std::lock_guard lock(mutex_);
    echo_ = false;
    script_.clear();
    // Pauses accumulate: "p100,AA,p50,BB" puts AA at now+100 ms and BB at now+150 ms; a pause-only
    // step adds time without queuing anything.
    Clock::time_point at = Clock::now();
    for (ScriptStep& step : steps) {
        at += std::chrono::milliseconds(step.pauseMs);
        if (!step.bytes.empty())
            script_.emplace_back(at, std::move(step.bytes));
    }
}

std::string ConverterLine::AttachFarEnd()
{
    std::unique_ptr<LineFarEnd> old;
    std::lock_guard lock(mutex_);
    // Each far end gets its own generation, so its sink callbacks can tell whether a later
    // AttachFarEnd has replaced it.
    const std::uint64_t generation = ++farEndGeneration_;
    // Under mutex_, from the far end's thread: whether that far end is still the line's.
    auto current = [this, generation] { return farEndGeneration_ == generation && farEnd_; };
    LineFarEnd::Sink sink{
        [this, current]() -> std::size_t {
            std::lock_guard lock(mutex_);
            // Reports the free room; 0 once replaced, so a stale far end is offered no room.
            return current() && capacity_ > outgoing_.size() ? capacity_ - outgoing_.size() : 0;
        },
        [this, current](std::span<const std::uint8_t> bytes) {
            std::lock_guard lock(mutex_);
            // Bytes from a replaced far end are dropped.
            if (current())
                Queue(bytes);
        }};
    auto farEnd = std::make_unique<LineFarEnd>(std::move(sink));
    echo_ = false;
    script_.clear();
    // The old far end stays alive in old, declared before the lock, until after the lock is
    // released.
    old = std::move(farEnd_);
    farEnd_ = std::move(farEnd);
    // The path is read while the new far end is in place and mutex_ is held.
    const std::string path = farEnd_->SlavePath();
    // The old far end ends after mutex_ is free: declared before the lock, destroyed after it.
    return path;
}

void ConverterLine::SetCapacity(std::size_t bytes)
{
    std::lock_guard lock(mutex_);
    capacity_ = bytes;
    // Lets the far end ask again for room after the capacity changed.
    if (farEnd_)
        farEnd_->Wake();
}

void ConverterLine::SetRefuseOpen(bool refuse)
{
    std::lock_guard lock(mutex_);
    refuseOpen_ = refuse;
}

void ConverterLine::SetStopReading(bool stop)
{
    std::lock_guard lock(mutex_);
    stopReading_ = stop;
}

bool ConverterLine::StopsReading() const
{
    std::lock_guard lock(mutex_);
    return stopReading_;
}

void ConverterLine::SetSendStyle(const LineSendStyle& style)
{
    std::lock_guard lock(mutex_);
    style_ = style;
    // A frame size or coalesce count of 0 is raised to 1.
    style_.frameSize = std::max(1u, style_.frameSize);
    style_.coalesce = std::max(1u, style_.coalesce);
}

LineSendStyle ConverterLine::SendStyle() const
{
    std::lock_guard lock(mutex_);
    return style_;
}

void ConverterLine::RequestDrop(bool reset)
{
    std::lock_guard lock(mutex_);
    // Each request adds one; dropReset_ keeps the choice of the latest request only.
    ++drops_;
    dropReset_ = reset;
}

std::uint64_t ConverterLine::DropRequests() const
{
    std::lock_guard lock(mutex_);
    return drops_;
}

bool ConverterLine::DropWithReset() const
{
    std::lock_guard lock(mutex_);
    return dropReset_;
}

bool ConverterLine::Open()
{
    std::lock_guard lock(mutex_);
    if (refuseOpen_)
        return false;
    // A repeated Open keeps the current session; an Open after Close gets a new id.
    if (usbSession_ == 0) {
        usbSession_ = nextSession_++;
        LineSession session;
        session.id = usbSession_;
        session.via = "usb";
        sessions_.push_back(std::move(session));
    }
    return true;
}

void ConverterLine::Close()
{
    std::lock_guard lock(mutex_);
    // Ids start at 1, so Find(0) on a closed line finds nothing.
    if (LineSession* session = Find(usbSession_))
        session->open = false;
    usbSession_ = 0;
}

bool ConverterLine::IsOpen() const
{
    std::lock_guard lock(mutex_);
    return usbSession_ != 0;
}

int ConverterLine::UsbSession() const
{
    std::lock_guard lock(mutex_);
    return usbSession_;
}

int ConverterLine::BeginConnection(const std::string& peer)
{
    std::lock_guard lock(mutex_);
    // TCP and USB sessions draw from the same id counter.
    const int id = nextSession_++;
    LineSession session;
    session.id = id;
    session.via = peer;
    sessions_.push_back(std::move(session));
    return id;
}

void ConverterLine::EndConnection(int session)
{
    std::lock_guard lock(mutex_);
    if (LineSession* found = Find(session))
        found->open = false;
}

void ConverterLine::RecordFrames(int session, std::span<const std::uint32_t> sizes)
{
    std::lock_guard lock(mutex_);
    if (LineSession* found = Find(session))
        found->frames.insert(found->frames.end(), sizes.begin(), sizes.end());
}

void ConverterLine::FromHost(int session, std::span<const std::uint8_t> bytes)
{
    std::lock_guard lock(mutex_);
    if (LineSession* found = Find(session))
        found->received.insert(found->received.end(), bytes.begin(), bytes.end());
    // In script mode neither branch runs, so bytes from the host are only journaled.
    if (farEnd_)
        farEnd_->Send(bytes);
    else if (echo_)
        Queue(bytes);
}

Bytes ConverterLine::ToHost(int session, std::size_t max)
{
    std::lock_guard lock(mutex_);
    // Script bytes due by now join the queue first, so they can be handed out in this call.
    ReleaseDue(Clock::now());
    const std::size_t count = std::min(max, outgoing_.size());
    // For example, with 10 bytes queued and max 4, the first 4 go out and 6 stay.
    Bytes bytes(outgoing_.begin(), outgoing_.begin() + static_cast<std::ptrdiff_t>(count));
    outgoing_.erase(outgoing_.begin(), outgoing_.begin() + static_cast<std::ptrdiff_t>(count));
    if (LineSession* found = Find(session))
        found->sent += count;
    // Clears the eventfd once the queue is empty.
    SignalHeld();
    if (farEnd_ && count != 0)
        farEnd_->Wake();
    return bytes;
}

std::size_t ConverterLine::PendingToHost()
{
    std::lock_guard lock(mutex_);
    ReleaseDue(Clock::now());
    return outgoing_.size();
}

std::optional<ConverterLine::Clock::time_point> ConverterLine::NextScriptDue() const
{
    std::lock_guard lock(mutex_);
    if (script_.empty())
        return std::nullopt;
    return script_.front().first;
}

std::vector<LineSession> ConverterLine::Sessions() const
{
    std::lock_guard lock(mutex_);
    return sessions_;
}

std::uint64_t ConverterLine::Overflowed() const
{
    std::lock_guard lock(mutex_);
    return overflowed_;
}

void ConverterLine::ClearJournal()
{
    std::lock_guard lock(mutex_);
    overflowed_ = 0;
    // Closed sessions are removed; open ones stay with their counters zeroed.
    std::erase_if(sessions_, [](const LineSession& session) { return !session.open; });
    for (LineSession& session : sessions_) {
        session.received.clear();
        session.frames.clear();
        session.sent = 0;
    }
}

LineSession* ConverterLine::Find(int session)
{
    for (LineSession& found : sessions_)
        if (found.id == session)
            return &found;
    return nullptr;
}

// Caller holds mutex_.
void ConverterLine::Queue(std::span<const std::uint8_t> bytes)
{
    // Room is 0 when a lowered capacity is below the queued size; with capacity 8, 6 queued and 5
    // offered, 2 are taken and 3 count as overflow.
    const std::size_t room = capacity_ > outgoing_.size() ? capacity_ - outgoing_.size() : 0;
    const std::size_t taken = std::min(room, bytes.size());
    outgoing_.insert(outgoing_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(taken));
    overflowed_ += bytes.size() - taken;
    SignalHeld();
}

// Caller holds mutex_.
void ConverterLine::SignalHeld()
{
    const bool held = !outgoing_.empty();
    // Writes or reads only on a change, so the counter stays at 0 or 1; reading a non-semaphore
    // eventfd resets it to 0.
    if (held == heldSignalled_)
        return;
    std::uint64_t count = 1;
    if (held)
        (void)!write(held_, &count, sizeof count);
    else
        (void)!read(held_, &count, sizeof count);
    heldSignalled_ = held;
}

// Caller holds mutex_.
void ConverterLine::ReleaseDue(Clock::time_point now)
{
    // Chunks are released in due order, and Queue may cut each one short at the capacity.
    while (!script_.empty() && script_.front().first <= now) {
        Queue(script_.front().second);
        script_.pop_front();
    }
}

}  // namespace rd6emu
