/*
 * Extends INI access in two ways. Some helpers take an already loaded TCustomIniFile and convert
 * values (GUID text, cp1251 characters, unsigned 64-bit numbers) or search several sections and
 * keys in order. Others take a file name, load a TMemIniFile, act on it and drop it. The file-name
 * writers hold TIniFileEditLock across load, change and UpdateFile, so another writer cannot slip
 * between the read and the write.
 */
#include "IniFilesClassHelperUnit.h"

#include "CodePage1251Unit.h"
#include "ExceptionUnit.h"
#include "IniFileEditLockUnit.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace {

// 2 braces + 32 hex digits + 4 dashes = 38.
constexpr size_t CGUIDTextLength = 38;

int HexDigitValue(char aChar)
{
    if (aChar >= '0' && aChar <= '9')
        return aChar - '0';
    if (aChar >= 'a' && aChar <= 'f')
        return aChar - 'a' + 10;
    if (aChar >= 'A' && aChar <= 'F')
        return aChar - 'A' + 10;
    return -1;
}

// aCount hexadecimal digits at aText[aAt] as one number.
bool ReadHex(const std::string& aText, size_t aAt, size_t aCount, uint64_t& aValue)
{
    // Callers pass at most 8 digits, so the value cannot overflow. TryStringToGUID has already
    // checked the length, so every index read is in range.
    uint64_t value = 0;
    for (size_t i = 0; i < aCount; ++i) {
        const int digit = HexDigitValue(aText[aAt + i]);
        if (digit < 0)
            return false;
        value = value * 16 + static_cast<uint64_t>(digit);
    }
    aValue = value;
    return true;
}

std::string TemporaryFolder()
{
    const char* folder = std::getenv("TMPDIR");
    // Only an absolute TMPDIR is used; an empty or relative one falls back to /tmp.
    if (folder != nullptr && folder[0] == '/')
        return folder;
    return "/tmp";
}

}  // namespace

std::string TCustomIniClassHelper::GUIDToString(const TGUID& aGUID)
{
    char text[CGUIDTextLength + 1];
    // The fixed-width fields give exactly the 38-character layout that TryStringToGUID checks.
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", aGUID.D1, aGUID.D2,
                  aGUID.D3, aGUID.D4[0], aGUID.D4[1], aGUID.D4[2], aGUID.D4[3], aGUID.D4[4], aGUID.D4[5],
                  aGUID.D4[6], aGUID.D4[7]);
    return text;
}

bool TCustomIniClassHelper::TryStringToGUID(const std::string& aText, TGUID& aGUID)
{
    // The layout is '{' at 0, then 8 digits, then '-' at 9, 4 digits, '-' at 14, 4 digits, '-' at
    // 19, 4 digits (two bytes), '-' at 24, 12 digits (six bytes), and '}' at 37.
    if (aText.size() != CGUIDTextLength || aText.front() != '{' || aText.back() != '}' || aText[9] != '-' ||
        aText[14] != '-' || aText[19] != '-' || aText[24] != '-')
        return false;
    // Parsing goes into a local copy, so on any failure aGUID is left exactly as the caller passed
    // it.
    TGUID guid;
    uint64_t value = 0;
    if (!ReadHex(aText, 1, 8, value))
        return false;
    guid.D1 = static_cast<uint32_t>(value);
    if (!ReadHex(aText, 10, 4, value))
        return false;
    guid.D2 = static_cast<uint16_t>(value);
    if (!ReadHex(aText, 15, 4, value))
        return false;
    guid.D3 = static_cast<uint16_t>(value);
    // Start of each two-digit byte; the jump from 22 to 25 skips the dash at 24.
    static constexpr size_t CByteAt[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (size_t i = 0; i < 8; ++i) {
        if (!ReadHex(aText, CByteAt[i], 2, value))
            return false;
        guid.D4[i] = static_cast<uint8_t>(value);
    }
    aGUID = guid;
    return true;
}

TGUID TCustomIniClassHelper::ReadGUID(const TCustomIniFile& aIniFile, const std::string& aSection,
                                      const std::string& aIdent, const TGUID& aDefault)
{
    TGUID result = aDefault;
    return TryStringToGUID(aIniFile.ReadString(aSection, aIdent, ""), result) ? result : aDefault;
}

void TCustomIniClassHelper::WriteGUID(TCustomIniFile& aIniFile, const std::string& aSection,
                                      const std::string& aIdent, const TGUID& aValue)
{
    aIniFile.WriteString(aSection, aIdent, GUIDToString(aValue));
}

char TCustomIniClassHelper::ReadAnsiChar(const TCustomIniFile& aIniFile, const std::string& aSection,
                                         const std::string& aIdent, char aDefault)
{
    // Conversion comes before taking the first byte, so a character encoded as several UTF-8 bytes
    // is read as its converted byte, not as its leading UTF-8 byte.
    const std::string text = Utf8ToCp1251(aIniFile.ReadString(aSection, aIdent, ""));
    return text.empty() ? aDefault : text.front();
}

void TCustomIniClassHelper::WriteAnsiChar(TCustomIniFile& aIniFile, const std::string& aSection,
                                          const std::string& aIdent, char aValue)
{
    aIniFile.WriteString(aSection, aIdent, Cp1251ToUtf8(std::string(1, aValue)));
}

uint64_t TCustomIniClassHelper::ReadUInt64(const TCustomIniFile& aIniFile, const std::string& aSection,
                                           const std::string& aIdent, uint64_t aDefault)
{
    // The default is passed as text, so a missing key parses straight back to aDefault. The digit
    // check rejects signs, blanks and "+", which from_chars alone would partly accept or stop at.
    const std::string text = aIniFile.ReadString(aSection, aIdent, std::to_string(aDefault));
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return aDefault;
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A value above 2^64-1, such as "18446744073709551616", makes from_chars report out of range,
    // so aDefault is returned.
    return error == std::errc() && end == text.data() + text.size() ? value : aDefault;
}

void TCustomIniClassHelper::WriteUInt64(TCustomIniFile& aIniFile, const std::string& aSection,
                                        const std::string& aIdent, uint64_t aValue)
{
    aIniFile.WriteString(aSection, aIdent, std::to_string(aValue));
}

std::string TCustomIniClassHelper::ReadString(const TCustomIniFile& aIniFile, const std::vector<std::string>& aSections,
                                              const std::vector<std::string>& aIdents, const std::string& aDefault)
{
    for (const std::string& section : aSections) {
        // A missing section is skipped, so the next listed section can supply the key.
        if (!aIniFile.SectionExists(section))
            continue;
        for (const std::string& ident : aIdents)
            if (aIniFile.ValueExists(section, ident))
                return aIniFile.ReadString(section, ident, aDefault);
    }
    return aDefault;
}

std::string TCustomIniClassHelper::ReadString(const TCustomIniFile& aIniFile, const std::vector<std::string>& aSections,
                                              const std::string& aIdent, const std::string& aDefault)
{
    // Wraps the single name in a one-element list and delegates; the next overload does the same
    // for the section.
    return ReadString(aIniFile, aSections, std::vector<std::string>{aIdent}, aDefault);
}

std::string TCustomIniClassHelper::ReadString(const TCustomIniFile& aIniFile, const std::string& aSection,
                                              const std::vector<std::string>& aIdents, const std::string& aDefault)
{
    return ReadString(aIniFile, std::vector<std::string>{aSection}, aIdents, aDefault);
}

bool TCustomIniClassHelper::ValueExists(const TCustomIniFile& aIniFile, const std::vector<std::string>& aSections,
                                        const std::vector<std::string>& aIdents)
{
    for (const std::string& section : aSections) {
        if (!aIniFile.SectionExists(section))
            continue;
        for (const std::string& ident : aIdents)
            if (aIniFile.ValueExists(section, ident))
                return true;
    }
    return false;
}

bool TCustomIniClassHelper::ValueExists(const TCustomIniFile& aIniFile, const std::string& aSection,
                                        const std::vector<std::string>& aIdents)
{
    return ValueExists(aIniFile, std::vector<std::string>{aSection}, aIdents);
}

bool TCustomIniClassHelper::ValuesExists(const TCustomIniFile& aIniFile, const std::string& aSection,
                                         const std::vector<std::string>& aIdents)
{
    // An empty list gives false rather than a vacuous true.
    if (aIdents.empty())
        return false;
    for (const std::string& ident : aIdents)
        if (!aIniFile.ValueExists(aSection, ident))
            return false;
    return true;
}

int32_t TCustomIniClassHelper::ReadInteger(const std::string& aFile, const std::string& aSection,
                                           const std::string& aIdent, int32_t aDefault)
{
    const TMemIniFile iniFile(aFile);
    return iniFile.ReadInteger(aSection, aIdent, aDefault);
}

void TCustomIniClassHelper::WriteInteger(const std::string& aFile, const std::string& aSection,
                                         const std::string& aIdent, int32_t aValue)
{
    // The lock is declared first, so it is destroyed last. It therefore covers loading, writing
    // and UpdateFile, and is released only after the file is written.
    const TIniFileEditLock lock(aFile);
    TMemIniFile iniFile(aFile);
    iniFile.WriteInteger(aSection, aIdent, aValue);
    iniFile.UpdateFile();
}

std::vector<std::string> TCustomIniClassHelper::ReadSections(const std::string& aFile)
{
    const TMemIniFile iniFile(aFile);
    std::vector<std::string> sections;
    iniFile.ReadSections(sections);
    return sections;
}

bool TCustomIniClassHelper::CheckSectionExists(const std::string& aFile, const std::string& aSection)
{
    const TMemIniFile iniFile(aFile);
    return iniFile.SectionExists(aSection);
}

void TCustomIniClassHelper::DeleteSection(const std::string& aFile, const std::string& aSection)
{
    // Same locked load-change-write order as WriteInteger.
    const TIniFileEditLock lock(aFile);
    TMemIniFile iniFile(aFile);
    iniFile.EraseSection(aSection);
    iniFile.UpdateFile();
}

std::unique_ptr<TMemIniFile> TCustomIniClassHelper::LoadFromMemoryStream(std::span<const uint8_t> aStream)
{
    auto iniFile = std::make_unique<TMemIniFile>();
    iniFile->SetText(std::string_view(reinterpret_cast<const char*>(aStream.data()), aStream.size()));
    return iniFile;
}

std::string TCustomIniClassHelper::CreateTempFile(const std::string& aPrefix)
{
    std::string path;
    ::close(CreateTempFile(aPrefix, ".ini", path));
    return path;
}

int TCustomIniClassHelper::CreateTempFile(const std::string& aPrefix, const std::string& aSuffix, std::string& aPath)
{
    // The six X's must come directly before the suffix. For "/tmp/rd6XXXXXX.ini", the suffix
    // length of 4 tells mkostemps where they end, and it replaces them in place through
    // path.data().
    std::string path = TemporaryFolder() + "/" + aPrefix + "XXXXXX" + aSuffix;
    const int file = ::mkostemps(path.data(), static_cast<int>(aSuffix.size()), O_CLOEXEC);
    if (file < 0)
        throw Exception("Cannot create a temporary file in \"" + TemporaryFolder() +
                        "\": " + std::system_category().message(errno));
    // aPath is set only after the file exists; on failure it is left untouched.
    aPath = path;
    return file;
}
