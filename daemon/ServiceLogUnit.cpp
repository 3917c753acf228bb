/*
 * Sends every service message to standard output or to syslog, under one process-wide mutex. On
 * the calling thread, error lines are also copied into the innermost live TServiceErrorCollector.
 * Collectors form a per-thread stack: each one points back to the collector it replaced and puts
 * it back when it is destroyed.
 */
#include "ServiceLogUnit.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>

std::atomic<uint8_t> RunMode{CRunModeNotSet};

namespace {

std::mutex& LogMutex()
{
    static std::mutex mutex;
    return mutex;
}

// thread_local, so another thread's errors never land in this thread's collector.
thread_local TServiceErrorCollector* GErrorCollector = nullptr;

// Caller holds LogMutex, so lines of several threads never interleave.
void WriteLineLocked(const std::string& aText)
{
    std::string line = aText;
    line += '\n';
    const char* data = line.data();
    size_t left = line.size();
    // Loops over partial writes until the whole line, with its newline, is out.
    while (left > 0) {
        const ssize_t written = ::write(STDOUT_FILENO, data, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return;  // EPIPE, EBADF...: nobody reads the log, the service goes on
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
}

} // namespace

TServiceLogTarget ServiceLogTarget()
{
    return RunMode.load() == CRunModeDaemon ? TServiceLogTarget::Syslog : TServiceLogTarget::StdOut;
}

void LogServiceMessage(int aPriority, const std::string& aText)
{
    WriteServiceLog(ServiceLogTarget(), aPriority, aText);
}

TServiceErrorCollector::TServiceErrorCollector() : FOuter(GErrorCollector)
{
    GErrorCollector = this;
}

TServiceErrorCollector::~TServiceErrorCollector()
{
    GErrorCollector = FOuter;
}

std::string TServiceErrorCollector::Text() const
{
    std::string text;
    // Lines "a" and "b" give "a; b".
    for (const std::string& line : FLines)
        text += (text.empty() ? "" : "; ") + line;
    return text;
}

void WriteServiceLog(TServiceLogTarget aTarget, int aPriority, const std::string& aText)
{
    // Syslog priorities: a smaller number is worse.
    if (GErrorCollector != nullptr && aPriority <= LOG_ERR)
        GErrorCollector->FLines.push_back(aText);
    std::lock_guard lock(LogMutex());
    if (aTarget == TServiceLogTarget::Syslog)
        syslog(aPriority, "%s", aText.c_str());  // the text is data, never a format
    else
        WriteLineLocked(aText);
}

void OpenServiceLog()
{
    openlog(nullptr, LOG_PID | LOG_NDELAY, LOG_DAEMON);
}

void CloseServiceLog()
{
    closelog();
}
