/*
 * Keeps an INI text as a vector of raw lines and answers each query by finding the first matching
 * header, taking the body up to the next header line, and searching only there. Reads leave
 * FStringList untouched, while writes edit it in place and shift the indices of later lines.
 * UpdateFile joins the lines with LF into the named file. Text is decoded by DecodeText and split
 * by SplitLines; the file constructor then drops leading blank and comment lines, and the stream
 * constructor does not.
 */
#include "PlainMemIniFiles.h"

#include "AnsiStringRecordHelperUnit.h"
#include "ExceptionUnit.h"
#include "TextFileUnit.h"

#include <string_view>

namespace {

// Blanks and control characters alike: everything up to and including the space.
bool IsTrimmed(char aChar)
{
    // The unsigned cast matters: with a signed char, UTF-8 bytes such as 0xD0 would be negative
    // and would be trimmed as blanks.
    return static_cast<unsigned char>(aChar) <= 0x20;
}

std::string_view TrimLeft(std::string_view aText)
{
    while (!aText.empty() && IsTrimmed(aText.front()))
        aText.remove_prefix(1);
    return aText;
}

std::string_view Trim(std::string_view aText)
{
    aText = TrimLeft(aText);
    while (!aText.empty() && IsTrimmed(aText.back()))
        aText.remove_suffix(1);
    return aText;
}

bool IsHeaderLine(std::string_view aLine)
{
    // Only the first byte is tested, so "[abc" without "]", or "[A] ; note", still ends the body
    // before it.
    return Trim(aLine).starts_with('[');
}

bool IsKeyLine(std::string_view aLine, std::string_view aIdent)
{
    const std::string_view text = TrimLeft(aLine);
    // The "=" must follow the name directly. For aIdent "X1", "  x1=0.5" matches, while "X10=3"
    // (text[2] is '0') and "X1 =3" do not. The size test keeps text[aIdent.size()] in range.
    return text.size() > aIdent.size() && text[aIdent.size()] == '=' &&
           TAnsiStringRecordHelper::SameTextASCII(text.substr(0, aIdent.size()), aIdent);
}

std::string ValueOfKeyLine(const std::string& aLine)
{
    // This is only reached with key lines, which hold "="; for example "X1=a=b" gives "a=b".
    return aLine.substr(aLine.find('=') + 1);
}

bool HasLineBreakOrNul(std::string_view aText)
{
    // The explicit length 3 keeps the NUL in the set; a plain "\r\n\0" literal would end at the
    // NUL.
    return aText.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace

TPlainMemIniFile::TPlainMemIniFile() = default;

TPlainMemIniFile::TPlainMemIniFile(const std::string& aFileName) : TCustomIniFile(aFileName)
{
    std::string content;
    // When ReadWholeFile fails, the list stays empty and nothing is dropped.
    if (ReadWholeFile(aFileName, content)) {
        LoadText(content);
        DropLeadingBlankAndCommentLines();
    }
}

TPlainMemIniFile::TPlainMemIniFile(std::span<const uint8_t> aStream)
{
    LoadText(std::string_view(reinterpret_cast<const char*>(aStream.data()), aStream.size()));
}

void TPlainMemIniFile::LoadText(std::string_view aBytes)
{
    const std::string text = DecodeText(aBytes);
    FStringList.clear();
    for (const std::string_view line : SplitLines(text))
        FStringList.emplace_back(line);
}

void TPlainMemIniFile::DropLeadingBlankAndCommentLines()
{
    size_t count = 0;
    while (count < FStringList.size()) {
        const std::string_view line = Trim(FStringList[count]);
        if (!line.empty() && !line.starts_with(';'))
            break;
        ++count;
    }
    FStringList.erase(FStringList.begin(), FStringList.begin() + static_cast<std::ptrdiff_t>(count));
}

void TPlainMemIniFile::SetStrings(const std::vector<std::string>& aStrings)
{
    FStringList = aStrings;
    DropLeadingBlankAndCommentLines();
}

int TPlainMemIniFile::IndexOfSection(const std::string& aSection) const
{
    // The match is made against the trimmed line, exactly: " [A] " opens section A, but "[ A ]"
    // and "[a]" do not.
    const std::string header = "[" + aSection + "]";
    for (size_t i = 0; i < FStringList.size(); ++i)
        if (Trim(FStringList[i]) == header)
            return static_cast<int>(i);
    return -1;
}

size_t TPlainMemIniFile::BodyEnd(size_t aHeader) const
{
    size_t i = aHeader + 1;
    // Stops at any header, including a repeat of the same name, so two [Variable] sections are two
    // bodies and only the first one is searched.
    while (i < FStringList.size() && !IsHeaderLine(FStringList[i]))
        ++i;
    return i;
}

bool TPlainMemIniFile::FindBody(const std::string& aSection, size_t& aFirst, size_t& aEnd) const
{
    const int header = IndexOfSection(aSection);
    if (header < 0)
        return false;
    aFirst = static_cast<size_t>(header) + 1;
    aEnd = BodyEnd(static_cast<size_t>(header));
    return true;
}

int TPlainMemIniFile::IndexOfKey(const std::string& aSection, const std::string& aIdent) const
{
    size_t first = 0, end = 0;
    if (FindBody(aSection, first, end))
        for (size_t i = first; i < end; ++i)
            if (IsKeyLine(FStringList[i], aIdent))
                return static_cast<int>(i);
    return -1;
}

std::string TPlainMemIniFile::ReadString(const std::string& aSection, const std::string& aIdent,
                                         const std::string& aDefault) const
{
    const int i = IndexOfKey(aSection, aIdent);
    return i < 0 ? aDefault : ValueOfKeyLine(FStringList[static_cast<size_t>(i)]);
}

void TPlainMemIniFile::WriteString(const std::string& aSection, const std::string& aIdent, const std::string& aValue)
{
    // All three arguments are checked before any change, so a refused write leaves the lines as
    // they were.
    if (HasLineBreakOrNul(aSection) || HasLineBreakOrNul(aIdent) || HasLineBreakOrNul(aValue))
        throw Exception("INI text holds a line break or NUL: refused");
    std::string line = aIdent + "=" + aValue;
    const int header = IndexOfSection(aSection);
    if (header < 0) {
        FStringList.push_back("[" + aSection + "]");
        FStringList.push_back(std::move(line));
        return;
    }
    // Replacing rewrites the whole line: for aIdent "X1", "  x1=5" becomes "X1=7", losing the
    // indentation and the stored case.
    if (const int key = IndexOfKey(aSection, aIdent); key >= 0) {
        FStringList[static_cast<size_t>(key)] = std::move(line);
        return;
    }
    // BodyEnd places the line after any trailing blank or comment lines of the body. In [A], a=1,
    // "", [B], the new line b=2 goes to index 3, just before [B].
    const size_t end = BodyEnd(static_cast<size_t>(header));
    FStringList.insert(FStringList.begin() + static_cast<std::ptrdiff_t>(end), std::move(line));
}

bool TPlainMemIniFile::ValueExists(const std::string& aSection, const std::string& aIdent) const
{
    return IndexOfKey(aSection, aIdent) >= 0;
}

double TPlainMemIniFile::ReadFloat(const std::string& aSection, const std::string& aIdent, double aDefault) const
{
    double value = aDefault;
    // A missing key gives "", which fails to parse, so aDefault comes back just as it does for
    // unparsable text.
    return TryStrToFloat(ReadString(aSection, aIdent, ""), value) ? value : aDefault;
}

void TPlainMemIniFile::WriteFloat(const std::string& aSection, const std::string& aIdent, double aValue)
{
    WriteString(aSection, aIdent, FloatToStr(aValue));
}

void TPlainMemIniFile::ReadSection(const std::string& aSection, std::vector<std::string>& aStrings) const
{
    size_t first = 0, end = 0;
    if (!FindBody(aSection, first, end))
        return;
    for (size_t i = first; i < end; ++i) {
        const std::string& line = FStringList[i];
        // A line without "=" is taken whole, since find gives npos. Only truly empty lines are
        // skipped, so a line of spaces gives itself.
        if (!line.empty())
            aStrings.push_back(line.substr(0, line.find('=')));
    }
    // The placeholder appears only when aStrings is empty after the loop, so a caller passing a
    // non-empty vector gets no marker for an empty body.
    if (aStrings.empty())
        aStrings.emplace_back();
}

void TPlainMemIniFile::ReadSections(std::vector<std::string>& aStrings) const
{
    for (const std::string& line : FStringList) {
        std::string_view text = Trim(line);
        if (!text.starts_with('['))
            continue;
        // Strips every bracket at both ends: "[[A]]" gives "A", and "[]" gives an empty entry.
        while (!text.empty() && (text.front() == '[' || text.front() == ']'))
            text.remove_prefix(1);
        while (!text.empty() && (text.back() == '[' || text.back() == ']'))
            text.remove_suffix(1);
        aStrings.emplace_back(text);
    }
}

void TPlainMemIniFile::ReadSectionValues(const std::string& aSection, std::vector<std::string>& aStrings) const
{
    size_t first = 0, end = 0;
    if (!FindBody(aSection, first, end))
        return;
    for (size_t i = first; i < end; ++i) {
        const std::string& line = FStringList[i];
        const size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        // Only the text up to a second "=" is taken: "K=a=b" gives "a", "K=" gives "", and a line
        // with no "=" is skipped.
        const size_t next = line.find('=', equals + 1);
        aStrings.push_back(line.substr(equals + 1, next == std::string::npos ? std::string::npos : next - equals - 1));
    }
}

void TPlainMemIniFile::EraseSection(const std::string& aSection)
{
    const int header = IndexOfSection(aSection);
    if (header < 0)
        return;
    const auto first = FStringList.begin() + header;
    // Erases [header, BodyEnd), so the lines from the next header on, whatever its name, stay.
    FStringList.erase(first, FStringList.begin() + static_cast<std::ptrdiff_t>(BodyEnd(static_cast<size_t>(header))));
}

void TPlainMemIniFile::DeleteKey(const std::string& aSection, const std::string& aIdent)
{
    if (const int key = IndexOfKey(aSection, aIdent); key >= 0)
        FStringList.erase(FStringList.begin() + key);
}

std::vector<std::string> TPlainMemIniFile::ConsumeValues(const std::string& aSection, const std::string& aIdent)
{
    std::vector<std::string> values;
    // Searches again after each erase because the indices shift. Each round removes one line, so
    // the loop ends, and keys in later sections of the same name stay untouched.
    for (int key = IndexOfKey(aSection, aIdent); key >= 0; key = IndexOfKey(aSection, aIdent)) {
        values.push_back(ValueOfKeyLine(FStringList[static_cast<size_t>(key)]));
        FStringList.erase(FStringList.begin() + key);
    }
    return values;
}

void TPlainMemIniFile::UpdateFile()
{
    if (FileName().empty())
        return;
    std::string text;
    for (const std::string& line : FStringList) {
        // Every line is checked while the text is built, before ReplaceFileAtomically runs, so a
        // bad line leaves the file on disk as it was.
        if (HasLineBreakOrNul(line))
            throw Exception("INI file \"" + FileName() + "\": a line holds a line break or NUL, nothing written");
        text += line;
        text += '\n';
    }
    ReplaceFileAtomically(FileName(), text, 0644);
}
