/*
 * Works out the home folder, the program's invocation name and the desktop's documents folder from
 * the environment, the account database and the XDG user-dirs file. The invocation path lives in
 * one function-local static that SetProgramPath overwrites. HomeFolder is used both directly and
 * while reading the user-dirs file, to place the file and to expand "$HOME" in its entry. Failures
 * give empty strings instead of exceptions.
 */
#include "SchemeEnvironmentUnit.h"

#include "ExceptionUnit.h"
#include "LogUnit.h"
#include "TextFileUnit.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

std::string& ProgramPath()
{
    // glibc keeps argv[0] from start-up; main may set it again.
    static std::string path = program_invocation_name != nullptr ? program_invocation_name : "";
    return path;
}

std::string AccountHomeFolder()
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // The suggested size may be -1 when the system gives none, so 16384 bytes are used then.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    for (;;) {
        passwd entry {};
        passwd* found = nullptr;
        const int error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
        // ERANGE means the entry did not fit: the buffer doubles, 16384 to 32768 and so on, until
        // it reaches 1 MiB, after which the error makes the result empty.
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // No entry for the user id, or an entry without a home directory, gives an empty folder.
        if (error != 0 || found == nullptr || found->pw_dir == nullptr)
            return {};
        return found->pw_dir;
    }
}

std::string_view TrimBlanks(std::string_view aText)
{
    while (!aText.empty() && (aText.front() == ' ' || aText.front() == '\t'))
        aText.remove_prefix(1);
    while (!aText.empty() && (aText.back() == ' ' || aText.back() == '\t'))
        aText.remove_suffix(1);
    return aText;
}

std::string UserDirsFile()
{
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    if (configHome != nullptr && configHome[0] == '/')
        return std::string(configHome) + "/user-dirs.dirs";
    const std::string home = HomeFolder();
    return home.empty() ? std::string() : home + "/.config/user-dirs.dirs";
}

}  // namespace

std::string HomeFolder()
{
    // Only an absolute HOME: a relative one would land wherever the program was started.
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return home;
    return AccountHomeFolder();
}

void SetProgramPath(const std::string& aPath)
{
    ProgramPath() = aPath;
}

std::string ProgramName()
{
    const std::string& path = ProgramPath();
    const size_t slash = path.rfind('/');
    // "/usr/bin/RD6L" gives "RD6L"; a path without a slash is returned whole.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ProgramBaseName()
{
    return LogProgramName(ProgramPath());
}

std::string DocumentsFolder()
{
    constexpr std::string_view CEntry = "XDG_DOCUMENTS_DIR=";
    constexpr std::string_view CHome = "$HOME";
    const std::string file = UserDirsFile();
    std::string content;
    try {
        if (file.empty() || !ReadWholeFile(file, content))
            return {};
    } catch (const Exception&) {
        return {};  // an unreadable file defines nothing, as a missing one
    }
    std::string folder;
    // Each matching line overwrites folder, so when the entry appears more than once the last one
    // counts.
    for (const std::string_view rawLine : SplitLines(content)) {
        std::string_view line = TrimBlanks(rawLine);
        if (!line.starts_with(CEntry))
            continue;
        line = TrimBlanks(line.substr(CEntry.size()));
        // Only a pair of quotes around the whole value is removed; a single or unmatched quote
        // stays in the text.
        if (line.size() >= 2 && line.front() == '"' && line.back() == '"')
            line = line.substr(1, line.size() - 2);
        // With HOME set to "/home/u", the value "$HOME/Documents" gives "/home/u/Documents"; only
        // a leading "$HOME" is expanded.
        folder = line.starts_with(CHome) ? HomeFolder() + std::string(line.substr(CHome.size())) : std::string(line);
    }
    // Only an absolute folder: a relative one would land wherever the program was started.
    return folder.starts_with('/') ? folder : std::string();
}

bool ForceDirectories(const std::string& aFolder)
{
    std::error_code error;
    std::filesystem::create_directories(aFolder, error);
    // create_directories clears the error when the folder already exists, and is_directory then
    // gives true; a regular file at the path gives false.
    return !error && std::filesystem::is_directory(aFolder, error);
}
