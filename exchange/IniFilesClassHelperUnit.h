#pragma once
// Extra operations on any INI object (GUID, 8-bit character and unsigned 64-bit values, the
// first present of several sections or keys, tests for several keys), and operations that
// open an INI file by name, do one thing and close it again.
#include "ArrayClassHelperUnit.h"
#include "IniFilesUnit.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

class TCustomIniClassHelper {
public:
    // ---- On an INI object ----

    // The braced form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", digits in either case;
    // aDefault when the key is missing, empty or holds anything else.
    static TGUID ReadGUID(const TCustomIniFile& aIniFile, const std::string& aSection, const std::string& aIdent,
                          const TGUID& aDefault);
    // Writes the braced form with upper-case digits.
    static void WriteGUID(TCustomIniFile& aIniFile, const std::string& aSection, const std::string& aIdent,
                          const TGUID& aValue);

    // The first byte of the value in code page 1251; aDefault when the value is missing or empty.
    static char ReadAnsiChar(const TCustomIniFile& aIniFile, const std::string& aSection, const std::string& aIdent,
                             char aDefault);
    // Writes the code page 1251 byte as its UTF-8 character. NUL, CR and LF are refused as by
    // WriteString.
    static void WriteAnsiChar(TCustomIniFile& aIniFile, const std::string& aSection, const std::string& aIdent,
                              char aValue);

    // Decimal digits only, within 64 bits; aDefault otherwise (so "-1" gives aDefault).
    static uint64_t ReadUInt64(const TCustomIniFile& aIniFile, const std::string& aSection, const std::string& aIdent,
                               uint64_t aDefault);
    static void WriteUInt64(TCustomIniFile& aIniFile, const std::string& aSection, const std::string& aIdent,
                            uint64_t aValue);

    // The value of the first listed key present in the first listed section that exists and
    // holds any of them (sections are the outer loop); aDefault when none does. A key present
    // with an empty value counts. A braced list binds to the vector forms; with two braced
    // lists, name the first one's type.
    static std::string ReadString(const TCustomIniFile& aIniFile, const std::vector<std::string>& aSections,
                                  const std::vector<std::string>& aIdents, const std::string& aDefault);
    static std::string ReadString(const TCustomIniFile& aIniFile, const std::vector<std::string>& aSections,
                                  const std::string& aIdent, const std::string& aDefault);
    static std::string ReadString(const TCustomIniFile& aIniFile, const std::string& aSection,
                                  const std::vector<std::string>& aIdents, const std::string& aDefault);

    // True when some listed section exists and holds some listed key.
    static bool ValueExists(const TCustomIniFile& aIniFile, const std::vector<std::string>& aSections,
                            const std::vector<std::string>& aIdents);
    static bool ValueExists(const TCustomIniFile& aIniFile, const std::string& aSection,
                            const std::vector<std::string>& aIdents);
    // True when aIdents is not empty and every listed key exists in aSection.
    static bool ValuesExists(const TCustomIniFile& aIniFile, const std::string& aSection,
                             const std::vector<std::string>& aIdents);

    // ---- On a file by name (a TMemIniFile made, used and freed; its failures propagate) ----

    static int32_t ReadInteger(const std::string& aFile, const std::string& aSection, const std::string& aIdent,
                               int32_t aDefault);
    // Under the file's edit lock: load, write, UpdateFile.
    static void WriteInteger(const std::string& aFile, const std::string& aSection, const std::string& aIdent,
                             int32_t aValue);
    // Section names in file order; none for a missing file.
    static std::vector<std::string> ReadSections(const std::string& aFile);
    // False for a missing file, which is not created.
    static bool CheckSectionExists(const std::string& aFile, const std::string& aSection);
    // Under the file's edit lock: load, erase, UpdateFile. The file is rewritten (or created
    // empty) even when the section is absent.
    static void DeleteSection(const std::string& aFile, const std::string& aSection);

    // An INI object without a file name holding the INI text of aStream (a BOM decides the
    // encoding, else UTF-8).
    static std::unique_ptr<TMemIniFile> LoadFromMemoryStream(std::span<const uint8_t> aStream);

    // A new, empty file "<temporary folder>/<aPrefix>XXXXXX.ini" made with mkstemps (mode
    // 0600, so no other user can read or swap it); returns its path. The folder is $TMPDIR
    // when that is an absolute path, else /tmp. Raises Exception on failure.
    static std::string CreateTempFile(const std::string& aPrefix = "rd6");
    // The same with aSuffix in place of ".ini", left open: returns the descriptor (O_CLOEXEC),
    // which the caller writes and closes; aPath receives the path.
    static int CreateTempFile(const std::string& aPrefix, const std::string& aSuffix, std::string& aPath);

    // The braced upper-case text of a GUID, and its parser (False for anything else).
    static std::string GUIDToString(const TGUID& aGUID);
    static bool TryStringToGUID(const std::string& aText, TGUID& aGUID);
};
