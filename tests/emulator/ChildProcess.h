#pragma once
// Runs one command to its end from a process whose signals are blocked and waited for with sigwaitinfo:
// SIGINT, SIGTERM and SIGHUP are passed on to the child, SIGCHLD ends the wait.

#include <csignal>
#include <optional>
#include <string>
#include <vector>

namespace rd6emu {

struct EnvironmentChange {
    std::string name;
    std::optional<std::string> value;  // nullopt: remove it
};

// The signals the caller must block in every thread before calling; SIGCHLD among them.
sigset_t ChildProcessSignals();

// Exit status of the child, 128 + signal number when a signal ended it. Throws std::runtime_error when
// it cannot be started.
int RunChildProcess(const std::string& executable, const std::vector<std::string>& arguments,
                    const std::vector<EnvironmentChange>& changes);

}  // namespace rd6emu
