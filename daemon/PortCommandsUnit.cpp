#include "PortCommandsUnit.h"

#include "ExchangeUtilityUnit.h"
#include "IniFileEditLockUnit.h"
#include "IniFilesUnit.h"
#include "PIDFileUnit.h"
#include "PortPathValidatorUnit.h"
#include "RD6ClassesUnit.h"
#include "TRD6StatusUnit.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

namespace {

std::vector<std::string> SectionsOf(const TMemIniFile& aIniFile)
{
    std::vector<std::string> sections;
    aIniFile.ReadSections(sections);
    return sections;
}

// A section of exactly this name: the file itself would also take one that differs in case.
bool HasSection(const TMemIniFile& aIniFile, const std::string& aSection)
{
    const std::vector<std::string> sections = SectionsOf(aIniFile);
    return std::find(sections.begin(), sections.end(), aSection) != sections.end();
}

// Something other than a directory is at the path; a symlink is not followed.
bool NonDirectoryAt(const std::string& aPath)
{
    struct stat entry{};
    return ::lstat(aPath.c_str(), &entry) == 0 && !S_ISDIR(entry.st_mode);
}

void CheckAddPath(const std::string& aVCP, const std::vector<std::string>& aSections)
{
    const std::string refusal = FormatText(RSInvalidPath, {aVCP});
    if (!ValidatePortPath(aVCP).Valid())
        RaiseError(refusal);
    const bool configured = std::find(aSections.begin(), aSections.end(), aVCP) != aSections.end();
    // A new port never takes the place of a file: only a configured port may be added again.
    if (!configured && NonDirectoryAt(aVCP))
        RaiseError(refusal);
    for (const std::string& section : aSections) {
        if (section == aVCP)
            continue;
        // The file compares names without case, and status blocks by their "-" form: either
        // twin would take the other's place.
        if (LowerASCII(section) == LowerASCII(aVCP) || StatusBlockName(section) == StatusBlockName(aVCP))
            RaiseError(refusal);
    }
}

int32_t CheckedRemoteInterface(const std::string& aLine)
{
    if (aLine == RSRemoteInterface232Argument)
        return 0;
    if (aLine == RSRemoteInterface485Argument)
        return 1;
    RaiseError(FormatText(RSInvalidRemoteInterface, {aLine}));
}

// The same converter line: the address counts only for the kind that uses it, since sections
// carry a default of the other one.
bool SameConverterLine(const TRD6Settings& aSection, const TRD6Settings& aPort)
{
    const TExchangeInterface& section = aSection.ExchangeInterface;
    const TExchangeInterface& port = aPort.ExchangeInterface;
    if (section.FInterface != port.FInterface || aSection.RD6Interface != aPort.RD6Interface)
        return false;
    if (port.FInterface == CExchangeInterfaceUSB)
        return section.FTechNumber == port.FTechNumber;
    return section.FIPAddress == port.FIPAddress;
}

// The change is saved whatever happens here: with no service running, the job is done all
// the same, so that case is no failure (a retry would only meet the duplicate test).
[[noreturn]] void SendReloadAfterChange(const std::string& aPIDFile)
{
    try {
        SendRD6DReloadSignal(aPIDFile);
    } catch (const Exception& error) {
        const std::string message = error.what();
        throw ECommandLineMessage(message, message == RSCannotGetRD6DPID ? CExitSuccess : CExitFailure);
    }
    RaiseSilentAbort();
}

} // namespace

TRD6Settings CheckedAddRecord(const TCommandLine& aCommandLine, const TMemIniFile& aIniFile)
{
    const std::vector<std::string> sections = SectionsOf(aIniFile);
    TRD6Settings port;
    port.VCP = aCommandLine.Argument(2);
    CheckAddPath(port.VCP, sections);
    port.RD6Interface = CheckedRemoteInterface(aCommandLine.Argument(3));

    const std::string& kind = aCommandLine.Argument(4);
    const std::string& address = aCommandLine.Argument(5);
    TExchangeInterface& link = port.ExchangeInterface;
    if (kind == RSExchangeInterfaceUSBArgument) {
        link.FInterface = CExchangeInterfaceUSB;
        link.FTechNumber = address;
        // Eight ASCII digits and nothing else: no final line feed, no other script's digits.
        if (!IsValidTechNumber(address))
            RaiseError(FormatText(RSInvalidTechNumber, {address}));
    } else if (kind == RSExchangeInterfaceEthernetArgument) {
        link.FInterface = CExchangeInterfaceEthernetUDP;
        link.FIPAddress = address;
        if (!IsValidIPAddress(address))
            RaiseError(FormatText(RSInvalidIPAddress, {address}));
    } else {
        RaiseError(FormatText(RSInvalidExchangeInterface, {kind}));
    }

    for (const std::string& section : sections) {
        TRD6Settings other;
        other.Load(aIniFile, section);
        if (SameConverterLine(other, port))
            RaiseError(FormatText(RSDeviceAlreadyPresent, {kind, address, aCommandLine.Argument(3)}));
    }
    CheckRD6Settings(port);
    return port;
}

void AddCommand(const TCommandLine& aCommandLine, const TServicePaths& aPaths)
{
    aCommandLine.CheckArguments(aCommandLine.Count() >= 5, RSCommandLineAddHelp);
    const std::string& configFile = aPaths.RD6DConfigFile;
    // Checked once before locking, so bad input gets its own message and touches nothing.
    CheckedAddRecord(aCommandLine, TMemIniFile(configFile));
    {
        // Again under the lock, through the write: a concurrent writer can neither slip a
        // duplicate in between nor lose its section.
        const TIniFileEditLock lock(configFile);
        TMemIniFile iniFile(configFile);
        const TRD6Settings port = CheckedAddRecord(aCommandLine, iniFile);
        port.Save(iniFile);
        iniFile.UpdateFile();
    }
    SendReloadAfterChange(aPaths.PIDFile);
}

void DeleteCommand(const TCommandLine& aCommandLine, const TServicePaths& aPaths)
{
    aCommandLine.CheckArguments(aCommandLine.Count() >= 2, RSCommandLineDeleteHelp);
    const std::string& configFile = aPaths.RD6DConfigFile;
    const std::string& vcp = aCommandLine.Argument(2);
    if (!ValidatePortPath(vcp).Valid())
        RaiseError(FormatText(RSInvalidPath, {vcp}));
    if (!HasSection(TMemIniFile(configFile), vcp))
        RaiseError(FormatText(RSDeviceNotFound, {vcp}));
    {
        const TIniFileEditLock lock(configFile);
        TMemIniFile iniFile(configFile);
        if (!HasSection(iniFile, vcp))
            RaiseError(FormatText(RSDeviceNotFound, {vcp}));
        iniFile.EraseSection(vcp);
        iniFile.UpdateFile();
    }
    SendReloadAfterChange(aPaths.PIDFile);
}

std::string FormatListLine(const TRD6Settings& aSettings)
{
    return FormatText(RSConfigFileDevice, {aSettings.VCP, RemoteInterfaceName(aSettings.RD6Interface),
                                           aSettings.CreateExchangeInterfaceDescription()});
}

void ListCommand(const TCommandLine& aCommandLine, const TServicePaths& aPaths)
{
    aCommandLine.CheckArguments(true, RSCommandLineListHelp);
    PrintLine(FormatText(RSDevicesInConfigFile, {aPaths.RD6DConfigFile}));
    const TMemIniFile iniFile(aPaths.RD6DConfigFile);
    for (const std::string& section : SectionsOf(iniFile)) {
        TRD6Settings port;
        port.Load(iniFile, section);
        PrintLine(FormatListLine(port));
    }
    RaiseSilentAbort();
}

void ReloadCommand(const TCommandLine& aCommandLine, const TServicePaths& aPaths)
{
    aCommandLine.CheckArguments(true, RSCommandLineReloadHelp);
    if (GetRD6DPID(aPaths.PIDFile) < 0)
        RaiseError(RSRD6DNotRunning);
    SendRD6DReloadSignal(aPaths.PIDFile);
    RaiseSilentAbort();
}
