/*
 * Fills TCalib and TImages from INI sections and answers questions about files on disk. A
 * calibration entry is loaded once. That load merges what the calibration program's own scheme
 * says about folders and extensions with the entry's own keys. Later calls resolve a folder,
 * search it for the device's calibration file and assemble the command line from those pieces. The
 * owning TCMScheme supplies the home folder, the preferences file and the verdict on conditions.
 * GetCalibsFolder and the one-argument BuildCommandLine reach through FCMScheme for these.
 */
#include "CalibEntriesUnit.h"

#include "CMSchemeUnit.h"
#include "IniFilesClassHelperUnit.h"
#include "PlainMemIniFiles.h"
#include "SchemeEnvironmentUnit.h"

#include <algorithm>
#include <filesystem>

namespace {

constexpr const char* CCalibSection = "Calib";
constexpr const char* CImagesSection = "Images";
constexpr const char* CFoldersSection = "Folders";

// The error_code overload turns a missing or unreadable path into false instead of an exception;
// an empty path is refused before the filesystem is asked.
bool IsFile(const std::string& aPath)
{
    std::error_code error;
    return !aPath.empty() && std::filesystem::is_regular_file(aPath, error);
}

// Only ASCII 0-9, at least one: "0042" passes, while "" and "42a" fail, so a tech number can never
// bring a separator or ".." into a path.
bool DigitsOnly(const std::string& aText)
{
    return !aText.empty() && std::all_of(aText.begin(), aText.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void Append(std::vector<std::string>& aList, const std::vector<std::string>& aMore)
{
    aList.insert(aList.end(), aMore.begin(), aMore.end());
}

} // namespace

// ---- TCalib -----------------------------------------------------------------------------------

void TCalib::LoadScheme(TPlainMemIniFile& aIni)
{
    FName = aIni.ReadString(CCalibSection, "Name", CUnknownCalibName);
    FProgramm = TCustomIniClassHelper::ReadString(aIni, CCalibSection, std::vector<std::string> {"ProgrammL"}, "");
    FScheme = TCustomIniClassHelper::ReadString(aIni, CCalibSection, std::vector<std::string> {"SchemeL"}, "");
    FStrictCondition = aIni.ReadBool(CCalibSection, "StrictCondition", false);
    FCondition = aIni.ConsumeValues(CCalibSection, "Condition");
    FArguments = aIni.ConsumeValues(CCalibSection, "Argument");

    // The calibration program's own scheme names its folder and extensions; this entry's
    // extensions come after them, and its folder, when given (even empty), wins.
    FCalibExtensions.clear();
    // Without that file neither its folder nor its extensions are read.
    if (IsFile(FScheme)) {
        TPlainMemIniFile programScheme(FScheme);
        FCalibsFolder = programScheme.ReadString(CFoldersSection, "CalibsL", "");
        Append(FCalibExtensions, programScheme.ConsumeValues(CFoldersSection, "CalibExtension"));
    }
    Append(FCalibExtensions, aIni.ConsumeValues(CCalibSection, "CalibExtension"));
    // Tested with ValueExists rather than by an empty read, so an entry that writes CalibFolderL
    // empty still replaces the program's folder, and the empty folder then means the home folder.
    if (aIni.ValueExists(CCalibSection, "CalibFolderL"))
        FCalibsFolder = aIni.ReadString(CCalibSection, "CalibFolderL", "");
}

bool TCalib::CheckCondition() const
{
    // With no scheme there is nothing to judge by, so the entry passes like one without
    // conditions.
    if (FCondition.empty() || FCMScheme == nullptr)
        return true;
    return FCMScheme->CheckCondition(*this);
}

std::string TCalib::GetCalibsFolder() const
{
    std::string folder = FCalibsFolder;
    if (folder.empty())
        folder = FCMScheme->GetHomeProgramFolder();
    ForceDirectories(folder);
    return folder;
}

std::string TCalib::GetCalibFile(const std::string& aTechNumber) const
{
    // Both the tech-number rule and an empty extension list end the search before any folder is
    // created.
    if (!DigitsOnly(aTechNumber) || FCalibExtensions.empty())
        return {};
    std::string folder = GetCalibsFolder();
    // Example: folder "/data/calib", tech number "0042" and extensions {"clb", "bin"} try
    // "/data/calib/0042.clb", then "/data/calib/0042.bin"; the slash is added only when missing.
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    for (const auto& extension : FCalibExtensions) {
        const std::string candidate = folder + aTechNumber + "." + extension;
        if (IsFile(candidate))
            return candidate;
    }
    return {};
}

std::string TCalib::BuildCommandLine(const std::string& aTechNumber) const
{
    // The preferences file fills the -exchange slot, and -calib is empty when GetCalibFile found
    // nothing.
    return BuildCommandLine(FScheme, GetCalibFile(aTechNumber), aTechNumber, FCMScheme->GetPreferencesFile(),
                            FArguments);
}

std::string TCalib::BuildCommandLine(const std::string& aSchemeFile, const std::string& aCalibFile,
                                     const std::string& aTechNumber, const std::string& aExchangeInterfaceFile,
                                     const std::vector<std::string>& aArgumentsArray)
{
    // With scheme "a.ini", no calibration file, tech number 7, link file "p.ini" and one argument
    // x the result is: -scheme "a.ini" -calib "" -tn 7 -exchange "p.ini" -argument "x".
    std::string result = "-scheme \"" + aSchemeFile + "\" -calib \"" + aCalibFile + "\" -tn " + aTechNumber +
                         " -exchange \"" + aExchangeInterfaceFile + "\"";
    for (const auto& argument : aArgumentsArray)
        result += " -argument \"" + argument + "\"";
    return result;
}

// ---- TImages ----------------------------------------------------------------------------------

void TImages::LoadScheme(const TPlainMemIniFile& aIni)
{
    // Without the section the three paths keep their earlier values.
    if (!aIni.SectionExists(CImagesSection))
        return;
    FProgramm = aIni.ReadString(CImagesSection, "Programm", "");
    FScheme = aIni.ReadString(CImagesSection, "Scheme", "");
    FFile = aIni.ReadString(CImagesSection, "File", "");
}

bool TImages::IsPresent() const
{
    return IsFile(FProgramm) && IsFile(FScheme) && IsFile(FFile);
}
