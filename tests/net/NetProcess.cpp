/*
 * Runs a program as a child process and reaps it by pid. The constructor forks and execs the first
 * argument as a path, and the child exits with 127 when exec fails. Wait polls waitpid every 10 ms
 * until its deadline and uses SIGKILL on timeout. The destructor sends SIGTERM and then waits up
 * to 5 s.
 */
#include "NetProcess.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

TChildProcess::TChildProcess(const std::vector<std::string>& aArguments)
{
    std::vector<char*> argv;
    for (const auto& argument : aArguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    FPid = ::fork();
    if (FPid == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
}

TChildProcess::~TChildProcess()
{
    if (FPid > 0) {
        ::kill(FPid, SIGTERM);
        if (Wait(5000) < 0)
            ::waitpid(FPid, nullptr, 0);
    }
}

int TChildProcess::Wait(int aTimeoutMs)
{
    if (FPid <= 0)
        return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(aTimeoutMs);
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(FPid, &status, WNOHANG);
        if (done == FPid) {
            // Clearing the pid keeps the destructor from signalling a child that was already
            // reaped.
            FPid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(FPid, SIGKILL);
            ::waitpid(FPid, nullptr, 0);
            FPid = -1;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
