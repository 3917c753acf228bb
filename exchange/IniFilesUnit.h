#pragma once
// INI files: the abstract interface every INI class answers (typed readers built on
// ReadString/WriteString), and TMemIniFile, the in-memory class both programs use for their
// own files, written back atomically.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class TCustomIniFile {
public:
    explicit TCustomIniFile(std::string aFileName = {});
    virtual ~TCustomIniFile();
    TCustomIniFile(const TCustomIniFile&) = delete;
    TCustomIniFile& operator=(const TCustomIniFile&) = delete;

    // The file the object was created on; empty when it was not created on a file.
    const std::string& FileName() const { return FFileName; }

    // Default: ReadSection gives at least one entry.
    virtual bool SectionExists(const std::string& aSection) const;
    // Default: ReadSection lists aIdent, ASCII case ignored.
    virtual bool ValueExists(const std::string& aSection, const std::string& aIdent) const;

    virtual std::string ReadString(const std::string& aSection, const std::string& aIdent,
                                   const std::string& aDefault) const = 0;
    virtual void WriteString(const std::string& aSection, const std::string& aIdent,
                             const std::string& aValue) = 0;

    // The value in the integer syntax of TryStrToInt; aDefault when missing or not a number.
    virtual int32_t ReadInteger(const std::string& aSection, const std::string& aIdent, int32_t aDefault) const;
    virtual void WriteInteger(const std::string& aSection, const std::string& aIdent, int32_t aValue);
    virtual int64_t ReadInt64(const std::string& aSection, const std::string& aIdent, int64_t aDefault) const;
    virtual void WriteInt64(const std::string& aSection, const std::string& aIdent, int64_t aValue);
    // ReadInteger with the Boolean as 0 or 1; any non-zero number is True. Writes "1" or "0".
    virtual bool ReadBool(const std::string& aSection, const std::string& aIdent, bool aDefault) const;
    virtual void WriteBool(const std::string& aSection, const std::string& aIdent, bool aValue);
    // The decimal separator is the one of the current LC_NUMERIC locale, and only that one.
    // A finite number that is the whole text, else aDefault.
    virtual double ReadFloat(const std::string& aSection, const std::string& aIdent, double aDefault) const;
    // Shortest text that reads back to the same double, with the locale's separator.
    virtual void WriteFloat(const std::string& aSection, const std::string& aIdent, double aValue);

    // Each of these appends to aStrings and never clears it.
    // Key names of a section, in file order.
    virtual void ReadSection(const std::string& aSection, std::vector<std::string>& aStrings) const = 0;
    // Section names, in file order.
    virtual void ReadSections(std::vector<std::string>& aStrings) const = 0;
    // The entries of a section, in the form the class keeps them.
    virtual void ReadSectionValues(const std::string& aSection, std::vector<std::string>& aStrings) const = 0;

    virtual void EraseSection(const std::string& aSection) = 0;
    virtual void DeleteKey(const std::string& aSection, const std::string& aIdent) = 0;
    // Writes the content back to FileName().
    virtual void UpdateFile() = 0;

    // The integer syntax both INI classes share: leading spaces (code 32 only), an optional
    // sign, then decimal digits or "$", "x", "X", "0x", "0X" and hexadecimal digits; nothing
    // may follow. Decimal must fit the signed range; hexadecimal may use every bit
    // ("$FFFFFFFF" is -1). False, with aValue untouched, when the text does not convert.
    static bool TryStrToInt(std::string_view aText, int32_t& aValue);
    static bool TryStrToInt64(std::string_view aText, int64_t& aValue);

private:
    std::string FFileName;
};

// A line that loading could not use, kept in place in the content and listed for the log.
struct TIniBadLine {
    int LineNumber = 0;  // 1-based, in the decoded text
    std::string Text;    // trimmed
};

// In-memory INI file.
// Grammar: UTF-8 (a UTF-8 or UTF-16 BOM decides otherwise), LF, CRLF or CR line ends, lines
// trimmed of blanks and tabs, blank lines dropped, ";" comments kept in place, "[name]"
// headers (a repeated header merges into the first), "key=value" split at the first "=",
// both sides trimmed, the first of repeated keys winning. A value is written inside double
// quotes when it has a blank or tab at either end or is itself in quotes; a read strips one
// pair. Section and key names compare with ASCII case folded; other letters (Cyrillic
// included) compare exactly. Content never makes loading fail: lines it cannot use are kept
// as they are and listed by BadLines().
// Written as UTF-8 with LF, no BOM, a blank line between sections.
class TMemIniFile : public TCustomIniFile {
public:
    // Empty content, no file name.
    TMemIniFile();
    // Loads aFileName when it exists, else starts empty. A file that exists but cannot be
    // read raises Exception.
    explicit TMemIniFile(const std::string& aFileName);

    bool SectionExists(const std::string& aSection) const override;  // the header is there
    bool ValueExists(const std::string& aSection, const std::string& aIdent) const override;
    std::string ReadString(const std::string& aSection, const std::string& aIdent,
                           const std::string& aDefault) const override;
    // Refuses with Exception, changing nothing, CR, LF or NUL anywhere, a section name with a
    // blank or tab at either end, and a key name that is empty, holds "=", starts with "[" or
    // ";", or has a blank or tab at either end. A new key goes after the section's last entry
    // that is not a comment, so a trailing comment block stays last.
    void WriteString(const std::string& aSection, const std::string& aIdent, const std::string& aValue) override;
    // Takes "," and "." alike as the decimal point, whatever the locale; the whole text must
    // be one finite number (no inf, nan, hexadecimal or thousands separators).
    double ReadFloat(const std::string& aSection, const std::string& aIdent, double aDefault) const override;
    void ReadSection(const std::string& aSection, std::vector<std::string>& aStrings) const override;
    void ReadSections(std::vector<std::string>& aStrings) const override;
    // "key=value" lines, values unquoted.
    void ReadSectionValues(const std::string& aSection, std::vector<std::string>& aStrings) const override;
    void EraseSection(const std::string& aSection) override;
    // Also drops the ignored repeats of the key, so none of them takes its place on reload.
    void DeleteKey(const std::string& aSection, const std::string& aIdent) override;
    // Replaces FileName() atomically with GetText(), whether anything changed or not: a
    // temporary file in the same directory, fsync, rename over the old file. The old file's
    // mode (and, where permitted, owner) is kept; a new file gets NewFileMode() less the
    // umask; a fixed file mode, when set, wins over both. A symlink at FileName() is written through. Any failure raises Exception and
    // leaves the old file as it was and no temporary file. Nothing happens without a file name.
    // The caller holds TIniFileEditLock around read-modify-write when other writers may exist.
    void UpdateFile() override;

    // Replaces the content with the INI text in aBytes (BOM and line ends as when loading).
    void SetText(std::string_view aBytes);
    // The text UpdateFile writes.
    std::string GetText() const;
    void Clear();

    // Lines the last load could not use: lines before the first section, lines that are
    // neither header, comment nor key, a "[" line without closing "]", and repeated keys.
    const std::vector<TIniBadLine>& BadLines() const { return FBadLines; }

    mode_t NewFileMode() const { return FNewFileMode; }
    void SetNewFileMode(mode_t aMode) { FNewFileMode = aMode & 07777; }
    // The mode of the file on every UpdateFile from now on, new or replaced, whatever the
    // umask and the old file's mode: for a file that others must always be able to read.
    void SetFixedFileMode(mode_t aMode) { FFixedFileMode = aMode & 07777; }

private:
    enum class TEntryKind { Key, Comment, Other, Repeat };
    struct TEntry {
        TEntryKind Kind;
        std::string Name;   // Key: as first spelt; Repeat: the key it repeats, folded
        std::string Value;  // Key: unquoted value; otherwise the trimmed line
    };
    struct TSection {
        std::string Name;
        std::vector<TEntry> Entries;
        std::unordered_map<std::string, size_t> KeyIndex;  // folded key -> entry index

        void Reindex();
    };

    TSection* FindSection(const std::string& aSection);
    const TSection* FindSection(const std::string& aSection) const;
    const TEntry* FindKey(const std::string& aSection, const std::string& aIdent) const;
    TSection& AddSection(const std::string& aName);
    void ReindexSections();
    void Parse(const std::string& aText);

    std::vector<TEntry> FPreamble;  // comments and bad lines before the first header
    std::vector<TSection> FSections;
    std::unordered_map<std::string, size_t> FSectionIndex;  // folded name -> section index
    std::vector<TIniBadLine> FBadLines;
    mode_t FNewFileMode = 0644;
    std::optional<mode_t> FFixedFileMode;
};
