#pragma once
// Where the modem-line shim (ModemLineShim.c, preloaded into programs under test) sends the
// TIOCMBIS, TIOCMBIC and TIOCMGET requests a pseudo-terminal cannot take. One request per
// connection, one line each way:
//   "set <pts path> <mask>" | "clear <pts path> <mask>" | "get <pts path> 0"
//   -> "ok <lines now set>" | "error <text>" (not a line of this emulator: the shim passes the
//      request on to the real ioctl)
// The answer goes out only after the line has taken the change, so an edge lands before the
// program's next byte.

#include "SerialLine.h"

#include <functional>
#include <string>
#include <thread>

namespace rd6emu {

// The name of the environment variable that gives the shim the socket path.
inline constexpr const char* ModemSocketVariable = "RD6EMU_MODEM";

// LD_PRELOAD for a program under test: the sanitizer runtime (when it needs one), the shim, then
// umockdev and the rest, as ComposePreload orders them.
std::string ComposePreloadWithModemShim(const std::string& asanRuntime, const std::string& shim,
                                        const std::string& rest);

class ModemLineServer {
public:
    // Finds the line whose slave has that path, or null.
    using LineFinder = std::function<SerialLine*(const std::string& path)>;

    // Binds the socket (throws std::runtime_error) and starts serving.
    ModemLineServer(std::string socketPath, LineFinder finder);
    ~ModemLineServer();  // stops, closes, removes the socket
    ModemLineServer(const ModemLineServer&) = delete;
    ModemLineServer& operator=(const ModemLineServer&) = delete;

    const std::string& SocketPath() const { return socketPath_; }

    // One request line to its answer line (without line feeds).
    std::string Answer(const std::string& request) const;

private:
    void Run();
    void Serve(int connection);

    const std::string socketPath_;
    const LineFinder finder_;
    int listen_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::thread thread_;
};

}  // namespace rd6emu
