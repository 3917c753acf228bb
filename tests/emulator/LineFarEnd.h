#pragma once
// The far end of a converter line on a pseudo-terminal of its own, for a test (or a real serial
// program) to be the device on the line. What the host sends through the tunnel comes out of the
// slave; what is written into the slave is what the line hands the converter. The emulator keeps
// the master and one slave descriptor of its own, so the far end may be opened and closed any
// number of times without the master seeing a hang-up. Bytes for the slave that it does not take
// at once wait here and are written by a thread of their own as soon as it takes them: a line
// delivers what the converter sent whether or not a tunnel is still open.

#include "EmulatorBytes.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <thread>

namespace rd6emu {

class LineFarEnd {
public:
    // Makes the pseudo-terminal (raw, 8 bits); throws std::runtime_error.
    LineFarEnd();
    ~LineFarEnd();
    LineFarEnd(const LineFarEnd&) = delete;
    LineFarEnd& operator=(const LineFarEnd&) = delete;

    const std::string& SlavePath() const { return slavePath_; }
    // Bytes the host sent: out of the slave, in order.
    void Send(std::span<const std::uint8_t> bytes);
    // Bytes written into the slave since the last call, at most max.
    Bytes Take(std::size_t max);
    // Readable when bytes written into the slave wait (for a poll).
    int ReadableHandle() const { return master_; }
    // Bytes sent that the slave has not taken yet.
    std::size_t Backlog() const;

private:
    void WriteBacklog();  // caller holds mutex_
    void Run();

    int master_ = -1;
    int slave_ = -1;
    int wake_ = -1;  // eventfd: backlog grew, or stop
    std::string slavePath_;
    mutable std::mutex mutex_;
    std::deque<std::uint8_t> backlog_;
    bool stop_ = false;
    std::thread writer_;
};

}  // namespace rd6emu
