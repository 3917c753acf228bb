/*
 * Builds the environment for programs under test: it reads variables, finds the ASan runtime an
 * executable links, orders the LD_PRELOAD entries and locates the executable as a PATH search
 * would.
 */
#include "PreloadEnvironment.h"

#include "ElfNeededLibraries.h"

#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace rd6emu {

namespace {

// An unset variable reads as an empty string, so callers only ever test for emptiness.
std::string Environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Splits on both colons and spaces and drops empty pieces: "a::b c" gives a, b, c.
std::vector<std::string> SplitPreload(const std::string& text)
{
    std::vector<std::string> parts;
    std::string part;
    for (char c : text) {
        if (c == ':' || c == ' ') {
            if (!part.empty())
                parts.push_back(part);
            part.clear();
        } else {
            part.push_back(c);
        }
    }
    if (!part.empty())
        parts.push_back(part);
    return parts;
}

}  // namespace

bool UmockdevPreloaded()
{
    return Environment("LD_PRELOAD").find("libumockdev-preload") != std::string::npos;
}

std::string AsanRuntimeFor(const std::string& executable)
{
    std::string forced = Environment(AsanRuntimeVariable);
    if (!forced.empty())
        return forced;
    // The first needed library whose name starts with libasan.so wins.
    for (const std::string& library : ElfNeededLibraries(executable))
        if (library.starts_with("libasan.so"))
            return library;
    return "";
}

// Example: asan libasan.so.8 and rest "libasan.so.8:libfoo.so" give
// "libasan.so.8:libumockdev-preload.so.0:libfoo.so"; an empty asan leaves no leading colon,
// because add skips the separator while the result is empty.
std::string ComposePreload(const std::string& asanRuntime, const std::string& rest)
{
    std::string result = asanRuntime;
    auto add = [&result](const std::string& part) {
        if (!result.empty())
            result += ":";
        result += part;
    };
    add(UmockdevPreloadLibrary);
    for (const std::string& part : SplitPreload(rest))
        if (part != asanRuntime && part.find("libumockdev-preload") == std::string::npos)
            add(part);
    return result;
}

std::string WithRelaxedAsanLinkOrder(const std::string& asanOptions)
{
    // An existing verify_asan_link_order setting is kept as given, whatever its value.
    if (asanOptions.find("verify_asan_link_order") != std::string::npos)
        return asanOptions;
    return asanOptions.empty() ? "verify_asan_link_order=0" : asanOptions + ":verify_asan_link_order=0";
}

std::string ResolveExecutable(const std::string& command)
{
    if (command.empty())
        throw std::runtime_error("empty command");
    if (command.find('/') != std::string::npos) {
        if (access(command.c_str(), X_OK) != 0)
            throw std::runtime_error("cannot run " + command);
        return command;
    }
    // An unset or empty PATH falls back to a fixed list, and an empty entry stands for the current
    // directory.
    std::istringstream path(Environment("PATH").empty() ? "/usr/local/bin:/usr/bin:/bin" : Environment("PATH"));
    std::string directory;
    while (std::getline(path, directory, ':')) {
        std::string candidate = (directory.empty() ? "." : directory) + "/" + command;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    throw std::runtime_error("command not found: " + command);
}

}  // namespace rd6emu
