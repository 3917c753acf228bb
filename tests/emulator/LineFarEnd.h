#pragma once
// The far end of a converter line on a pseudo-terminal of its own, for a test (or a real serial
// program) to be the device on the line. What the host sends through the tunnel comes out of the
// slave; what is written into the slave is what the line hands the converter. The emulator keeps
// the master and one slave descriptor of its own, so the far end may be opened and closed any
// number of times without the master seeing a hang-up. A thread of its own moves the bytes both
// ways as soon as they can go: bytes for the slave that it does not take at once wait here (a
// line delivers what the converter sent whether or not a tunnel is still open), and bytes written
// into the slave go to the converter at once while it has room, as a UART's receiver takes them,
// so a program that flushes its terminal right after writing loses nothing. While the converter
// is full they stay in the pseudo-terminal: the line is held back, nothing is lost.

#include "EmulatorBytes.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>

namespace rd6emu {

class LineFarEnd {
public:
    // Where the bytes written into the slave go: Room says how many the converter takes now,
    // Deliver hands them over. Called from the far end's thread, never under its own lock.
    struct Sink {
        std::function<std::size_t()> Room;
        std::function<void(std::span<const std::uint8_t>)> Deliver;
    };

    // Makes the pseudo-terminal (raw, 8 bits); throws std::runtime_error.
    explicit LineFarEnd(Sink sink);
    // Must not run while the caller holds a lock the sink takes.
    ~LineFarEnd();
    LineFarEnd(const LineFarEnd&) = delete;
    LineFarEnd& operator=(const LineFarEnd&) = delete;

    const std::string& SlavePath() const { return slavePath_; }
    // Bytes the host sent: out of the slave, in order.
    void Send(std::span<const std::uint8_t> bytes);
    // The converter has room again.
    void Wake();
    // Bytes sent that the slave has not taken yet.
    std::size_t Backlog() const;

private:
    void WriteBacklog();  // caller holds mutex_
    // Moves what the slave wrote to the sink while it has room; false when it has none.
    bool ReadIntoSink();
    void Run();

    const Sink sink_;
    int master_ = -1;
    int slave_ = -1;
    int wake_ = -1;  // eventfd: backlog grew, room opened, or stop
    std::string slavePath_;
    mutable std::mutex mutex_;
    std::deque<std::uint8_t> backlog_;
    bool stop_ = false;
    bool readable_ = true;  // false once the master failed to read (never while the slave is held)
    std::thread worker_;
};

}  // namespace rd6emu
