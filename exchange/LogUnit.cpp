/*
 * Writes the transports' traffic logs: each log call formats one timestamped line, builds the file
 * path from the running program's own path, and appends the line with a single write. COM lines
 * carry text; TCP and UDP lines carry the endpoint and the bytes in hex. LogBytes turns serial
 * bytes into hex and goes through the COM path. Appends take one mutex, so lines of the threads
 * that share it never interleave. A folder, file or write that fails drops the line instead of
 * reporting it.
 */
#include "LogUnit.h"

#include "ExceptionUnit.h"
#include "ExchangeContextUnit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <mutex>

// Atomic, so one thread may set a switch while transport threads read it without a data race.
std::atomic<bool> COMTrafficLogEnabled {false};
std::atomic<bool> TCPTrafficLogEnabled {false};
std::atomic<bool> UDPTrafficLogEnabled {false};

namespace {

// Serializes appends with the exchange context's mutex when TExchangeContext::Current() succeeds,
// else with a function-local static mutex shared by every caller that has no context.
std::mutex& LogLineMutex()
{
    try {
        return TExchangeContext::Current().LogMutex();
    } catch (const Exception&) {
        // A program without an exchange context still writes whole lines.
        static std::mutex fallback;
        return fallback;
    }
}

std::string ProgramFilePath()
{
    char path[PATH_MAX];
    // readlink writes no terminator, so the returned length bounds the string, and one byte is
    // kept free. On failure the path is empty, which makes LogFolder give "./debug" and
    // LogProgramName give an empty name.
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

std::string LogFilePath(const char* aSuffix)
{
    const std::string folder = LogFolder();
    ::mkdir(folder.c_str(), 0755);  // already there, or impossible: the line is lost either way
    // Example: a program at /opt/tool/reader.bin logging TCP gives
    // /opt/tool/debug/reader_exchange_tcp.txt.
    return folder + "/" + LogProgramName(ProgramFilePath()) + aSuffix;
}

void LogNetExchange(const char* aSuffix, const std::string& aHost, uint16_t aPort, const std::string& aDirection,
                    std::span<const uint8_t> aData)
{
    const std::string line =
        FormatNetLogLine(FormatLogTime(std::chrono::system_clock::now()), aHost, aPort, aDirection, aData);
    AppendLineToLogFile(LogFilePath(aSuffix), line);
}

}  // namespace

std::string FormatLogTime(std::chrono::system_clock::time_point aTime)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(aTime);
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(aTime.time_since_epoch()).count() % 1000;
    std::tm local {};
    ::localtime_r(&seconds, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(milliseconds < 0 ? milliseconds + 1000 : milliseconds));
    return text;
}

std::string FormatCOMLogLine(const std::string& aTime, const std::string& aDirection, const std::string& aText)
{
    return "[" + aTime + "]: " + aDirection + " " + aText;
}

std::string FormatNetLogLine(const std::string& aTime, const std::string& aHost, uint16_t aPort,
                             const std::string& aDirection, std::span<const uint8_t> aData)
{
    static constexpr char CDigits[] = "0123456789ABCDEF";
    std::string line = "[" + aTime + "] " + aHost + ":" + std::to_string(aPort) + ": " + aDirection + " ";
    line.reserve(line.size() + 2 * aData.size());
    for (uint8_t byte : aData) {
        line += CDigits[byte >> 4];
        line += CDigits[byte & 0x0F];
    }
    return line;
}

std::string LogProgramName(const std::string& aProgramPath)
{
    const size_t slash = aProgramPath.rfind('/');
    std::string name = slash == std::string::npos ? aProgramPath : aProgramPath.substr(slash + 1);
    const size_t dot = name.rfind('.');
    // dot > 0 keeps a name that only starts with a dot whole, and only the last extension goes:
    // "a.b.c" gives "a.b".
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return name;
}

std::string LogFolder()
{
    const std::string program = ProgramFilePath();
    const size_t slash = program.rfind('/');
    // A path without a slash, such as the empty one from a failed readlink, falls back to the
    // working folder.
    return (slash == std::string::npos ? std::string(".") : program.substr(0, slash)) + "/debug";
}

void LogCOMExchange(const std::string& aDirection, const std::string& aText)
{
    const std::string line = FormatCOMLogLine(FormatLogTime(std::chrono::system_clock::now()), aDirection, aText);
    AppendLineToLogFile(LogFilePath("_exchange_com.txt"), line);
}

void LogTCPExchange(const std::string& aHost, uint16_t aPort, const std::string& aDirection,
                    std::span<const uint8_t> aData)
{
    LogNetExchange("_exchange_tcp.txt", aHost, aPort, aDirection, aData);
}

void LogUDPExchange(const std::string& aHost, uint16_t aPort, const std::string& aDirection,
                    std::span<const uint8_t> aData)
{
    LogNetExchange("_exchange_udp.txt", aHost, aPort, aDirection, aData);
}

void AppendLineToLogFile(const std::string& aFileName, const std::string& aLine)
{
    const size_t slash = aFileName.rfind('/');
    // Splits at the last slash: "/x" gives folder "/", a bare name gives ".", and "/a/b/f" gives
    // "/a/b" and "f".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : aFileName.substr(0, slash);
    const std::string name = slash == std::string::npos ? aFileName : aFileName.substr(slash + 1);
    const std::string text = aLine + "\n";

    std::lock_guard<std::mutex> guard(LogLineMutex());
    // Holding the mutex across open and write keeps this process's lines whole and in order.
    // O_NOFOLLOW refuses a folder whose last component is a symbolic link, and openat then
    // resolves the name inside exactly that directory.
    const int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (directory < 0)
        return;
    // O_APPEND puts each write at the current end of the file, even when several processes append.
    const int file = ::openat(directory, name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    ::close(directory);
    if (file < 0)
        return;
    // One write per line: lines of other processes may land between ours, never inside them.
    ssize_t written;
    // A write interrupted by a signal before any byte is retried; other errors are ignored.
    do
        written = ::write(file, text.data(), text.size());
    while (written < 0 && errno == EINTR);
    ::close(file);
}

void LogBytes(const std::string& aPrefix, std::span<const uint8_t> aData)
{
    static constexpr char cDigits[] = "0123456789ABCDEF";
    // Example: 70000 bytes log only the first 65535, that is 131070 hex digits.
    const size_t count = std::min<size_t>(aData.size(), 0xFFFF);  // the count is 16 bits wide
    std::string text;
    text.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        text += cDigits[aData[i] >> 4];
        text += cDigits[aData[i] & 0x0F];
    }
    LogCOMExchange(aPrefix, text);
}
