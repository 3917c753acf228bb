#include "IniFilesUnit.h"

#include "AnsiStringRecordHelperUnit.h"
#include "ExceptionUnit.h"
#include "TextFileUnit.h"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <limits>
#include <system_error>
#include <type_traits>

namespace {

bool IsBlank(char aChar)
{
    return aChar == ' ' || aChar == '\t';
}

std::string_view Trim(std::string_view aText)
{
    while (!aText.empty() && IsBlank(aText.front()))
        aText.remove_prefix(1);
    while (!aText.empty() && IsBlank(aText.back()))
        aText.remove_suffix(1);
    return aText;
}

bool HasEdgeBlank(std::string_view aText)
{
    return !aText.empty() && (IsBlank(aText.front()) || IsBlank(aText.back()));
}

// Names compare with ASCII letters folded; other bytes, UTF-8 Cyrillic included, as they are.
std::string Fold(std::string_view aText)
{
    return TAnsiStringRecordHelper::LowerCaseASCII(aText);
}

bool IsQuoted(std::string_view aValue)
{
    return aValue.size() >= 2 && aValue.front() == '"' && aValue.back() == '"';
}

std::string Unquote(std::string_view aValue)
{
    if (IsQuoted(aValue))
        aValue = aValue.substr(1, aValue.size() - 2);
    return std::string(aValue);
}

// Quotes exactly the values that trimming or unquoting would change on the next read.
std::string Quote(const std::string& aValue)
{
    if (HasEdgeBlank(aValue) || IsQuoted(aValue))
        return '"' + aValue + '"';
    return aValue;
}

bool HasLineBreakOrNul(std::string_view aText)
{
    return aText.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

void CheckSectionName(const std::string& aSection)
{
    if (HasLineBreakOrNul(aSection))
        throw Exception("INI section name holds a line break or NUL: refused");
    if (HasEdgeBlank(aSection))
        throw Exception("INI section name \"" + aSection + "\" starts or ends with a blank: refused");
}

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
    while (i < n && aText[i] == ' ')
        ++i;
    bool negative = false;
    if (i < n && (aText[i] == '+' || aText[i] == '-')) {
        negative = aText[i] == '-';
        ++i;
    }
    bool hex = false;
    if (i < n && (aText[i] == '$' || aText[i] == 'x' || aText[i] == 'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < n && aText[i] == '0' && (aText[i + 1] == 'x' || aText[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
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
            if (magnitude > (CMaxUnsigned >> 4))
                return false;
            magnitude = static_cast<TUnsigned>(magnitude * 16 + digit);
        } else {
            if (magnitude > (CMaxUnsigned - digit) / 10)
                return false;
            magnitude = static_cast<TUnsigned>(magnitude * 10 + digit);
        }
    }
    if (!hex && magnitude > CMaxPositive + (negative ? 1u : 0u))
        return false;
    // Hexadecimal texts are bit patterns: "$FFFFFFFF" is -1.
    const TUnsigned bits = negative ? static_cast<TUnsigned>(TUnsigned(0) - magnitude) : magnitude;
    aValue = static_cast<TInt>(bits);
    return true;
}

// The whole text as one finite double; "." is the only decimal point std::from_chars knows.
bool TryParseFloat(std::string_view aText, double& aValue)
{
    double value = 0;
    const auto [end, error] = std::from_chars(aText.data(), aText.data() + aText.size(), value);
    if (error != std::errc() || end != aText.data() + aText.size() || !std::isfinite(value))
        return false;
    aValue = value;
    return true;
}

std::string LocaleDecimalPoint()
{
    const lconv* conventions = std::localeconv();
    if (conventions == nullptr || conventions->decimal_point == nullptr || *conventions->decimal_point == '\0')
        return ".";
    return conventions->decimal_point;
}

std::string ReplaceAll(std::string aText, std::string_view aFrom, std::string_view aTo)
{
    for (size_t at = aText.find(aFrom); at != std::string::npos; at = aText.find(aFrom, at + aTo.size()))
        aText.replace(at, aFrom.size(), aTo);
    return aText;
}

}  // namespace

// ---- TCustomIniFile ----

TCustomIniFile::TCustomIniFile(std::string aFileName) : FFileName(std::move(aFileName)) {}

TCustomIniFile::~TCustomIniFile() = default;

bool TCustomIniFile::SectionExists(const std::string& aSection) const
{
    std::vector<std::string> keys;
    ReadSection(aSection, keys);
    return !keys.empty();
}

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
    std::string text = FloatToStr(aValue);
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

bool TCustomIniFile::TryStrToFloat(std::string_view aText, double& aValue)
{
    std::string text(aText);
    std::replace(text.begin(), text.end(), ',', '.');
    return TryParseFloat(text, aValue);
}

std::string TCustomIniFile::FloatToStr(double aValue)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, aValue);
    return std::string(buffer, result.ptr);
}

// ---- TMemIniFile ----

TMemIniFile::TMemIniFile() = default;

TMemIniFile::TMemIniFile(const std::string& aFileName) : TCustomIniFile(aFileName)
{
    std::string content;
    if (ReadWholeFile(aFileName, content))
        SetText(content);
}

void TMemIniFile::TSection::Reindex()
{
    KeyIndex.clear();
    for (size_t i = 0; i < Entries.size(); ++i)
        if (Entries[i].Kind == TEntryKind::Key)
            KeyIndex.emplace(Fold(Entries[i].Name), i);
}

void TMemIniFile::ReindexSections()
{
    FSectionIndex.clear();
    for (size_t i = 0; i < FSections.size(); ++i)
        FSectionIndex.emplace(Fold(FSections[i].Name), i);
}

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

TMemIniFile::TSection& TMemIniFile::AddSection(const std::string& aName)
{
    FSectionIndex.emplace(Fold(aName), FSections.size());
    FSections.push_back(TSection{aName, {}, {}});
    return FSections.back();
}

void TMemIniFile::Clear()
{
    FPreamble.clear();
    FSections.clear();
    FSectionIndex.clear();
    FBadLines.clear();
}

void TMemIniFile::SetText(std::string_view aBytes)
{
    Clear();
    Parse(DecodeText(aBytes));
}

void TMemIniFile::Parse(const std::string& aText)
{
    TSection* current = nullptr;
    int lineNumber = 0;
    for (const std::string_view rawLine : SplitLines(aText)) {
        ++lineNumber;
        const std::string_view line = Trim(rawLine);
        if (line.empty())
            continue;
        std::vector<TEntry>& entries = current != nullptr ? current->Entries : FPreamble;
        const auto keepBadLine = [&](TEntryKind aKind, std::string aKey) {
            entries.push_back(TEntry{aKind, std::move(aKey), std::string(line)});
            FBadLines.push_back(TIniBadLine{lineNumber, std::string(line)});
        };

        if (line.front() == ';') {
            entries.push_back(TEntry{TEntryKind::Comment, {}, std::string(line)});
        } else if (line.front() == '[') {
            if (line.size() < 2 || line.back() != ']') {
                keepBadLine(TEntryKind::Other, {});
                continue;
            }
            const std::string name(Trim(line.substr(1, line.size() - 2)));
            current = FindSection(name);
            if (current == nullptr)
                current = &AddSection(name);
        } else if (const size_t equals = line.find('='); equals != std::string_view::npos) {
            const std::string_view key = Trim(line.substr(0, equals));
            if (key.empty() || current == nullptr) {
                keepBadLine(TEntryKind::Other, {});
                continue;
            }
            std::string folded = Fold(key);
            if (current->KeyIndex.count(folded) != 0) {
                keepBadLine(TEntryKind::Repeat, std::move(folded));
                continue;
            }
            current->KeyIndex.emplace(std::move(folded), current->Entries.size());
            current->Entries.push_back(TEntry{TEntryKind::Key, std::string(key), Unquote(Trim(line.substr(equals + 1)))});
        } else {
            keepBadLine(TEntryKind::Other, {});
        }
    }
}

std::string TMemIniFile::GetText() const
{
    std::string text;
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
    CheckSectionName(aSection);
    CheckKeyName(aIdent);
    CheckValue(aValue);

    TSection* section = FindSection(aSection);
    if (section == nullptr)
        section = &AddSection(aSection);
    if (const auto found = section->KeyIndex.find(Fold(aIdent)); found != section->KeyIndex.end()) {
        section->Entries[found->second].Value = aValue;
        return;
    }
    auto& entries = section->Entries;
    auto at = entries.end();
    while (at != entries.begin() && std::prev(at)->Kind == TEntryKind::Comment)
        --at;
    const bool appended = at == entries.end();
    entries.insert(at, TEntry{TEntryKind::Key, aIdent, aValue});
    if (appended)
        section->KeyIndex.emplace(Fold(aIdent), entries.size() - 1);
    else
        section->Reindex();
}

double TMemIniFile::ReadFloat(const std::string& aSection, const std::string& aIdent, double aDefault) const
{
    double value = aDefault;
    return TryStrToFloat(ReadString(aSection, aIdent, ""), value) ? value : aDefault;
}

void TMemIniFile::WriteFloat(const std::string& aSection, const std::string& aIdent, double aValue)
{
    WriteString(aSection, aIdent, FloatToStr(aValue));
}

void TMemIniFile::ReadSection(const std::string& aSection, std::vector<std::string>& aStrings) const
{
    const TSection* section = FindSection(aSection);
    if (section == nullptr)
        return;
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
    for (const TEntry& entry : section->Entries)
        if (entry.Kind == TEntryKind::Key)
            aStrings.push_back(entry.Name + '=' + entry.Value);
}

void TMemIniFile::EraseSection(const std::string& aSection)
{
    const auto found = FSectionIndex.find(Fold(aSection));
    if (found == FSectionIndex.end())
        return;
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
    std::erase_if(section->Entries, [&](const TEntry& aEntry) {
        return (aEntry.Kind == TEntryKind::Key && Fold(aEntry.Name) == folded) ||
               (aEntry.Kind == TEntryKind::Repeat && aEntry.Name == folded);
    });
    if (section->Entries.size() != before)
        section->Reindex();
}

void TMemIniFile::UpdateFile()
{
    if (FileName().empty())
        return;
    ReplaceFileAtomically(FileName(), GetText(), FNewFileMode, FFixedFileMode);
}
