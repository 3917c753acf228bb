#include "TextFileUnit.h"

#include "ExceptionUnit.h"
#include "PosixUtilityUnit.h"

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <memory>

namespace {

constexpr std::string_view CUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view CUtf16LEBom = "\xFF\xFE";
constexpr std::string_view CUtf16BEBom = "\xFE\xFF";
constexpr std::string_view CReplacementCharacter = "\xEF\xBF\xBD";


// UTF-16 to UTF-8. A code unit that does not decode (a lone surrogate, an odd last byte)
// becomes U+FFFD: content never makes loading fail.
std::string Utf16ToUtf8(std::string_view aBytes, const char* aEncoding)
{
    iconv_t cd = ::iconv_open("UTF-8", aEncoding);
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw Exception(std::string("INI text: no converter from ") + aEncoding + ": " + ErrorText(errno));
    std::unique_ptr<void, int (*)(iconv_t)> closer(cd, ::iconv_close);

    std::string result;
    std::string buffer(4096, '\0');
    char* in = const_cast<char*>(aBytes.data());
    size_t inLeft = aBytes.size();
    while (inLeft > 0) {
        char* out = buffer.data();
        size_t outLeft = buffer.size();
        const size_t done = ::iconv(cd, &in, &inLeft, &out, &outLeft);
        const int error = errno;
        result.append(buffer.data(), buffer.size() - outLeft);
        if (done != static_cast<size_t>(-1))
            break;
        if (error == E2BIG)
            continue;
        result += CReplacementCharacter;
        const size_t skip = std::min<size_t>(inLeft, 2);
        in += skip;
        inLeft -= skip;
        ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    return result;
}

// The process umask without changing it (umask(2) cannot be read without a write, which
// would race with other threads creating files).
mode_t CurrentUmask()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            unsigned long mask = 0;
            std::string_view text = std::string_view(line).substr(6);
            while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
                text.remove_prefix(1);
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), mask, 8);
            if (error == std::errc())
                return static_cast<mode_t>(mask & 0777);
        }
    }
    return 022;
}

// The temporary file of an atomic replacement; removed unless it was renamed into place.
class TTemporaryFile {
public:
    explicit TTemporaryFile(std::string aTemplate) : FPath(std::move(aTemplate))
    {
        FFile = ::mkostemp(FPath.data(), O_CLOEXEC);
        if (FFile < 0)
            throw Exception("Cannot create a temporary file \"" + FPath + "\": " + ErrorText(errno));
    }
    ~TTemporaryFile()
    {
        if (FFile >= 0)
            ::close(FFile);
        if (!FRenamed)
            ::unlink(FPath.c_str());
    }
    TTemporaryFile(const TTemporaryFile&) = delete;
    TTemporaryFile& operator=(const TTemporaryFile&) = delete;

    int File() const { return FFile; }
    const std::string& Path() const { return FPath; }
    // Closes the descriptor; a failing close can mean lost data (NFS), so it counts.
    int Close()
    {
        const int result = ::close(FFile);
        FFile = -1;
        return result;
    }
    void MarkRenamed() { FRenamed = true; }

private:
    std::string FPath;
    int FFile = -1;
    bool FRenamed = false;
};

void WriteAll(int aFile, std::string_view aData, const std::string& aPath)
{
    while (!aData.empty()) {
        const ssize_t written = ::write(aFile, aData.data(), aData.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throw Exception("Cannot write file \"" + aPath + "\": " + ErrorText(errno));
        }
        aData.remove_prefix(static_cast<size_t>(written));
    }
}

void SyncDirectory(const std::string& aDirectory)
{
    const int directory = ::open(aDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0)
        return;
    // The rename is done either way; this only hurries it to the disk.
    ::fsync(directory);
    ::close(directory);
}

}  // namespace

bool StartsWithBom(std::string_view aText)
{
    return aText.starts_with(CUtf8Bom) || aText.starts_with(CUtf16LEBom) || aText.starts_with(CUtf16BEBom);
}

std::string DecodeText(std::string_view aBytes)
{
    if (aBytes.starts_with(CUtf8Bom))
        return std::string(aBytes.substr(CUtf8Bom.size()));
    if (aBytes.starts_with(CUtf16LEBom))
        return Utf16ToUtf8(aBytes.substr(CUtf16LEBom.size()), "UTF-16LE");
    if (aBytes.starts_with(CUtf16BEBom))
        return Utf16ToUtf8(aBytes.substr(CUtf16BEBom.size()), "UTF-16BE");
    return std::string(aBytes);
}

// LF, CR LF and a lone CR each end a line.
std::vector<std::string_view> SplitLines(std::string_view aText)
{
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (size_t i = 0; i < aText.size(); ++i) {
        if (aText[i] != '\n' && aText[i] != '\r')
            continue;
        lines.push_back(aText.substr(start, i - start));
        if (aText[i] == '\r' && i + 1 < aText.size() && aText[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < aText.size())
        lines.push_back(aText.substr(start));
    return lines;
}

// Replaces aPath by a file holding aContent, never leaving a half-written file at aPath.
void ReplaceFileAtomically(const std::string& aPath, std::string_view aContent, mode_t aNewFileMode,
                           std::optional<mode_t> aFixedMode)
{
    std::string target = aPath;
    struct stat linkStat {};
    if (::lstat(target.c_str(), &linkStat) == 0 && S_ISLNK(linkStat.st_mode)) {
        // Write through a symlink, so the link stays a link.
        std::unique_ptr<char, void (*)(void*)> resolved(::realpath(target.c_str(), nullptr), std::free);
        if (!resolved)
            throw Exception("Cannot resolve the link \"" + aPath + "\": " + ErrorText(errno));
        target = resolved.get();
    }

    struct stat oldStat {};
    bool exists = false;
    if (::stat(target.c_str(), &oldStat) == 0) {
        if (!S_ISREG(oldStat.st_mode))
            throw Exception("Cannot write file \"" + aPath + "\": not a regular file");
        exists = true;
    } else if (errno != ENOENT) {
        throw Exception("Cannot write file \"" + aPath + "\": " + ErrorText(errno));
    }

    const size_t slash = target.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    TTemporaryFile temporary(directory + "/." + name + ".XXXXXX");

    mode_t mode = (aNewFileMode & 07777) & ~CurrentUmask();
    if (exists) {
        // Best effort: only root may give the file back to another owner. Before the chmod,
        // since a chown clears the set-id bits.
        if (::fchown(temporary.File(), oldStat.st_uid, oldStat.st_gid) != 0) {
            // Not permitted: the new file stays ours.
        }
        mode = oldStat.st_mode & 07777;
    }
    if (aFixedMode)
        mode = *aFixedMode & 07777;
    if (::fchmod(temporary.File(), mode) != 0)
        throw Exception("Cannot set the mode of \"" + temporary.Path() + "\": " + ErrorText(errno));

    WriteAll(temporary.File(), aContent, aPath);
    if (::fsync(temporary.File()) != 0)
        throw Exception("Cannot write file \"" + aPath + "\": " + ErrorText(errno));
    if (temporary.Close() != 0)
        throw Exception("Cannot write file \"" + aPath + "\": " + ErrorText(errno));
    if (::rename(temporary.Path().c_str(), target.c_str()) != 0)
        throw Exception("Cannot replace file \"" + aPath + "\": " + ErrorText(errno));
    temporary.MarkRenamed();
    SyncDirectory(directory);
}

// False when the file does not exist; other failures raise.
bool ReadWholeFile(const std::string& aPath, std::string& aContent)
{
    // O_NONBLOCK: a FIFO at the path must not hang the open; it is refused below.
    const int file = ::open(aPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (file < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return false;
        throw Exception("Cannot read file \"" + aPath + "\": " + ErrorText(errno));
    }
    const TFileDescriptor closer(file);
    struct stat st {};
    if (::fstat(file, &st) != 0 || !S_ISREG(st.st_mode))
        throw Exception("Cannot read file \"" + aPath + "\": not a regular file");
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(file, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw Exception("Cannot read file \"" + aPath + "\": " + ErrorText(errno));
        }
        if (got == 0)
            break;
        content.append(buffer, static_cast<size_t>(got));
    }
    aContent = std::move(content);
    return true;
}

