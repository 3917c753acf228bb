#pragma once
// Serves control commands on a Unix stream socket (many connections, many lines each) and, when asked,
// on standard input with replies on standard output. End of input on stdin only stops reading it.
// A client that goes away mid-reply costs only its own connection: sends use MSG_NOSIGNAL.

#include "ControlCommandInterpreter.h"

#include <functional>
#include <string>
#include <thread>

namespace rd6emu {

class ControlServer {
public:
    // Binds the socket at once (throws std::runtime_error); an existing path is an error.
    ControlServer(std::string socketPath, ControlCommandInterpreter& interpreter, bool readStdin,
                  std::function<void()> onQuit);
    ~ControlServer();  // stops the thread, closes every descriptor, removes the socket
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    void Start();
    const std::string& SocketPath() const { return socketPath_; }

private:
    struct Client;

    void Run();
    void Accept(std::vector<Client>& clients);
    bool ServeClient(Client& client, short events);  // false: close it
    bool HandleLines(std::string& input, std::string& output);
    void ServeStdin(bool& stdinOpen, std::string& input);

    const std::string socketPath_;
    ControlCommandInterpreter& interpreter_;
    const bool readStdin_;
    const std::function<void()> onQuit_;
    int listenFd_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::thread thread_;
};

}  // namespace rd6emu
