#pragma once
// The INI dialect of configuration schemes: the same section and the same key occur many
// times and line order carries meaning (every [Variable] is one variable, repeated keys form
// lists). TPlainMemIniFile keeps the text as raw lines in file order and answers every read
// from the first occurrence; loaders consume repeats by reading the first one and deleting it.
//
// Line terms used below:
// - trimmed: without leading and trailing bytes 0x00-0x20; left-trimmed: leading ones only;
// - header line: trimmed text starts with "["; it ends the section before it, whatever follows;
// - a section N is opened only by a header line whose trimmed text is exactly "[N]" (case counts);
// - body: the lines after a header up to the next header line or the end;
// - key line for K: a body line whose left-trimmed text starts with K and "=", ASCII case
//   ignored; its value is everything after the line's first "=", untrimmed.
// A ";" line is never a key line but otherwise stays part of its body.
#include "IniFilesUnit.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

class TPlainMemIniFile : public TCustomIniFile {
public:
    // Empty text, no file name.
    TPlainMemIniFile();
    // Keeps aFileName; loads the file when it exists (a missing file gives an empty text) and
    // drops the leading blank and comment lines. A file that exists but cannot be read raises.
    explicit TPlainMemIniFile(const std::string& aFileName);
    // The text of aStream, all of it, nothing dropped; no file name.
    explicit TPlainMemIniFile(std::span<const uint8_t> aStream);

    // The content becomes a copy of aStrings, less the leading blank and comment lines.
    void SetStrings(const std::vector<std::string>& aStrings);
    const std::vector<std::string>& Strings() const { return FStringList; }

    // Index of the header line of the first section named aSection; -1 when there is none.
    int IndexOfSection(const std::string& aSection) const;

    // The value of the first key line for aIdent in the first section aSection; else aDefault.
    std::string ReadString(const std::string& aSection, const std::string& aIdent,
                           const std::string& aDefault) const override;
    // Replaces the first key line, else adds aIdent=aValue as the body's last line (before the
    // next header), else appends "[aSection]" and the line. CR, LF or NUL in any argument
    // raise Exception and change nothing.
    void WriteString(const std::string& aSection, const std::string& aIdent, const std::string& aValue) override;
    // True when the first section aSection holds a key line for aIdent: the same test as
    // ReadString and DeleteKey, so what it reports can always be read and deleted (an
    // indented key counts; a bare name without "=" does not).
    bool ValueExists(const std::string& aSection, const std::string& aIdent) const override;
    // "," and "." alike as the decimal point, whatever the locale (TCustomIniFile::TryStrToFloat).
    double ReadFloat(const std::string& aSection, const std::string& aIdent, double aDefault) const override;
    // "." as the decimal point, whatever the locale.
    void WriteFloat(const std::string& aSection, const std::string& aIdent, double aValue) override;

    // Appends the text before the first "=" of every non-empty body line (untrimmed; a comment
    // or blank line gives itself); when aStrings is still empty afterwards, one empty entry,
    // so an existing section with an empty body exists.
    void ReadSection(const std::string& aSection, std::vector<std::string>& aStrings) const override;
    // Every header line, repeats included, trimmed and stripped of leading and trailing "[" and "]".
    void ReadSections(std::vector<std::string>& aStrings) const override;
    // For every body line holding "=": the text between its first "=" and the next one (or the end).
    void ReadSectionValues(const std::string& aSection, std::vector<std::string>& aStrings) const override;
    // Deletes the first section aSection, header and body; the next one of that name becomes first.
    void EraseSection(const std::string& aSection) override;
    // Deletes the first key line for aIdent of the first section aSection; other lines stay.
    void DeleteKey(const std::string& aSection, const std::string& aIdent) override;
    // Writes every line, each ended by LF, atomically to FileName(); nothing without a file
    // name. A line holding CR, LF or NUL raises Exception and writes nothing.
    void UpdateFile() override;

    // The read-then-delete loop over a repeated key: every value of aIdent in the first
    // section aSection, in file order, each line deleted once read.
    std::vector<std::string> ConsumeValues(const std::string& aSection, const std::string& aIdent);

private:
    // Index of the first key line for aIdent in the body of the first section aSection; -1 if none.
    int IndexOfKey(const std::string& aSection, const std::string& aIdent) const;
    // Index just past the body that starts after the header at aHeader.
    size_t BodyEnd(size_t aHeader) const;
    // The body lines [aFirst, aEnd) of the first section aSection; False when there is none.
    bool FindBody(const std::string& aSection, size_t& aFirst, size_t& aEnd) const;
    void LoadText(std::string_view aBytes);
    void DropLeadingBlankAndCommentLines();

    std::vector<std::string> FStringList;
};
