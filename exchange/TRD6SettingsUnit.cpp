/*
 * Holds a port's settings record: the defaults for a new port, the one validation rule, its
 * refusal texts, and reading and writing the port's INI section. InvalidField reports the first
 * failing field in a fixed order: path, line, kind, the kind's own address field, then the other
 * address field. InvalidFieldText turns that field into the "rd6d -a" wording, and
 * CheckRD6Settings raises it. Both Save overloads run this check before touching the INI. The
 * file-path overload adds the edit lock, the fixed file mode and the write-back around the INI
 * overload. Load reads the section back and forces the UDP port.
 */
#include "TRD6SettingsUnit.h"

#include "ExceptionUnit.h"
#include "ExchangeUtilityUnit.h"
#include "IniFileEditLockUnit.h"
#include "IniFilesUnit.h"
#include "PortPathValidatorUnit.h"

#include <sys/stat.h>

#include <climits>
#include <vector>

namespace {

constexpr const char* CKeyRD6Interface = "RD6Interface";
constexpr const char* CNewPortIPAddress = "192.168.1.240";
constexpr uint16_t CUDPPort = 1337;
// Port sections carry the keys of these kinds, whatever the port's own kind.
const TExchangeInterfaceKinds CSavedKinds = {CExchangeInterfaceUSB, CExchangeInterfaceEthernetUDP};

std::string Quoted(const std::string& aText, const char* aRest)
{
    // Quoted("/x", "invalid path (...)") gives "\"/x\": invalid path (...)".
    return "\"" + aText + "\": " + aRest;
}

char FoldAsciiCase(char c)
{
    // Only A to Z are folded; every other byte, including UTF-8 bytes, compares as it is.
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

std::string KindText(int32_t aKind)
{
    // A kind outside the table is shown as its number, for example 7 gives "7", so the refusal
    // names the bad value.
    if (aKind >= 0 && aKind < CExchangeInterfaceCount)
        return std::string(CExchangeInterfaceSymbols[size_t(aKind)]);
    return std::to_string(aKind);
}

} // namespace

bool PortPathTaken(const std::string& aPath)
{
    struct stat entry;
    // lstat does not follow links, so a dangling symlink counts as taken, while a failing lstat,
    // such as for a missing entry, counts as free.
    return lstat(aPath.c_str(), &entry) == 0 && !S_ISDIR(entry.st_mode);
}

std::string InvalidPathText(const std::string& aPath)
{
    return Quoted(aPath, "invalid path (/<dir>/.../<name>)");
}

std::string InvalidRemoteInterfaceText(const std::string& aLine)
{
    return Quoted(aLine, "invalid remote interface (232 or 485)");
}

std::string InvalidExchangeInterfaceText(const std::string& aKind)
{
    return Quoted(aKind, "invalid exchange interface (usb or ethernet)");
}

std::string InvalidTechNumberText(const std::string& aTechNumber)
{
    return Quoted(aTechNumber, "invalid technumber (8 digits)");
}

std::string InvalidIPAddressText(const std::string& aIPAddress)
{
    return Quoted(aIPAddress, "invalid IPv4 address (xxx.xxx.xxx.xxx)");
}

std::string CaseTwinPathText(const std::string& aPath)
{
    return Quoted(aPath, "a port whose path differs only in letter case already exists");
}

bool IsCaseTwin(const std::string& aLeft, const std::string& aRight)
{
    // Equal names are not twins: a section named exactly VCP is the port's own and gets rewritten.
    if (aLeft.size() != aRight.size() || aLeft == aRight)
        return false;
    for (size_t i = 0; i < aLeft.size(); ++i) {
        if (FoldAsciiCase(aLeft[i]) != FoldAsciiCase(aRight[i]))
            return false;
    }
    return true;
}

bool IsValidTechNumber(const std::string& aTechNumber)
{
    if (aTechNumber.size() != 8)
        return false;
    for (const char c : aTechNumber) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

void TRD6Settings::Initialize(const std::string& aPortDirectory)
{
    ExchangeInterface.FTechNumber = CDefaultTechNumber;
    ExchangeInterface.FIPAddress = CNewPortIPAddress;
    ExchangeInterface.FInterface = CExchangeInterfaceEthernetUDP;
    ExchangeInterface.FUDPPort = CUDPPort;
    // With ttyS1 and ttyS2 present and no ttyS3, VCP ends as "<dir>/ttyS3". The INT32_MAX stop
    // keeps n from overflowing and leaves VCP at ttyS2147483647 even when that path is taken.
    for (int32_t n = 1;; ++n) {
        VCP = aPortDirectory + "/ttyS" + std::to_string(n);
        if (!PortPathTaken(VCP) || n == INT32_MAX)
            break;
    }
    RD6Interface = 0;
    // A new record has not yet been made by the service.
    VCPInitialized = 0;
}

std::string TRD6Settings::CreateExchangeInterfaceDescription() const
{
    switch (ExchangeInterface.FInterface) {
    case CExchangeInterfaceUSB: return "[USB] " + ExchangeInterface.FTechNumber;
    case CExchangeInterfaceEthernetUDP: return "[Ethernet] " + ExchangeInterface.FIPAddress;
    default: return "---";
    }
}

std::string TRD6Settings::CreateBriefExchangeInterfaceDescription() const
{
    switch (ExchangeInterface.FInterface) {
    case CExchangeInterfaceUSB: return "usb: " + ExchangeInterface.FTechNumber;
    case CExchangeInterfaceEthernetUDP: return "eth: " + ExchangeInterface.FIPAddress;
    default: return "---";
    }
}

TRD6Settings::TInvalidField TRD6Settings::InvalidField() const
{
    using TKind = TInvalidField::TKind;
    // Only the first failing field is reported, so a bad path hides a bad line or address.
    if (!ValidatePortPath(VCP).Valid())
        return {TKind::Path, VCP};
    if (RD6Interface != 0 && RD6Interface != 1)
        return {TKind::RemoteInterface, std::to_string(RD6Interface)};
    const std::string& techNumber = ExchangeInterface.FTechNumber;
    const std::string& ipAddress = ExchangeInterface.FIPAddress;
    switch (ExchangeInterface.FInterface) {
    case CExchangeInterfaceUSB:
        if (!IsValidTechNumber(techNumber))
            return {TKind::TechNumber, techNumber};
        // The field the link does not use may be empty, but when it is given it must still be
        // valid; the Ethernet case mirrors this for the tech number.
        if (!ipAddress.empty() && !IsValidIPAddress(ipAddress))
            return {TKind::IPAddress, ipAddress};
        return {};
    case CExchangeInterfaceEthernetUDP:
        if (!IsValidIPAddress(ipAddress))
            return {TKind::IPAddress, ipAddress};
        if (!techNumber.empty() && !IsValidTechNumber(techNumber))
            return {TKind::TechNumber, techNumber};
        return {};
    default:
        return {TKind::ExchangeInterface, KindText(ExchangeInterface.FInterface)};
    }
}

std::string TRD6Settings::InvalidFieldText() const
{
    using TKind = TInvalidField::TKind;
    const TInvalidField field = InvalidField();
    switch (field.Kind) {
    case TKind::None: return {};
    case TKind::Path: return InvalidPathText(field.Value);
    case TKind::RemoteInterface: return InvalidRemoteInterfaceText(field.Value);
    case TKind::ExchangeInterface: return InvalidExchangeInterfaceText(field.Value);
    case TKind::TechNumber: return InvalidTechNumberText(field.Value);
    case TKind::IPAddress: return InvalidIPAddressText(field.Value);
    }
    // Reached only for a Kind value outside the listed enumerators.
    return {};
}

void CheckRD6Settings(const TRD6Settings& aSettings)
{
    if (const std::string refusal = aSettings.InvalidFieldText(); !refusal.empty())
        throw Exception(refusal);
}

void TRD6Settings::Save(const std::string& aRD6DConfigFile) const
{
    // The check runs before the lock is taken and the file is read, so an invalid record leaves
    // the file untouched.
    CheckRD6Settings(*this);

    // Locked from before the read until after the rename, so two writers never lose each
    // other's section.
    const TIniFileEditLock lock(aRD6DConfigFile);
    TMemIniFile iniFile(aRD6DConfigFile);
    Save(iniFile);
    // The mode is set again on every write, so readers without root keep read access.
    iniFile.SetFixedFileMode(CRD6DConfigFileMode);
    iniFile.UpdateFile();
}

void TRD6Settings::Save(TMemIniFile& aMemIniFile) const
{
    CheckRD6Settings(*this);
    std::vector<std::string> sections;
    aMemIniFile.ReadSections(sections);
    for (const std::string& section : sections) {
        // The file compares names without case: the twin's section would be re-pointed.
        if (IsCaseTwin(section, VCP))
            throw Exception(CaseTwinPathText(VCP));
    }
    ExchangeInterface.SaveExchangeInterface(aMemIniFile, VCP, CSavedKinds);
    aMemIniFile.WriteInteger(VCP, CKeyRD6Interface, RD6Interface);
}

void TRD6Settings::Load(const std::string& aRD6DConfigFile, const std::string& aVCP)
{
    const TMemIniFile iniFile(aRD6DConfigFile);
    Load(iniFile, aVCP);
}

void TRD6Settings::Load(const TCustomIniFile& aMemIniFile, const std::string& aVCP)
{
    ExchangeInterface.LoadExchangeInterface(aMemIniFile, aVCP);
    // This is set after LoadExchangeInterface, so any UDPPort in the file is overridden.
    ExchangeInterface.FUDPPort = CUDPPort;
    // The current value is passed as the default, so a missing key keeps what the record already
    // held.
    RD6Interface = aMemIniFile.ReadInteger(aVCP, CKeyRD6Interface, RD6Interface);
    // Load does not validate the section; loaders call CheckRD6Settings on the result themselves.
    VCP = aVCP;
}
