#pragma once
// rd6_status_owner (StatusOwnerHelper.cpp) as a child process for tests that need a status
// block's owner to be a real second process: one command line in, one reply line out.
// RD6_STATUS_OWNER names the helper's path.
#include "TRD6StatusUnit.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

extern char** environ;

namespace {

// rd6_status_owner as a child, one command line in, one reply line out.
class TOwnerProcess {
public:
    TOwnerProcess()
    {
        int toChild[2], fromChild[2];
        if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
        char* const arguments[] = {const_cast<char*>(RD6_STATUS_OWNER), nullptr};
        const int error = posix_spawn(&FPid, RD6_STATUS_OWNER, &actions, nullptr, arguments, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(toChild[0]);
        close(fromChild[1]);
        FInput = toChild[1];
        FOutput = fromChild[0];
        if (error != 0)
            throw std::runtime_error("posix_spawn: " + std::string(std::strerror(error)));
    }
    ~TOwnerProcess()
    {
        close(FInput);  // end of input ends the helper, which closes its block on the way out
        close(FOutput);
        if (FPid > 0)
            waitpid(FPid, nullptr, 0);
    }
    TOwnerProcess(const TOwnerProcess&) = delete;
    TOwnerProcess& operator=(const TOwnerProcess&) = delete;

    std::string Send(const std::string& aLine)
    {
        const std::string line = aLine + "\n";
        if (write(FInput, line.data(), line.size()) != ssize_t(line.size()))
            return "write failed";
        std::string reply;
        char c;
        while (read(FOutput, &c, 1) == 1 && c != '\n')
            reply += c;
        return reply;
    }
    void Kill()
    {
        kill(FPid, SIGKILL);
        waitpid(FPid, nullptr, 0);
        FPid = -1;
    }

private:
    pid_t FPid = -1;
    int FInput = -1;
    int FOutput = -1;
};

std::string SnapshotHex(const TRD6StatusSnapshot& aSnapshot)
{
    uint8_t bytes[sizeof aSnapshot];
    std::memcpy(bytes, &aSnapshot, sizeof bytes);
    std::string hex;
    for (const uint8_t byte : bytes) {
        constexpr char CDigits[] = "0123456789ABCDEF";
        hex += CDigits[byte >> 4];
        hex += CDigits[byte & 0x0F];
    }
    return hex;
}

}  // namespace
