#pragma once
// One serial line of an emulated converter (RS-232 or RS-485) as its data tunnels see it. The
// far end of the line echoes what the host sends, plays a script of bytes and pauses, or is a
// pseudo-terminal of its own (LineFarEnd) for a test to be the device on the line.
// Bytes for the host wait in the converter's outgoing buffer until the host fetches them (USB)
// or the TCP way in sends them; bytes past its capacity are lost and counted as overflow.
// Like the real converter as this system assumes it: what the converter holds for the host stays
// across tunnel closes and opens and goes out first in the next session, and what the line
// brings while no tunnel is open is held too (up to the capacity). Bytes the host sent are on
// the line as soon as the converter took them, whatever happens to the tunnel afterwards.
// A journal keeps, per session (a USB open or a TCP connection), the bytes the host sent, the
// tunnel frames they came in (TCP) and how many bytes went back. Thread-safe.

#include "EmulatorBytes.h"
#include "LineFarEnd.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rd6emu {

constexpr int Rs232Line = 0;
constexpr int Rs485Line = 1;
constexpr std::size_t LineCount = 2;

// One step of a line script: bytes to send, or a pause.
struct ScriptStep {
    Bytes bytes;
    unsigned pauseMs = 0;
};

// "<step>[,<step>...]" with a step "hex bytes", "p<ms>" (a pause) or "r<count>:<seed>"
// (SeededBytes). Throws std::invalid_argument.
std::vector<ScriptStep> ParseLineScript(std::string_view text);

// How the TCP way in frames the bytes it sends to the host.
struct LineSendStyle {
    unsigned frameSize = 1024;   // payload bytes per frame
    unsigned splitPiece = 0;     // send every frame in pieces of this many bytes, apart in time (0: whole)
    unsigned coalesce = 1;       // frames put into one send
    unsigned keepAliveEvery = 0; // a keep-alive frame after every n frames (0: none)
    bool hostileLength = false;  // one header announcing 0xFFFFFFFF, then the bytes unframed
};

struct LineSession {
    int id = 0;
    std::string via;                   // "usb" or the TCP peer "ip:port"
    bool open = true;
    Bytes received;                    // payload the host sent
    std::vector<std::uint32_t> frames; // TCP: payload length of every frame, keep-alives as 0
    std::uint64_t sent = 0;            // bytes handed to the host
};

class ConverterLine {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t DefaultCapacity = std::size_t{8} << 20;

    ConverterLine();  // throws std::runtime_error
    ~ConverterLine();
    ConverterLine(const ConverterLine&) = delete;
    ConverterLine& operator=(const ConverterLine&) = delete;

    // ---- What the test sets
    void SetEcho();
    void PlayScript(std::vector<ScriptStep> steps);  // from now on; bytes from the host are not echoed
    // The far end becomes a pseudo-terminal of its own (a new one each time); its slave path.
    std::string AttachFarEnd();
    // Readable while the converter holds bytes for the host (for a poll).
    int HeldHandle() const { return held_; }
    void SetCapacity(std::size_t bytes);
    void SetRefuseOpen(bool refuse);
    void SetStopReading(bool stop);
    bool StopsReading() const;
    void SetSendStyle(const LineSendStyle& style);
    LineSendStyle SendStyle() const;
    // The TCP way in closes the line's connection: with FIN, or with RST when reset.
    void RequestDrop(bool reset);
    std::uint64_t DropRequests() const;
    bool DropWithReset() const;

    // ---- USB tunnel (command 0x7A)
    bool Open();  // false when refused; an open line stays open and keeps its session
    void Close();
    bool IsOpen() const;
    int UsbSession() const;  // 0 while closed

    // ---- TCP tunnel
    int BeginConnection(const std::string& peer);  // a new session
    void EndConnection(int session);
    void RecordFrames(int session, std::span<const std::uint32_t> sizes);

    // ---- Bytes
    void FromHost(int session, std::span<const std::uint8_t> bytes);
    // Bytes due for the host now, at most `max`, counted to `session`.
    Bytes ToHost(int session, std::size_t max);
    std::size_t PendingToHost();
    // When the next script bytes fall due, if any are still to come.
    std::optional<Clock::time_point> NextScriptDue() const;

    // ---- Journal
    std::vector<LineSession> Sessions() const;
    std::uint64_t Overflowed() const;
    void ClearJournal();

private:
    LineSession* Find(int session);
    void Queue(std::span<const std::uint8_t> bytes);
    void ReleaseDue(Clock::time_point now);
    void SignalHeld();
    // Puts a new far end (or none) in place; returns the old one, to be ended without mutex_.
    std::unique_ptr<LineFarEnd> ReplaceFarEnd(std::unique_ptr<LineFarEnd> farEnd);

    mutable std::mutex mutex_;
    bool echo_ = true;
    std::deque<std::pair<Clock::time_point, Bytes>> script_;
    std::deque<std::uint8_t> outgoing_;
    std::size_t capacity_ = DefaultCapacity;
    std::uint64_t overflowed_ = 0;
    bool refuseOpen_ = false;
    bool stopReading_ = false;
    LineSendStyle style_;
    std::uint64_t drops_ = 0;
    bool dropReset_ = false;
    int usbSession_ = 0;
    int nextSession_ = 1;
    std::vector<LineSession> sessions_;
    std::unique_ptr<LineFarEnd> farEnd_;
    std::uint64_t farEndGeneration_ = 0;  // which far end may hand bytes over
    int held_ = -1;                       // eventfd, readable while outgoing_ holds bytes
    bool heldSignalled_ = false;
};

}  // namespace rd6emu
