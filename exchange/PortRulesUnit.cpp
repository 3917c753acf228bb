/*
 * Decides whether a port section may be added to or removed from the configuration file, and makes
 * that change through AddPortSection and DeletePortSection. Each refusal function runs its checks
 * in a fixed order and returns the first refusal text, so that order decides which message the
 * user sees. Path checks come first: ValidatePortPath, then the port directory for a requester
 * other than root. The file's sections come next. Adding also checks the record's fields and
 * compares the record with every other section for the same converter line. The two writers take
 * the edit lock, then read, check and write the one TMemIniFile.
 */
#include "PortRulesUnit.h"

#include "IniFileEditLockUnit.h"
#include "IniFilesUnit.h"
#include "PortPathValidatorUnit.h"
#include "TRD6StatusUnit.h"

#include <sys/stat.h>

#include <vector>

namespace {

std::vector<std::string> SectionsOf(const TMemIniFile& aIniFile)
{
    std::vector<std::string> sections;
    aIniFile.ReadSections(sections);
    return sections;
}

// The comparison is exact and case-sensitive; sections that differ only in case are caught
// separately in NewPortPathRefusal.
bool HasSection(const std::vector<std::string>& aSections, const std::string& aName)
{
    for (const std::string& section : aSections) {
        if (section == aName)
            return true;
    }
    return false;
}

// Something other than a directory is at the path; a symlink is not followed.
bool NonDirectoryAt(const std::string& aPath)
{
    struct stat entry{};
    // A missing path makes lstat fail and counts as no entry, so a free path is not refused here.
    // A symlink, dangling or not, is seen as itself and counts as a non-directory.
    return ::lstat(aPath.c_str(), &entry) == 0 && !S_ISDIR(entry.st_mode);
}

std::string WithoutTrailingSlashes(std::string aPath)
{
    // Keeps one slash, so "/" and "///" both end as "/", and "/a/b//" becomes "/a/b". An empty
    // text stays empty.
    while (aPath.size() > 1 && aPath.back() == '/')
        aPath.pop_back();
    return aPath;
}

// Only root may name a path outside the port directory. Called on a path that passed the
// text rules, so it has no "." or ".." component that could lead out again.
std::string PortDirectoryRefusal(const std::string& aVCP, const TPortRequester& aRequester)
{
    if (aRequester.Root)
        return {};
    // The configured directory may end in "/"; trimming it lets "/a/b/" match the parent "/a/b" of
    // "/a/b/name".
    const std::string directory = WithoutTrailingSlashes(aRequester.PortDirectory);
    const size_t slash = aVCP.rfind('/');
    // A validated path starts with "/", so rfind always finds a slash. A slash at 0 means the
    // parent is the root itself, as in "/name", whose parent is "/".
    const std::string parent = slash == 0 ? "/" : aVCP.substr(0, slash);
    if (parent == directory)
        return {};
    return RefusedPathText(aVCP, "only root may name a port outside " + directory);
}


void WriteConfigurationFile(TMemIniFile& aIniFile)
{
    // Every user's -l, -s and the configurator read it, whatever the writer's umask.
    aIniFile.SetFixedFileMode(CRD6DConfigFileMode);
    aIniFile.UpdateFile();
}

} // namespace

bool SameConverterLine(const TRD6Settings& aFirst, const TRD6Settings& aSecond)
{
    const TExchangeInterface& first = aFirst.ExchangeInterface;
    const TExchangeInterface& second = aSecond.ExchangeInterface;
    // Different link kinds or different lines are never the same converter line, whatever their
    // addresses.
    if (first.FInterface != second.FInterface || aFirst.RD6Interface != aSecond.RD6Interface)
        return false;
    // Only the second kind is tested because the check above made both kinds equal. Each kind
    // compares just its own address, so two USB records with the same tech number but different IP
    // addresses are one line.
    if (second.FInterface == CExchangeInterfaceUSB)
        return first.FTechNumber == second.FTechNumber;
    if (second.FInterface == CExchangeInterfaceEthernetUDP)
        return first.FIPAddress == second.FIPAddress;
    // Any other link kind matches nothing, not even a record of that same kind.
    return false;
}

std::string RefusedPathText(const std::string& aPath, const std::string& aReason)
{
    return InvalidPathText(aPath) + ": " + aReason;
}

std::string DuplicatePortText(const TRD6Settings& aPort)
{
    const TExchangeInterface& link = aPort.ExchangeInterface;
    const bool usb = link.FInterface == CExchangeInterfaceUSB;
    return "\"" + std::string(usb ? "usb" : "ethernet") + ":" + (usb ? link.FTechNumber : link.FIPAddress) + " " +
           (aPort.RD6Interface == 0 ? "232" : "485") + "\": device with such parameters already present";
}

std::string DeviceNotFoundText(const std::string& aVCP)
{
    return "\"" + aVCP + "\": device not found";
}

std::string PortPathTextRefusal(const std::string& aVCP)
{
    // Only a text fault refuses here. A fault found on the file system, such as a missing or
    // unsafe parent, is ignored, so a port whose directory is gone can still be removed.
    const TPortPathValidation validation = ValidatePortPath(aVCP);
    if (IsPortPathTextFault(validation.Fault()))
        return RefusedPathText(aVCP, validation.Reason());
    return {};
}

std::string NewPortPathRefusal(const std::string& aVCP, const TMemIniFile& aIniFile, const TPortRequester& aRequester)
{
    // The full validation runs here, so every file-system fault of the parent refuses as well, and
    // its reason is passed on.
    if (const TPortPathValidation validation = ValidatePortPath(aVCP); !validation.Valid())
        return RefusedPathText(aVCP, validation.Reason());
    if (std::string refusal = PortDirectoryRefusal(aVCP, aRequester); !refusal.empty())
        return refusal;
    const std::vector<std::string> sections = SectionsOf(aIniFile);
    // A new port never takes the place of a file: only a configured port may be added again.
    if (!HasSection(sections, aVCP) && NonDirectoryAt(aVCP))
        return InvalidPathText(aVCP);
    // Computed once and compared with each other section's block name, because two different paths
    // can map to the same status-block name.
    const std::string blockName = StatusBlockName(aVCP);
    for (const std::string& section : sections) {
        // Either twin would take the other's place: in the file, or as a status block.
        if (IsCaseTwin(section, aVCP) || (section != aVCP && StatusBlockName(section) == blockName))
            return InvalidPathText(aVCP);
    }
    return {};
}

std::string PortAddRefusal(const TRD6Settings& aPort, const TMemIniFile& aIniFile, const TPortRequester& aRequester)
{
    if (std::string refusal = NewPortPathRefusal(aPort.VCP, aIniFile, aRequester); !refusal.empty())
        return refusal;
    // The fields are checked only after the path passes, so a bad path is reported before any bad
    // field.
    if (std::string refusal = aPort.InvalidFieldText(); !refusal.empty())
        return refusal;
    // Every other section is loaded as a full record and compared; the first match ends the check
    // with the duplicate text.
    for (const std::string& section : SectionsOf(aIniFile)) {
        if (section == aPort.VCP)
            continue;  // the port being replaced
        TRD6Settings other;
        other.Load(aIniFile, section);
        if (SameConverterLine(other, aPort))
            return DuplicatePortText(aPort);
    }
    return {};
}

std::string PortDeleteRefusal(const std::string& aVCP, const TMemIniFile& aIniFile, const TPortRequester& aRequester)
{
    if (std::string refusal = PortPathTextRefusal(aVCP); !refusal.empty())
        return refusal;
    if (std::string refusal = PortDirectoryRefusal(aVCP, aRequester); !refusal.empty())
        return refusal;
    // Exactly this name: the file would also take a section that differs in case.
    if (!HasSection(SectionsOf(aIniFile), aVCP))
        return DeviceNotFoundText(aVCP);
    return {};
}

std::string AddPortSection(const std::string& aRD6DConfigFile, const TRD6Settings& aPort,
                           const TPortRequester& aRequester)
{
    // Declared before iniFile, so the file is read under the lock; destroyed after iniFile, so the
    // lock outlives the write.
    const TIniFileEditLock lock(aRD6DConfigFile);
    TMemIniFile iniFile(aRD6DConfigFile);
    // The checks run on the same in-memory file that is then written. A refusal returns before
    // Save, so the file on disk is left as it was.
    if (std::string refusal = PortAddRefusal(aPort, iniFile, aRequester); !refusal.empty())
        return refusal;
    aPort.Save(iniFile);
    WriteConfigurationFile(iniFile);
    return {};
}

std::string DeletePortSection(const std::string& aRD6DConfigFile, const std::string& aVCP,
                              const TPortRequester& aRequester)
{
    const TIniFileEditLock lock(aRD6DConfigFile);
    TMemIniFile iniFile(aRD6DConfigFile);
    if (std::string refusal = PortDeleteRefusal(aVCP, iniFile, aRequester); !refusal.empty())
        return refusal;
    // Reached only after PortDeleteRefusal found a section of exactly this name.
    iniFile.EraseSection(aVCP);
    WriteConfigurationFile(iniFile);
    return {};
}
