/*
 * Loads INI text from a file or from bytes and keeps it as TMemIniFile's preamble plus an ordered
 * list of sections. The path is ReadWholeFile, then SetText, then DecodeText (turning BOM-marked
 * UTF-16 into UTF-8), then SplitLines, then Parse. Each section holds its entries in file order
 * and a KeyIndex from folded key name to entry position. FSectionIndex does the same for sections,
 * so any insert or erase that shifts positions must be followed by Reindex or ReindexSections.
 * TCustomIniFile's typed readers and writers go through ReadString and WriteString. GetText
 * serialises the content, and UpdateFile writes it through a temporary file, fsync and rename.
 */
#include "IniFilesUnit.h"
#include "PosixUtilityUnit.h"

#include "ExceptionUnit.h"

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <limits>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <system_error>
#include <type_traits>

namespace {

constexpr std::string_view CUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view CUtf16LEBom = "\xFF\xFE";
constexpr std::string_view CUtf16BEBom = "\xFE\xFF";
constexpr std::string_view CReplacementCharacter = "\xEF\xBF\xBD";


// Only space and tab count as blanks; any other control byte, such as a vertical tab, stays part
// of the text.
bool IsBlank(char aChar)
{
    return aChar == ' ' || aChar == '\t';
}

// Returns a view into the caller's buffer, so that buffer must outlive the result; " \tab\t" gives
// "ab".
std::string_view Trim(std::string_view aText)
{
    while (!aText.empty() && IsBlank(aText.front()))
        aText.remove_prefix(1);
    while (!aText.empty() && IsBlank(aText.back()))
        aText.remove_suffix(1);
    return aText;
}

// An empty text has no edge, so it gives false.
bool HasEdgeBlank(std::string_view aText)
{
    return !aText.empty() && (IsBlank(aText.front()) || IsBlank(aText.back()));
}

// Names compare with ASCII letters folded; other bytes, UTF-8 Cyrillic included, as they are.
std::string Fold(std::string_view aText)
{
    std::string result(aText);
    // Bytes of UTF-8 sequences never fall in 'A'..'Z', so multibyte letters pass through untouched
    // whichever way char is signed.
    for (char& c : result)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return result;
}

// A single double quote is not quoted, since both ends must be distinct characters; "\"\"" is
// quoted and unquotes to an empty value.
bool IsQuoted(std::string_view aValue)
{
    return aValue.size() >= 2 && aValue.front() == '"' && aValue.back() == '"';
}

// Strips exactly one pair, so "\"\"a\"\"" becomes "\"a\"".
std::string Unquote(std::string_view aValue)
{
    if (IsQuoted(aValue))
        aValue = aValue.substr(1, aValue.size() - 2);
    return std::string(aValue);
}

// Quotes exactly the values that trimming or unquoting would change on the next read.
std::string Quote(const std::string& aValue)
{
    // Example: " a" is written as "\" a\"" and Parse's trim and Unquote give back " a"; "\"x\"" is
    // written as "\"\"x\"\"" and reads back as "\"x\"".
    if (HasEdgeBlank(aValue) || IsQuoted(aValue))
        return '"' + aValue + '"';
    return aValue;
}

bool StartsWithBom(std::string_view aText)
{
    // Checks the same three marks DecodeText recognises, so GetText can tell when its output would
    // be taken for a BOM.
    return aText.starts_with(CUtf8Bom) || aText.starts_with(CUtf16LEBom) || aText.starts_with(CUtf16BEBom);
}

// UTF-16 to UTF-8. A code unit that does not decode (a lone surrogate, an odd last byte)
// becomes U+FFFD: content never makes loading fail.
std::string Utf16ToUtf8(std::string_view aBytes, const char* aEncoding)
{
    iconv_t cd = ::iconv_open("UTF-8", aEncoding);
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw Exception(std::string("INI text: no converter from ") + aEncoding + ": " + ErrorText(errno));
    // iconv_close serves as the deleter, so the converter is closed on every return and on a
    // throw.
    std::unique_ptr<void, int (*)(iconv_t)> closer(cd, ::iconv_close);

    std::string result;
    // Output is produced in 4096-byte chunks; the same buffer is reused after each chunk is
    // appended.
    std::string buffer(4096, '\0');
    char* in = const_cast<char*>(aBytes.data());
    size_t inLeft = aBytes.size();
    while (inLeft > 0) {
        char* out = buffer.data();
        size_t outLeft = buffer.size();
        // iconv advances in, inLeft, out and outLeft itself; errno is saved at once because the
        // append below may change it.
        const size_t done = ::iconv(cd, &in, &inLeft, &out, &outLeft);
        const int error = errno;
        // Whatever was converted before a stop is kept, whether iconv finished, filled the buffer
        // or hit a bad unit.
        result.append(buffer.data(), buffer.size() - outLeft);
        // Any return other than -1 means all input was consumed.
        if (done != static_cast<size_t>(-1))
            break;
        // E2BIG only means the output chunk is full; the loop appends it and converts on with the
        // same input position.
        if (error == E2BIG)
            continue;
        result += CReplacementCharacter;
        // Any other stop skips one UTF-16 code unit (two bytes), or the single odd byte at the
        // end, then the shift state is reset before going on. With one byte left, skip is 1 and
        // the loop ends.
        const size_t skip = std::min<size_t>(inLeft, 2);
        in += skip;
        inLeft -= skip;
        ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    return result;
}

std::string DecodeText(std::string_view aBytes)
{
    // Text with a UTF-8 BOM or no BOM at all is taken as it is, with no UTF-8 validation.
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
        // The break character itself is not part of the line; "a\r\nb" gives "a" and "b".
        lines.push_back(aText.substr(start, i - start));
        // A CR directly followed by LF is one break; "a\r\rb" gives "a", "", "b".
        if (aText[i] == '\r' && i + 1 < aText.size() && aText[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    // A last line without a break is kept, and a text ending in a break adds no empty line. The
    // views point into aText, so aText must outlive them.
    if (start < aText.size())
        lines.push_back(aText.substr(start));
    return lines;
}

bool HasLineBreakOrNul(std::string_view aText)
{
    // The explicit length 3 puts the NUL into the set; a view built from the literal alone would
    // end before it.
    return aText.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// A blank at either end would be trimmed away by Parse, so the section would come back under
// another name. A line break would split the header line.
void CheckSectionName(const std::string& aSection)
{
    if (HasLineBreakOrNul(aSection))
        throw Exception("INI section name holds a line break or NUL: refused");
    if (HasEdgeBlank(aSection))
        throw Exception("INI section name \"" + aSection + "\" starts or ends with a blank: refused");
}

// Each refusal matches a Parse rule. An empty key makes a bad line, "=" would move the split, "["
// or ";" would read as a header or comment, and edge blanks would be trimmed.
void CheckKeyName(const std::string& aIdent)
{
    if (HasLineBreakOrNul(aIdent))
        throw Exception("INI key name holds a line break or NUL: refused");
    if (aIdent.empty())
        throw Exception("INI key name is empty: refused");
    if (aIdent.find('=') != std::string::npos)
        throw Exception("INI key name \"" + aIdent + "\" holds \"=\": refused");
    if (aIdent.front() == '[' || aIdent.front() == ';')
        throw Exception("INI key name \"" + aIdent + "\" starts with \"[\" or \";\": refused");
    if (HasEdgeBlank(aIdent))
        throw Exception("INI key name \"" + aIdent + "\" starts or ends with a blank: refused");
}

// Edge blanks and quotes in values are allowed, since Quote protects them when writing.
void CheckValue(const std::string& aValue)
{
    if (HasLineBreakOrNul(aValue))
        throw Exception("INI value holds a line break or NUL: refused");
}

template <typename TInt>
bool TryParseInteger(std::string_view aText, TInt& aValue)
{
    using TUnsigned = std::make_unsigned_t<TInt>;
    constexpr TUnsigned CMaxUnsigned = std::numeric_limits<TUnsigned>::max();
    constexpr TUnsigned CMaxPositive = static_cast<TUnsigned>(std::numeric_limits<TInt>::max());

    size_t i = 0;
    const size_t n = aText.size();
    // Only code 32 is skipped and only in front; a tab or a trailing space makes the text fail.
    while (i < n && aText[i] == ' ')
        ++i;
    bool negative = false;
    if (i < n && (aText[i] == '+' || aText[i] == '-')) {
        negative = aText[i] == '-';
        ++i;
    }
    bool hex = false;
    // The sign comes before the hexadecimal mark, so "-$10" is accepted and gives -16. "0x" is
    // only looked for when no single-character mark matched.
    if (i < n && (aText[i] == '$' || aText[i] == 'x' || aText[i] == 'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < n && aText[i] == '0' && (aText[i + 1] == 'x' || aText[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    // A text that ends after the blanks, sign or mark fails: "", "-", "$" and "0x" all give false.
    if (i == n)
        return false;

    TUnsigned magnitude = 0;
    for (; i < n; ++i) {
        const char c = aText[i];
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (hex && c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (hex && c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return false;
        if (hex) {
            // A magnitude above max>>4 would lose bits when shifted by four. For 32 bits the limit
            // is 0x0FFFFFFF, so nine significant hexadecimal digits fail while leading zeros do
            // not.
            if (magnitude > (CMaxUnsigned >> 4))
                return false;
            magnitude = static_cast<TUnsigned>(magnitude * 16 + digit);
        } else {
            // Overflow test without overflowing: m*10+d <= max exactly when m <= (max-d)/10. For
            // 32 bits with d=5, m may be 429496729, giving 4294967295.
            if (magnitude > (CMaxUnsigned - digit) / 10)
                return false;
            magnitude = static_cast<TUnsigned>(magnitude * 10 + digit);
        }
    }
    // A negative number may reach one more than the positive limit. For int32, "-2147483648"
    // passes while "2147483648" fails.
    if (!hex && magnitude > CMaxPositive + (negative ? 1u : 0u))
        return false;
    // Hexadecimal texts are bit patterns: "$FFFFFFFF" is -1.
    const TUnsigned bits = negative ? static_cast<TUnsigned>(TUnsigned(0) - magnitude) : magnitude;
    // The negation wraps in the unsigned type and the conversion to signed keeps the bits, so "-1"
    // and "$FFFFFFFF" both give -1. aValue is only assigned here, so every false return leaves it
    // untouched.
    aValue = static_cast<TInt>(bits);
    return true;
}

// The whole text as one finite double; "." is the only decimal point std::from_chars knows.
bool TryParseFloat(std::string_view aText, double& aValue)
{
    double value = 0;
    const auto [end, error] = std::from_chars(aText.data(), aText.data() + aText.size(), value);
    // from_chars takes no leading blanks or "+". "inf" and "nan" parse but fail isfinite, and a
    // value out of range gives an error; any unread rest fails the end check.
    if (error != std::errc() || end != aText.data() + aText.size() || !std::isfinite(value))
        return false;
    aValue = value;
    return true;
}

std::string LocaleDecimalPoint()
{
    // Takes the separator of the C library's current LC_NUMERIC locale and falls back to "." when
    // the locale gives none.
    const lconv* conventions = std::localeconv();
    if (conventions == nullptr || conventions->decimal_point == nullptr || *conventions->decimal_point == '\0')
        return ".";
    return conventions->decimal_point;
}

std::string ReplaceAll(std::string aText, std::string_view aFrom, std::string_view aTo)
{
    // The search resumes after the inserted text, so a replacement that contains aFrom is not
    // replaced again.
    for (size_t at = aText.find(aFrom); at != std::string::npos; at = aText.find(aFrom, at + aTo.size()))
        aText.replace(at, aFrom.size(), aTo);
    return aText;
}

// The process umask without changing it (umask(2) cannot be read without a write, which
// would race with other threads creating files).
mode_t CurrentUmask()
{
    // Reads the "Umask:" line of /proc/self/status as octal. When the file or the line is missing
    // or does not parse, 022 is assumed.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            unsigned long mask = 0;
            // substr(6) drops "Umask:", and Trim drops the tab that follows it.
            const std::string_view text = Trim(std::string_view(line).substr(6));
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), mask, 8);
            // Only the nine permission bits of the mask are used.
            if (error == std::errc())
                return static_cast<mode_t>(mask & 0777);
        }
    }
    return 022;
}

// The temporary file of an atomic replacement; removed unless it was renamed into place.
class TTemporaryFile {
public:
    // mkostemp overwrites the trailing XXXXXX of FPath in place, so FPath then names the real
    // file. O_CLOEXEC keeps the descriptor out of exec'd children.
    explicit TTemporaryFile(std::string aTemplate) : FPath(std::move(aTemplate))
    {
        FFile = ::mkostemp(FPath.data(), O_CLOEXEC);
        if (FFile < 0)
            throw Exception("Cannot create a temporary file \"" + FPath + "\": " + ErrorText(errno));
    }
    // Every throw between creation and rename ends up here, closing the descriptor and removing
    // the half-written file.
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
        // FFile is set to -1 so the destructor does not close the descriptor a second time.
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

// write may take only part of the data, so the loop goes on from where it stopped. EINTR is
// retried, and any other error throws with the path the caller gave.
void WriteAll(int aFile, std::string_view aData, const std::string& aPath)
{
    while (!aData.empty()) {
        const ssize_t written = ::write(aFile, aData.data(), aData.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throw Exception("Cannot write INI file \"" + aPath + "\": " + ErrorText(errno));
        }
        aData.remove_prefix(static_cast<size_t>(written));
    }
}

void SyncDirectory(const std::string& aDirectory)
{
    // A directory that cannot be opened is skipped silently.
    const int directory = ::open(aDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0)
        return;
    // The rename is done either way; this only hurries it to the disk.
    ::fsync(directory);
    ::close(directory);
}

// Replaces aPath by a file holding aContent, never leaving a half-written file at aPath.
void ReplaceFileAtomically(const std::string& aPath, std::string_view aContent, mode_t aNewFileMode,
                           std::optional<mode_t> aFixedMode)
{
    // With the link resolved, the temporary file goes next to the real file and rename replaces
    // that file, not the link.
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
    // stat follows links. A directory, FIFO or device is refused, ENOENT means a new file, and any
    // other error throws.
    if (::stat(target.c_str(), &oldStat) == 0) {
        if (!S_ISREG(oldStat.st_mode))
            throw Exception("Cannot write INI file \"" + aPath + "\": not a regular file");
        exists = true;
    } else if (errno != ENOENT) {
        throw Exception("Cannot write INI file \"" + aPath + "\": " + ErrorText(errno));
    }

    const size_t slash = target.rfind('/');
    // Examples: "a.ini" gives "." and "a.ini"; "/a.ini" gives "/"; "/etc/x/a.ini" gives "/etc/x".
    // The temporary file must be in the same directory so rename stays on one file system.
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    TTemporaryFile temporary(directory + "/." + name + ".XXXXXX");

    // A new file gets the requested mode less the umask: 0666 with umask 027 gives 0640.
    mode_t mode = (aNewFileMode & 07777) & ~CurrentUmask();
    if (exists) {
        // Best effort: only root may give the file back to another owner. Before the chmod,
        // since a chown clears the set-id bits.
        if (::fchown(temporary.File(), oldStat.st_uid, oldStat.st_gid) != 0) {
            // Not permitted: the new file stays ours.
        }
        // An existing file keeps its own permission bits, set-id and sticky bits included.
        mode = oldStat.st_mode & 07777;
    }
    // A fixed mode ignores both the umask and the old file's mode.
    if (aFixedMode)
        mode = *aFixedMode;
    // The mode is always set explicitly.
    if (::fchmod(temporary.File(), mode) != 0)
        throw Exception("Cannot set the mode of \"" + temporary.Path() + "\": " + ErrorText(errno));

    WriteAll(temporary.File(), aContent, aPath);
    // The data must be on disk before the rename, or a crash could leave the new name holding an
    // empty or partial file.
    if (::fsync(temporary.File()) != 0)
        throw Exception("Cannot write INI file \"" + aPath + "\": " + ErrorText(errno));
    if (temporary.Close() != 0)
        throw Exception("Cannot write INI file \"" + aPath + "\": " + ErrorText(errno));
    // rename swaps the file in one step, so readers see either the whole old file or the whole new
    // one.
    if (::rename(temporary.Path().c_str(), target.c_str()) != 0)
        throw Exception("Cannot replace INI file \"" + aPath + "\": " + ErrorText(errno));
    // After the rename the temporary path no longer names the file, so the destructor must not
    // unlink it.
    temporary.MarkRenamed();
    // Syncing the directory makes the rename itself durable.
    SyncDirectory(directory);
}

// Closes a descriptor at the end of a scope.
struct TFileCloser {
    // File must be an open descriptor; it is closed exactly once when the closer leaves scope.
    int File;
    ~TFileCloser() { ::close(File); }
};

// False when the file does not exist; other failures raise.
bool ReadWholeFile(const std::string& aPath, std::string& aContent)
{
    // O_NONBLOCK: a FIFO at the path must not hang the open; it is refused below.
    const int file = ::open(aPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    // ENOTDIR, where a path component is a regular file, is treated like a missing file.
    if (file < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return false;
        throw Exception("Cannot read INI file \"" + aPath + "\": " + ErrorText(errno));
    }
    const TFileCloser closer{file};
    struct stat st {};
    // fstat checks the object that was actually opened. A FIFO, directory or device is refused
    // before any read could block on it.
    if (::fstat(file, &st) != 0 || !S_ISREG(st.st_mode))
        throw Exception("Cannot read INI file \"" + aPath + "\": not a regular file");
    std::string content;
    // Reads until end of file rather than trusting st_size, so a file that changes size while
    // being read is still read to its end.
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(file, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw Exception("Cannot read INI file \"" + aPath + "\": " + ErrorText(errno));
        }
        if (got == 0)
            break;
        content.append(buffer, static_cast<size_t>(got));
    }
    // aContent is assigned only after a complete read, so on a throw it is left as it was.
    aContent = std::move(content);
    return true;
}

}  // namespace

// ---- TCustomIniFile ----

TCustomIniFile::TCustomIniFile(std::string aFileName) : FFileName(std::move(aFileName)) {}

TCustomIniFile::~TCustomIniFile() = default;

// A section holding only comments, or no keys at all, counts as missing in this default.
bool TCustomIniFile::SectionExists(const std::string& aSection) const
{
    std::vector<std::string> keys;
    ReadSection(aSection, keys);
    return !keys.empty();
}

// Folds every listed name and compares it, a linear scan over the section.
bool TCustomIniFile::ValueExists(const std::string& aSection, const std::string& aIdent) const
{
    std::vector<std::string> keys;
    ReadSection(aSection, keys);
    const std::string wanted = Fold(aIdent);
    return std::any_of(keys.begin(), keys.end(), [&](const std::string& aKey) { return Fold(aKey) == wanted; });
}

int32_t TCustomIniFile::ReadInteger(const std::string& aSection, const std::string& aIdent, int32_t aDefault) const
{
    int32_t value = aDefault;
    // A missing key reads as "", which TryStrToInt refuses, so aDefault comes back. "  42" gives
    // 42, while "42 " gives aDefault.
    return TryStrToInt(ReadString(aSection, aIdent, ""), value) ? value : aDefault;
}

void TCustomIniFile::WriteInteger(const std::string& aSection, const std::string& aIdent, int32_t aValue)
{
    WriteString(aSection, aIdent, std::to_string(aValue));
}

int64_t TCustomIniFile::ReadInt64(const std::string& aSection, const std::string& aIdent, int64_t aDefault) const
{
    int64_t value = aDefault;
    return TryStrToInt64(ReadString(aSection, aIdent, ""), value) ? value : aDefault;
}

void TCustomIniFile::WriteInt64(const std::string& aSection, const std::string& aIdent, int64_t aValue)
{
    WriteString(aSection, aIdent, std::to_string(aValue));
}

bool TCustomIniFile::ReadBool(const std::string& aSection, const std::string& aIdent, bool aDefault) const
{
    // aDefault passes as 1 or 0, so a missing or unreadable value keeps it. "2" reads as true,
    // "yes" as aDefault.
    return ReadInteger(aSection, aIdent, aDefault ? 1 : 0) != 0;
}

void TCustomIniFile::WriteBool(const std::string& aSection, const std::string& aIdent, bool aValue)
{
    WriteString(aSection, aIdent, aValue ? "1" : "0");
}

double TCustomIniFile::ReadFloat(const std::string& aSection, const std::string& aIdent, double aDefault) const
{
    std::string text = ReadString(aSection, aIdent, "");
    const std::string point = LocaleDecimalPoint();
    // With "," as the locale separator, a text containing "." gives aDefault outright: "1.5" fails
    // while "1,5" becomes "1.5" and reads as 1.5.
    if (point != ".") {
        if (text.find('.') != std::string::npos)
            return aDefault;
        text = ReplaceAll(std::move(text), point, ".");
    }
    double value = aDefault;
    return TryParseFloat(text, value) ? value : aDefault;
}

void TCustomIniFile::WriteFloat(const std::string& aSection, const std::string& aIdent, double aValue)
{
    char buffer[64];
    // to_chars without a format gives the shortest text that reads back to the same double: 0.1
    // gives "0.1", 1e300 gives "1e+300".
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, aValue);
    std::string text(buffer, result.ptr);
    const std::string point = LocaleDecimalPoint();
    if (point != ".")
        text = ReplaceAll(std::move(text), ".", point);
    WriteString(aSection, aIdent, text);
}

bool TCustomIniFile::TryStrToInt(std::string_view aText, int32_t& aValue)
{
    return TryParseInteger(aText, aValue);
}

bool TCustomIniFile::TryStrToInt64(std::string_view aText, int64_t& aValue)
{
    return TryParseInteger(aText, aValue);
}

// ---- TMemIniFile ----

TMemIniFile::TMemIniFile() = default;

// A missing file leaves the content empty with the name kept, so the first UpdateFile creates the
// file.
TMemIniFile::TMemIniFile(const std::string& aFileName) : TCustomIniFile(aFileName)
{
    std::string content;
    if (ReadWholeFile(aFileName, content))
        SetText(content);
}

// Rebuilds positions from scratch; only Key entries are indexed, never comments, bad lines or
// repeats.
void TMemIniFile::TSection::Reindex()
{
    KeyIndex.clear();
    for (size_t i = 0; i < Entries.size(); ++i)
        if (Entries[i].Kind == TEntryKind::Key)
            KeyIndex.emplace(Fold(Entries[i].Name), i);
}

// Needed after every erase from FSections, because later sections shift down by one.
void TMemIniFile::ReindexSections()
{
    FSectionIndex.clear();
    for (size_t i = 0; i < FSections.size(); ++i)
        FSectionIndex.emplace(Fold(FSections[i].Name), i);
}

// The pointer stays valid only until FSections grows or loses an element.
TMemIniFile::TSection* TMemIniFile::FindSection(const std::string& aSection)
{
    const auto found = FSectionIndex.find(Fold(aSection));
    return found == FSectionIndex.end() ? nullptr : &FSections[found->second];
}

const TMemIniFile::TSection* TMemIniFile::FindSection(const std::string& aSection) const
{
    const auto found = FSectionIndex.find(Fold(aSection));
    return found == FSectionIndex.end() ? nullptr : &FSections[found->second];
}

const TMemIniFile::TEntry* TMemIniFile::FindKey(const std::string& aSection, const std::string& aIdent) const
{
    const TSection* section = FindSection(aSection);
    if (section == nullptr)
        return nullptr;
    const auto found = section->KeyIndex.find(Fold(aIdent));
    return found == section->KeyIndex.end() ? nullptr : &section->Entries[found->second];
}

// The index entry is registered with the position the section is about to take. The caller must
// first make sure the folded name is absent, since emplace would keep an existing entry.
TMemIniFile::TSection& TMemIniFile::AddSection(const std::string& aName)
{
    FSectionIndex.emplace(Fold(aName), FSections.size());
    FSections.push_back(TSection{aName, {}, {}});
    return FSections.back();
}

// The file name and both file modes are left as they are.
void TMemIniFile::Clear()
{
    FPreamble.clear();
    FSections.clear();
    FSectionIndex.clear();
    FBadLines.clear();
}

void TMemIniFile::SetText(std::string_view aBytes)
{
    // The old content and bad-line list are discarded even when aBytes is empty.
    Clear();
    Parse(DecodeText(aBytes));
}

void TMemIniFile::Parse(const std::string& aText)
{
    TSection* current = nullptr;
    // Blank lines are counted too, so numbers match lines of the decoded text.
    int lineNumber = 0;
    for (const std::string_view rawLine : SplitLines(aText)) {
        ++lineNumber;
        const std::string_view line = Trim(rawLine);
        if (line.empty())
            continue;
        // Until the first header, every line goes to the preamble.
        std::vector<TEntry>& entries = current != nullptr ? current->Entries : FPreamble;
        // A bad line is stored in place so GetText writes it back unchanged, and it is also listed
        // for the log.
        const auto keepBadLine = [&](TEntryKind aKind, std::string aKey) {
            entries.push_back(TEntry{aKind, std::move(aKey), std::string(line)});
            FBadLines.push_back(TIniBadLine{lineNumber, std::string(line)});
        };

        if (line.front() == ';') {
            entries.push_back(TEntry{TEntryKind::Comment, {}, std::string(line)});
        } else if (line.front() == '[') {
            // "[" alone or without "]" is a bad line; "[]" passes and names a section with an
            // empty name.
            if (line.size() < 2 || line.back() != ']') {
                keepBadLine(TEntryKind::Other, {});
                continue;
            }
            // The name is trimmed, so "[ a ]" is section "a". A repeated header makes current
            // point at the first section, and the repeated header line itself is not kept.
            const std::string name(Trim(line.substr(1, line.size() - 2)));
            current = FindSection(name);
            if (current == nullptr)
                current = &AddSection(name);
        } else if (const size_t equals = line.find('='); equals != std::string_view::npos) {
            // The split is at the first "=": "a=b=c" gives key "a" and value "b=c".
            const std::string_view key = Trim(line.substr(0, equals));
            // "=x" has an empty key, and a key before any header has no section; both are kept as
            // bad lines.
            if (key.empty() || current == nullptr) {
                keepBadLine(TEntryKind::Other, {});
                continue;
            }
            std::string folded = Fold(key);
            // A repeat keeps its folded name so DeleteKey can find it; the first value keeps
            // winning.
            if (current->KeyIndex.count(folded) != 0) {
                keepBadLine(TEntryKind::Repeat, std::move(folded));
                continue;
            }
            current->KeyIndex.emplace(std::move(folded), current->Entries.size());
            // The value is trimmed before one quote pair is stripped: "k = \" x \"" gives " x ".
            current->Entries.push_back(TEntry{TEntryKind::Key, std::string(key), Unquote(Trim(line.substr(equals + 1)))});
        } else {
            // A non-empty line with no "=" that is neither header nor comment is kept as Other.
            keepBadLine(TEntryKind::Other, {});
        }
    }
}

std::string TMemIniFile::GetText() const
{
    std::string text;
    // Non-key entries are written back as their stored trimmed line; only key values go through
    // Quote.
    const auto appendEntry = [&](const TEntry& aEntry) {
        if (aEntry.Kind == TEntryKind::Key)
            text += aEntry.Name + '=' + Quote(aEntry.Value);
        else
            text += aEntry.Value;
        text += '\n';
    };
    for (const TEntry& entry : FPreamble)
        appendEntry(entry);
    for (const TSection& section : FSections) {
        // A blank line separates sections, with none before the first header when there is no
        // preamble.
        if (!text.empty())
            text += '\n';
        text += '[' + section.Name + "]\n";
        for (const TEntry& entry : section.Entries)
            appendEntry(entry);
    }
    // A kept line that begins with BOM bytes must not become the file's BOM on the next load.
    if (StartsWithBom(text))
        text.insert(0, "\n");
    return text;
}

bool TMemIniFile::SectionExists(const std::string& aSection) const
{
    // Any header counts, even one with no keys, unlike the base default.
    return FindSection(aSection) != nullptr;
}

bool TMemIniFile::ValueExists(const std::string& aSection, const std::string& aIdent) const
{
    return FindKey(aSection, aIdent) != nullptr;
}

std::string TMemIniFile::ReadString(const std::string& aSection, const std::string& aIdent,
                                    const std::string& aDefault) const
{
    const TEntry* entry = FindKey(aSection, aIdent);
    return entry != nullptr ? entry->Value : aDefault;
}

void TMemIniFile::WriteString(const std::string& aSection, const std::string& aIdent, const std::string& aValue)
{
    // All checks run before any change, so a refused call leaves the content as it was.
    CheckSectionName(aSection);
    CheckKeyName(aIdent);
    CheckValue(aValue);

    TSection* section = FindSection(aSection);
    if (section == nullptr)
        section = &AddSection(aSection);
    // An existing key keeps its first spelling; only its value changes.
    if (const auto found = section->KeyIndex.find(Fold(aIdent)); found != section->KeyIndex.end()) {
        section->Entries[found->second].Value = aValue;
        return;
    }
    auto& entries = section->Entries;
    // Example: entries [k1, ;c1, ;c2] put the new key at position 1, before ;c1. A section of only
    // comments gets the key first.
    auto at = entries.end();
    while (at != entries.begin() && std::prev(at)->Kind == TEntryKind::Comment)
        --at;
    // Appending leaves every position in place, so one index entry is enough; an insert before
    // comments needs a full Reindex.
    const bool appended = at == entries.end();
    entries.insert(at, TEntry{TEntryKind::Key, aIdent, aValue});
    if (appended)
        section->KeyIndex.emplace(Fold(aIdent), entries.size() - 1);
    else
        section->Reindex();
}

double TMemIniFile::ReadFloat(const std::string& aSection, const std::string& aIdent, double aDefault) const
{
    std::string text = ReadString(aSection, aIdent, "");
    // Both "," and "." become ".", so "1,5" and "1.5" give 1.5, while "1,000.5" becomes "1.000.5"
    // and fails.
    std::replace(text.begin(), text.end(), ',', '.');
    double value = aDefault;
    return TryParseFloat(text, value) ? value : aDefault;
}

void TMemIniFile::ReadSection(const std::string& aSection, std::vector<std::string>& aStrings) const
{
    const TSection* section = FindSection(aSection);
    if (section == nullptr)
        return;
    // Names come in their first spelling; repeats and bad lines are not listed.
    for (const TEntry& entry : section->Entries)
        if (entry.Kind == TEntryKind::Key)
            aStrings.push_back(entry.Name);
}

void TMemIniFile::ReadSections(std::vector<std::string>& aStrings) const
{
    for (const TSection& section : FSections)
        aStrings.push_back(section.Name);
}

void TMemIniFile::ReadSectionValues(const std::string& aSection, std::vector<std::string>& aStrings) const
{
    const TSection* section = FindSection(aSection);
    if (section == nullptr)
        return;
    // Values come as stored, without Quote, so " x " comes out as "k= x ".
    for (const TEntry& entry : section->Entries)
        if (entry.Kind == TEntryKind::Key)
            aStrings.push_back(entry.Name + '=' + entry.Value);
}

void TMemIniFile::EraseSection(const std::string& aSection)
{
    const auto found = FSectionIndex.find(Fold(aSection));
    if (found == FSectionIndex.end())
        return;
    // The section's comments and bad lines go with it.
    FSections.erase(FSections.begin() + static_cast<std::ptrdiff_t>(found->second));
    ReindexSections();
}

void TMemIniFile::DeleteKey(const std::string& aSection, const std::string& aIdent)
{
    TSection* section = FindSection(aSection);
    if (section == nullptr)
        return;
    const std::string folded = Fold(aIdent);
    const auto before = section->Entries.size();
    // A repeat's Name is already folded, so it is compared directly.
    std::erase_if(section->Entries, [&](const TEntry& aEntry) {
        return (aEntry.Kind == TEntryKind::Key && Fold(aEntry.Name) == folded) ||
               (aEntry.Kind == TEntryKind::Repeat && aEntry.Name == folded);
    });
    // Reindex runs only when something was removed, since removal shifts later entries.
    if (section->Entries.size() != before)
        section->Reindex();
}

void TMemIniFile::UpdateFile()
{
    if (FileName().empty())
        return;
    // The text is written even when nothing changed since loading.
    ReplaceFileAtomically(FileName(), GetText(), FNewFileMode, FFixedFileMode);
}
