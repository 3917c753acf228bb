/*
 * Runs one command with fork and execve and waits for it by taking the blocked signals from
 * ChildProcessSignals with sigwaitinfo. The environment is the parent's environ with the requested
 * changes applied. It is built before fork, so the child only resets its signal mask and SIGPIPE
 * handling before it execs. Termination signals that arrive in the meantime are forwarded to the
 * child, and each SIGCHLD triggers a non-blocking waitpid until this child's status is collected.
 */
#include "ChildProcess.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace rd6emu {

namespace {

std::vector<std::string> ChangedEnvironment(const std::vector<EnvironmentChange>& changes)
{
    // The child's environment comes out sorted by name, and where environ repeats a name, the
    // later entry wins; entries without '=' are dropped.
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        std::size_t equals = text.find('=');
        if (equals != std::string::npos)
            variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const EnvironmentChange& change : changes) {
        if (change.value)
            variables[change.name] = *change.value;
        else
            variables.erase(change.name);
    }
    std::vector<std::string> result;
    for (const auto& [name, value] : variables)
        result.push_back(name + "=" + value);
    return result;
}

// The pointers point into texts, so texts must outlive the result and must not grow; the trailing
// null ends the array, as execve requires.
std::vector<char*> Pointers(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

sigset_t ChildProcessSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGCHLD})
        sigaddset(&signals, signal);
    return signals;
}

int RunChildProcess(const std::string& executable, const std::vector<std::string>& arguments,
                    const std::vector<EnvironmentChange>& changes)
{
    std::vector<std::string> environment = ChangedEnvironment(changes);
    std::vector<std::string> argumentTexts = arguments;
    std::vector<char*> argv = Pointers(argumentTexts);
    std::vector<char*> envp = Pointers(environment);
    const sigset_t signals = ChildProcessSignals();

    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        sigset_t none;
        sigemptyset(&none);
        // The blocked mask survives execve, so it is cleared here; otherwise the command would
        // never see SIGINT or SIGTERM.
        sigprocmask(SIG_SETMASK, &none, nullptr);
        signal(SIGPIPE, SIG_DFL);
        execve(executable.c_str(), argv.data(), envp.data());
        const char message[] = "rd6emu: cannot execute the command\n";
        (void)!write(STDERR_FILENO, message, sizeof message - 1);
        // 127 reports a command that could not be executed, and _exit skips the parent's atexit
        // handlers and buffered output.
        _exit(127);
    }

    while (true) {
        siginfo_t info;
        int signal = sigwaitinfo(&signals, &info);
        if (signal < 0)
            continue;
        if (signal != SIGCHLD) {
            kill(pid, signal);
            continue;
        }
        int status = 0;
        // With WNOHANG, a SIGCHLD that does not mean this child has ended returns 0 here, and the
        // loop waits again.
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
}

}  // namespace rd6emu
