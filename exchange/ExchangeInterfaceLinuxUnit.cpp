/*
 * Turns a link record (a kind plus its serial, USB, UDP or TCP settings) into device traffic, and
 * loads and saves such records in ini files. Each front-end call first requires a set link, then
 * checks the kind, block size and range, and then dispatches by kind to the COM, USB, UDP or TCP
 * transport. The switch kinds go through RunBehindSwitch, which takes the switch lock (and, for
 * serial switches, the port lock), selects the channel, and then talks to the device behind it at
 * CBrokerDeviceAddress. A device failure comes back as False with the thread's exchange failure
 * set, while a caller set-up error raises Exception.
 */
#include "ExchangeInterfaceLinuxUnit.h"

#include "ExceptionUnit.h"
#include "ExchangeCOMUnit.h"
#include "ExchangeFailureUnit.h"
#include "ExchangeUDPUnit.h"
#include "ExchangeUSBLinuxUnit.h"
#include "ExchangeUtilityUnit.h"
#include "ExchangeWiFiUnit.h"
#include "IniFileEditLockUnit.h"
#include "IniFilesClassHelperUnit.h"

#include <pwd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <functional>

namespace {

// Ranges may end at most at 2^32, and with CMaxTransfer one memory call carries at most 65535
// bytes.
constexpr uint64_t CAddressSpace = uint64_t {1} << 32;
constexpr int32_t CMaxTransfer = 0xFFFF;

bool IsKnownKind(int32_t aKind)
{
    return aKind >= 0 && aKind < CExchangeInterfaceCount;
}

bool IsSwitchKind(int32_t aKind)
{
    return aKind == CExchangeInterfaceBroker485 || aKind == CExchangeInterfaceBroker232 ||
           aKind == CExchangeInterfaceBrokerVCP;
}

// Kind 0 (or no link at all) is a set-up error of the caller, not a device failure.
const TExchangeInterface& RequireSet(PExchangeInterface aPExchangeInterface)
{
    if (aPExchangeInterface == nullptr || aPExchangeInterface->FInterface == CExchangeInterfaceNull)
        throw Exception(RSExchangeInterfaceNotSet);
    return *aPExchangeInterface;
}

bool UnknownKind(const TExchangeInterface& aLink)
{
    return FailExchange(TExchangeFailureKind::NotFound,
                        "link kind " + std::to_string(aLink.FInterface) + " is not a known kind");
}

std::string LinkName(const TExchangeInterface& aLink)
{
    return aLink.CreateDescription();
}

// A memory range the link's transport can carry, refused whole rather than truncated.
bool CheckMemoryRange(const TExchangeInterface& aLink, uint32_t aAddress, const void* aPData, int32_t aSize)
{
    const auto refuse = [&](const std::string& aWhy) {
        return FailExchange(TExchangeFailureKind::TooLarge, LinkName(aLink) + ": " + aWhy);
    };
    // Ends are computed in 64 bits. Address 0xFFFFFFF0 with 32 bytes ends at 0x100000010 and is
    // refused. On a serial line, 0xFFE0 with 32 bytes ends exactly at 0x10000 and passes, while
    // 0xFFF0 with 32 bytes does not.
    if (aSize < 0 || aSize > CMaxTransfer)
        return refuse("a memory call of " + std::to_string(aSize) + " bytes");
    if (aAddress + uint64_t(aSize) > CAddressSpace)
        return refuse("the range runs past the 32-bit address space");
    if (aLink.ComPortBased() && aAddress + uint64_t(aSize) > CCOMAddressSpace)
        return refuse("the range runs past the 16-bit address space of a serial line");
    if (aSize > 0 && aPData == nullptr)
        return refuse("no buffer for the bytes");
    return true;
}

// Every transport refuses an empty transfer; refusing it here also spares a switch selection.
bool CheckNotEmpty(const TExchangeInterface& aLink, int32_t aSize)
{
    return aSize != 0 || FailExchange(TExchangeFailureKind::TooLarge, LinkName(aLink) + ": nothing to transfer");
}

void CheckSerialBlockSize(const TExchangeInterface& aLink, uint16_t aBlockSize)
{
    if (aLink.ComPortBased() && aBlockSize == 0)
        throw Exception("Serial memory transfer with a block size of 0");
}

// What every memory read and write checks before any lock, selection or traffic.
bool AcceptMemoryCall(const TExchangeInterface& aLink, uint32_t aAddress, const void* aPData, int32_t aSize,
                      uint16_t aBlockSize)
{
    // Order matters. An unknown kind fails as NotFound before anything else, and a serial kind
    // with block size 0 raises Exception even when the range would then be refused.
    if (!IsKnownKind(aLink.FInterface))
        return UnknownKind(aLink);
    CheckSerialBlockSize(aLink, aBlockSize);
    return CheckMemoryRange(aLink, aAddress, aPData, aSize) && CheckNotEmpty(aLink, aSize);
}

// The switch sequence: the switch lock, the channel, then aAfterSelection (given whether the
// channel was set), all released on every path. For the serial switches the line's own lock
// is held from the selection to the end of the exchange, so no exchange of this process on
// that line gets between them.
bool RunBehindSwitch(const TExchangeInterface& aLink, const std::function<bool(bool)>& aAfterSelection)
{
    // The guards below release on every return in reverse order: first the port lock, then the
    // switch lock.
    std::string lockName;
    if (aLink.FInterface == CExchangeInterfaceBrokerVCP) {
        const TUSBDeviceRef device = FindUSBDevice(aLink.FTechNumber);
        if (!device)
            return FailExchange(TExchangeFailureKind::NotFound,
                                "no USB converter with tech number " + aLink.FTechNumber);
        lockName = CBrokerLockPrefix + USBDevicePath(device.Get());
    } else {
        lockName = CBrokerLockPrefix + aLink.FCOMPort;
    }
    TDeviceLockGuard switchLock(lockName);
    // A lock not obtained in time fails as LockTimeout before any channel is selected.
    if (!switchLock.Held())
        return FailExchange(TExchangeFailureKind::LockTimeout, LinkName(aLink) + ": timed out waiting for the switch lock");

    // The VCP switch selects its channel over USB and takes no serial port lock.
    if (aLink.FInterface == CExchangeInterfaceBrokerVCP)
        return aAfterSelection(SelectVCPBrokerChannel(&aLink, aLink.FCOMAddress));
    TDeviceLockGuard portLock(aLink.FCOMPort);
    if (!portLock.Held())
        return FailExchange(TExchangeFailureKind::LockTimeout, LinkName(aLink) + ": timed out waiting for the port lock");
    // The channel is FCOMAddress cut to 8 bits, so 257 selects as 1.
    const auto channel = static_cast<uint8_t>(aLink.FCOMAddress);
    return aAfterSelection(aLink.FInterface == CExchangeInterfaceBroker485 ? SelectRS485BrokerChannel(&aLink, channel)
                                                                          : SelectRS232BrokerChannel(&aLink, channel));
}

// The serial operation runs only when the channel was set.
std::function<bool(bool)> WhenSelected(const std::function<bool()>& aSerial)
{
    // A failed selection skips the serial operation and returns False, leaving the failure
    // recorded during selection in place.
    return [aSerial](bool aSelected) { return aSelected && aSerial(); };
}

// Serial channel numbers count from 1; the boxes count from 0, modulo 256.
uint8_t SwitchCode(uint8_t aChannel)
{
    // Channel 1 gives 0, while channel 0 wraps to 255.
    return static_cast<uint8_t>(aChannel - 1);
}

std::string FormatDecimal(uint64_t aValue)
{
    return std::to_string(aValue);
}

std::string AsciiLower(std::string aText)
{
    // Only A..Z change, so bytes of other code pages pass through as they are and the result does
    // not depend on the locale.
    for (char& c : aText)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return aText;
}

// A 16-bit field read as an integer: outside 0..65535 it is not that endpoint, so the default.
uint16_t ReadWord(const TCustomIniFile& aIniFile, const std::string& aSection, const std::string& aIdent,
                  uint16_t aDefault)
{
    const int32_t value = aIniFile.ReadInteger(aSection, aIdent, aDefault);
    // Example: 70000 or -1 gives aDefault, while 65535 is kept.
    return value < 0 || value > 0xFFFF ? aDefault : static_cast<uint16_t>(value);
}

void CheckSavableKind(int32_t aKind)
{
    // Kind 0 counts as known, so an unset link can be saved; only numbers outside
    // 0..CExchangeInterfaceCount-1 raise.
    if (!IsKnownKind(aKind))
        throw Exception("Link kind " + std::to_string(aKind) + " cannot be saved");
}

std::string ProgramFileName()
{
    std::array<char, 4096> path {};
    // readlink adds no NUL, so the returned length bounds the text. On failure the name falls back
    // to "rd6".
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (length <= 0)
        return "rd6";
    const std::string text(path.data(), static_cast<size_t>(length));
    // With no slash, rfind gives npos, and npos + 1 wraps to 0, so the whole text is kept.
    return text.substr(text.rfind('/') + 1);
}

std::string HomeFolder()
{
    // A non-empty HOME wins. Otherwise the home folder of the real user ID comes from the password
    // database, and the result is empty when neither gives one.
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        return home;
    std::array<char, 16384> buffer {};
    passwd entry {};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr)
        return found->pw_dir;
    return {};
}

}  // namespace

// ---- Record -------------------------------------------------------------------------------

bool TExchangeInterface::ComPortBased() const
{
    // This covers plain serial and all three switch kinds, the VCP switch included, so the 16-bit
    // range limit and the block-size check apply to every one of them.
    return FInterface == CExchangeInterfaceCOM || IsSwitchKind(FInterface);
}

bool TExchangeInterface::TechNumberBased() const
{
    return FInterface == CExchangeInterfaceUSB || FInterface == CExchangeInterfaceBrokerVCP;
}

std::string TExchangeInterface::CreateDescription() const
{
    // An unknown kind gives an empty text. Kind 0 reaches the default branch and gives only its
    // bare name, without brackets.
    if (!IsKnownKind(FInterface))
        return {};
    const std::string name = "[" + std::string(CExchangeInterfaceNames[FInterface]) + "] ";
    // Examples with port P and tech number T: COM gives "[name] P:9600 (5)", the RS-485 and RS-232
    // switches give "[name] P:9600 #5", and VCP gives "[name] P @ T (5)".
    switch (FInterface) {
    case CExchangeInterfaceCOM:
        return name + FCOMPort + ":" + FormatDecimal(FCOMSpeed) + " (" + FormatDecimal(FCOMAddress) + ")";
    case CExchangeInterfaceUSB: return name + FTechNumber;
    case CExchangeInterfaceEthernetUDP: return name + FIPAddress + ":" + FormatDecimal(FUDPPort);
    case CExchangeInterfaceWiFiTCP: return name + FIPAddress + ":" + FormatDecimal(FTCPPort);
    case CExchangeInterfaceBroker485:
    case CExchangeInterfaceBroker232:
        return name + FCOMPort + ":" + FormatDecimal(FCOMSpeed) + " #" + FormatDecimal(FCOMAddress);
    case CExchangeInterfaceBrokerVCP:
        return name + FCOMPort + " @ " + FTechNumber + " (" + FormatDecimal(FCOMAddress) + ")";
    default: return std::string(CExchangeInterfaceNames[CExchangeInterfaceNull]);
    }
}

void TExchangeInterface::SaveExchangeInterface(TCustomIniFile& aCustomIniFile, const std::string& aSection,
                                               const TExchangeInterfaceKinds& aAvailableInterfaces) const
{
    // Raises before any key is written.
    CheckSavableKind(FInterface);
    aCustomIniFile.WriteString(aSection, "Interface", std::string(CExchangeInterfaceSymbols[FInterface]));
    const auto writePort = [&] { aCustomIniFile.WriteString(aSection, "COMPort", FCOMPort); };
    const auto writeSpeed = [&] { aCustomIniFile.WriteString(aSection, "COMSpeed", FormatDecimal(FCOMSpeed)); };
    const auto writeAddress = [&] { aCustomIniFile.WriteInteger(aSection, "COMAddress", FCOMAddress); };
    const auto writeTechNumber = [&] { aCustomIniFile.WriteString(aSection, "TechNumber", FTechNumber); };
    const auto writeIPAddress = [&] { aCustomIniFile.WriteString(aSection, "IPAddress", FIPAddress); };

    // An empty list means every kind from CExchangeInterfaceCOM up. A field shared by several
    // kinds is written again with the same value, so the order of the kinds does not matter.
    for (int32_t kind = CExchangeInterfaceCOM; kind < CExchangeInterfaceCount; ++kind) {
        if (!aAvailableInterfaces.empty() &&
            std::find(aAvailableInterfaces.begin(), aAvailableInterfaces.end(), kind) == aAvailableInterfaces.end())
            continue;
        switch (kind) {
        case CExchangeInterfaceCOM:
        case CExchangeInterfaceBroker485:
        case CExchangeInterfaceBroker232:
            writePort();
            writeSpeed();
            writeAddress();
            break;
        case CExchangeInterfaceUSB: writeTechNumber(); break;
        case CExchangeInterfaceEthernetUDP:
            writeIPAddress();
            aCustomIniFile.WriteInteger(aSection, "UDPPort", FUDPPort);
            break;
        case CExchangeInterfaceWiFiTCP:
            writeIPAddress();
            aCustomIniFile.WriteInteger(aSection, "TCPPort", FTCPPort);
            break;
        case CExchangeInterfaceBrokerVCP:
            // The tunnel's serial line has a speed too: without it a reload falls back to 9600.
            writePort();
            writeSpeed();
            writeAddress();
            writeTechNumber();
            break;
        }
    }
}

void TExchangeInterface::SaveExchangeInterface(const std::string& aFile, const std::string& aSection,
                                               const TExchangeInterfaceKinds& aAvailableInterfaces) const
{
    CheckSavableKind(FInterface);
    // The edit lock is taken before the file is read and held until UpdateFile writes it back, so
    // another editor taking the same lock cannot put its own read and write in between and lose
    // these keys.
    TIniFileEditLock lock(aFile);
    TMemIniFile iniFile(aFile);
    SaveExchangeInterface(iniFile, aSection, aAvailableInterfaces);
    iniFile.UpdateFile();
}

void TExchangeInterface::SaveExchangeInterface(const std::string& aFile, const std::string& aSection) const
{
    SaveExchangeInterface(aFile, aSection, TExchangeInterfaceKinds {});
}

void TExchangeInterface::SaveExchangeInterface(const std::string& aFile,
                                               const TExchangeInterfaceKinds& aAvailableInterfaces) const
{
    SaveExchangeInterface(aFile, CExchangeInterfaceSection, aAvailableInterfaces);
}

void TExchangeInterface::SaveExchangeInterface(const std::string& aFile) const
{
    SaveExchangeInterface(aFile, CExchangeInterfaceSection, TExchangeInterfaceKinds {});
}

void TExchangeInterface::LoadExchangeInterface(const TCustomIniFile& aCustomIniFile, const std::string& aSection)
{
    // The kind is reset first, so a missing or unknown symbol leaves the link unset while the
    // other fields still load.
    FInterface = CExchangeInterfaceNull;
    // The stored symbol is lower-cased (ASCII only) and must then equal a table entry exactly.
    const std::string symbol = AsciiLower(aCustomIniFile.ReadString(aSection, "Interface", RSExchangeInterfaceSymbolNull));
    const auto found = std::find(CExchangeInterfaceSymbols.begin(), CExchangeInterfaceSymbols.end(), symbol);
    if (found != CExchangeInterfaceSymbols.end())
        FInterface = static_cast<int32_t>(found - CExchangeInterfaceSymbols.begin());

    FTechNumber = aCustomIniFile.ReadString(aSection, "TechNumber", CDefaultTechNumber);
    FCOMPort = aCustomIniFile.ReadString(aSection, "COMPort", CDefaultCOMPort);
    const int32_t speed = aCustomIniFile.ReadInteger(aSection, "COMSpeed", CDefaultCOMSpeed);
    // A negative speed falls back to the default; any other value is kept as read.
    FCOMSpeed = speed < 0 ? CDefaultCOMSpeed : static_cast<uint32_t>(speed);
    FCOMAddress = ReadWord(aCustomIniFile, aSection, "COMAddress", CDefaultCOMAddress);
    FIPAddress = aCustomIniFile.ReadString(aSection, "IPAddress", CDefaultIPAddress);
    FTCPPort = ReadWord(aCustomIniFile, aSection, "TCPPort", CDefaultTCPPort);
    FUDPPort = ReadWord(aCustomIniFile, aSection, "UDPPort", CDefaultUDPPort);
}

void TExchangeInterface::LoadExchangeInterface(const std::string& aFile, const std::string& aSection)
{
    const TMemIniFile iniFile(aFile);
    LoadExchangeInterface(iniFile, aSection);
}

// ---- List ---------------------------------------------------------------------------------

bool TExchangeInterfaces::IsSet() const
{
    // An empty list counts as not set.
    return !FExchangeInterfaces.empty() &&
           std::all_of(FExchangeInterfaces.begin(), FExchangeInterfaces.end(),
                       [](const TExchangeInterface& aLink) { return aLink.IsSet(); });
}

void TExchangeInterfaces::LoadExchangeInterfaces(const TCustomIniFile& aCustomIniFile, const std::string& aSection)
{
    FExchangeInterfaces.clear();
    // The unnumbered section fills slot 0, and then the numbered sections aSection0, aSection1 and
    // so on fill slots from 0 and stop at the first missing number. So aSection0 overrides the
    // unnumbered one, and with aSection0, aSection1 and aSection3 present, aSection3 is never
    // read.
    if (aCustomIniFile.SectionExists(aSection)) {
        FExchangeInterfaces.emplace_back();
        FExchangeInterfaces.back().LoadExchangeInterface(aCustomIniFile, aSection);
    }
    for (size_t i = 0;; ++i) {
        const std::string section = aSection + std::to_string(i);
        if (!aCustomIniFile.SectionExists(section))
            break;
        FExchangeInterfaces.resize(i + 1);
        FExchangeInterfaces[i].LoadExchangeInterface(aCustomIniFile, section);
    }
}

void TExchangeInterfaces::LoadExchangeInterfaces(const std::string& aFile, const std::string& aSection)
{
    const TMemIniFile iniFile(aFile);
    LoadExchangeInterfaces(iniFile, aSection);
}

std::string TExchangeInterfaces::CreateDescription() const
{
    std::string text;
    for (size_t i = 0; i < FExchangeInterfaces.size(); ++i) {
        if (i > 0)
            text += '\n';
        text += FExchangeInterfaces[i].CreateDescription();
    }
    return text;
}

std::string TExchangeInterfaces::GetHomeIniFile(const std::string& aPreffix)
{
    // The folder is <home>/<program name>, or /<program name> when no home folder is found; errors
    // while creating it are ignored.
    const std::string folder = HomeFolder() + "/" + ProgramFileName();
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    return folder + "/" + aPreffix + "Exchange.ini";
}

std::string TExchangeInterfaces::CreateTempFile() const
{
    // A unique name made and opened in one step (mode 0600), so nobody can plant a file there.
    const std::string path = TCustomIniClassHelper::CreateTempFile();
    // An empty list gives the empty temporary file.
    if (FExchangeInterfaces.empty())
        return path;
    try {
        TMemIniFile iniFile(path);
        // A single link goes to the unnumbered section and several go to numbered ones, the two
        // layouts LoadExchangeInterfaces reads back; each link is saved with the fields of every
        // kind.
        if (FExchangeInterfaces.size() == 1)
            FExchangeInterfaces.front().SaveExchangeInterface(iniFile, CExchangeInterfaceSection, {});
        else
            for (size_t i = 0; i < FExchangeInterfaces.size(); ++i)
                FExchangeInterfaces[i].SaveExchangeInterface(iniFile, CExchangeInterfaceSection + std::to_string(i),
                                                             {});
        iniFile.UpdateFile();
    } catch (...) {
        ::unlink(path.c_str());
        throw;
    }
    return path;
}

// ---- Channel switches ---------------------------------------------------------------------

uint8_t RS485BrokerSelectCode(uint8_t aChannel)
{
    // Channels 1..8 give 0xF0..0xF7 and channels 9..16 give 0xE8..0xEF. Higher codes reuse the low
    // three bits, so channel 17 gives 0xE8 like channel 9, and channel 0 (code 255) gives 0xEF.
    const uint8_t code = SwitchCode(aChannel);
    return code < 8 ? static_cast<uint8_t>(0xF0 + code) : static_cast<uint8_t>(0xE8 + (code & 7));
}

bool SelectRS485BrokerChannel(PExchangeInterface aPExchangeInterface, uint8_t aChannel)
{
    const TExchangeInterface& link = *aPExchangeInterface;
    // The session opens the port with a single try; when the open fails, the reason is already
    // recorded, so False is returned as it is.
    TCOMPortSession session(link.FCOMPort, link.FCOMSpeed, 1);
    if (!session.Opened())
        return false;
    const uint8_t code = RS485BrokerSelectCode(aChannel);
    // The code goes as one byte to address 0 of memory 'R' of the switch at CRS485BrokerAddress.
    if (COMWriteBlocks(session.Handle(), CRS485BrokerAddress, 'R', 0, std::span(&code, 1), CRS485BrokerBlockSize))
        return true;
    // The write's failure kind stays, and its text gets the switch and port put in front.
    const TExchangeFailure failure = LastExchangeFailure();
    return FailExchange(failure.Kind, "RS-485 switch on " + link.FCOMPort + ": " + failure.Text);
}

bool SelectRS232BrokerChannel(PExchangeInterface aPExchangeInterface, uint8_t aChannel)
{
    const TExchangeInterface& link = *aPExchangeInterface;
    TCOMPortSession session(link.FCOMPort, link.FCOMSpeed, 1);
    if (!session.Opened())
        return false;
    const int port = session.Handle();
    // Each line change is followed by a settings read, which waits for the driver to apply it.
    const auto step = [&](unsigned long aRequest, int aLine) {
        int mask = aLine;
        if (::ioctl(port, aRequest, &mask) != 0)
            return false;
        termios settings {};
        ::tcgetattr(port, &settings);
        return true;
    };
    const uint8_t code = SwitchCode(aChannel);
    // The low four bits of the code go out from bit 3 down to bit 0, so channel 17 (code 16) sends
    // 0000, like channel 1. Example: channel 6 gives code 5 = 0101, so RTS is set, cleared, set
    // and cleared, with a DTR pulse after each.
    for (int bit = 3; bit >= 0; --bit) {
        // RTS carries the bit inverted; a rising DTR clocks it in.
        const bool one = (code >> bit) & 1;
        // Each bit takes three requests in order: the RTS level, DTR up, then DTR down. The first
        // refused request ends the selection with Gone.
        if (!step(one ? TIOCMBIC : TIOCMBIS, TIOCM_RTS) || !step(TIOCMBIS, TIOCM_DTR) || !step(TIOCMBIC, TIOCM_DTR))
            return FailExchange(TExchangeFailureKind::Gone,
                                "RS-232 switch on " + link.FCOMPort + ": the port does not take modem-line requests");
    }
    return true;
}

bool SelectVCPBrokerChannel(PExchangeInterface aPExchangeInterface, uint32_t aChannel)
{
    const TExchangeInterface& link = *aPExchangeInterface;
    std::array<uint8_t, 4> channel {};
    // The four-byte little-endian channel register is read first and written only when it differs,
    // so selecting the same channel again costs a single read.
    if (!USBReadMemory(link.FTechNumber, 'R', CVCPBrokerChannelRegister, channel))
        return false;
    if (GetLE32(channel, 0) == aChannel)
        return true;
    PutLE32(channel, 0, aChannel);
    return USBWriteMemory(link.FTechNumber, 'R', CVCPBrokerChannelRegister, channel);
}

// ---- Front end ----------------------------------------------------------------------------

bool ReadDeviceMemory(PExchangeInterface aPExchangeInterface, char aMemory, uint32_t aAddress, void* aPData,
                      int32_t aSize, uint16_t aBlockSize)
{
    const TExchangeInterface& link = RequireSet(aPExchangeInterface);
    if (!AcceptMemoryCall(link, aAddress, aPData, aSize, aBlockSize))
        return false;
    // aSize has been checked to lie in 1..65535, so the span length is exact.
    const std::span<uint8_t> data(static_cast<uint8_t*>(aPData), static_cast<size_t>(aSize));
    switch (link.FInterface) {
    case CExchangeInterfaceCOM:
        // The cast keeps the address whole: on a serial link the range is non-empty and ends by
        // 0x10000, so the address is at most 0xFFFF.
        return COMReadMemory(link.FCOMPort, link.FCOMSpeed, link.FCOMAddress, aMemory, static_cast<uint16_t>(aAddress),
                             data, aBlockSize);
    case CExchangeInterfaceUSB: return USBReadMemory(link.FTechNumber, aMemory, aAddress, data);
    case CExchangeInterfaceEthernetUDP: return UDPReadMemory(link.FIPAddress, link.FUDPPort, aMemory, aAddress, data);
    case CExchangeInterfaceWiFiTCP: return TCPReadMemory(link.FIPAddress, link.FTCPPort, aMemory, aAddress, data);
    default:
        // For the switch kinds, FCOMAddress served as the channel, so the device behind the switch
        // is addressed as CBrokerDeviceAddress on the same port and speed.
        return RunBehindSwitch(link, WhenSelected([&] {
            return COMReadMemory(link.FCOMPort, link.FCOMSpeed, CBrokerDeviceAddress, aMemory,
                                 static_cast<uint16_t>(aAddress), data, aBlockSize);
        }));
    }
}

bool WriteDeviceMemory(PExchangeInterface aPExchangeInterface, char aMemory, uint32_t aAddress, const void* aPData,
                       int32_t aSize, uint16_t aBlockSize)
{
    const TExchangeInterface& link = RequireSet(aPExchangeInterface);
    if (!AcceptMemoryCall(link, aAddress, aPData, aSize, aBlockSize))
        return false;
    const std::span<const uint8_t> data(static_cast<const uint8_t*>(aPData), static_cast<size_t>(aSize));
    switch (link.FInterface) {
    case CExchangeInterfaceCOM:
        return COMWriteMemory(link.FCOMPort, link.FCOMSpeed, link.FCOMAddress, aMemory,
                              static_cast<uint16_t>(aAddress), data, aBlockSize);
    case CExchangeInterfaceUSB: return USBWriteMemory(link.FTechNumber, aMemory, aAddress, data);
    case CExchangeInterfaceEthernetUDP: return UDPWriteMemory(link.FIPAddress, link.FUDPPort, aMemory, aAddress, data);
    case CExchangeInterfaceWiFiTCP: return TCPWriteMemory(link.FIPAddress, link.FTCPPort, aMemory, aAddress, data);
    default:
        return RunBehindSwitch(link, WhenSelected([&] {
            return COMWriteMemory(link.FCOMPort, link.FCOMSpeed, CBrokerDeviceAddress, aMemory,
                                  static_cast<uint16_t>(aAddress), data, aBlockSize);
        }));
    }
}

bool ReadDeviceMemory(const TExchangeInterface& aExchangeInterface, char aMemory, uint32_t aAddress,
                      std::span<uint8_t> aData, uint16_t aBlockSize)
{
    // This is checked before the int32 conversion, so a span of 70000 bytes fails as TooLarge
    // rather than going on with a cut size.
    if (aData.size() > size_t(CMaxTransfer))
        return FailExchange(TExchangeFailureKind::TooLarge, LinkName(aExchangeInterface) + ": a memory call of " +
                                                                std::to_string(aData.size()) + " bytes");
    return ReadDeviceMemory(&aExchangeInterface, aMemory, aAddress, aData.data(), static_cast<int32_t>(aData.size()),
                            aBlockSize);
}

bool WriteDeviceMemory(const TExchangeInterface& aExchangeInterface, char aMemory, uint32_t aAddress,
                       std::span<const uint8_t> aData, uint16_t aBlockSize)
{
    if (aData.size() > size_t(CMaxTransfer))
        return FailExchange(TExchangeFailureKind::TooLarge, LinkName(aExchangeInterface) + ": a memory call of " +
                                                                std::to_string(aData.size()) + " bytes");
    return WriteDeviceMemory(&aExchangeInterface, aMemory, aAddress, aData.data(), static_cast<int32_t>(aData.size()),
                             aBlockSize);
}

bool ReadDeviceMemoryCached(PExchangeInterface aPExchangeInterface, char aMemory, uint32_t aAddress, void* aPData,
                            int32_t aSize, TUlvasMemoryCaches& aUlvasMemoryCaches, uint16_t aBlockSize)
{
    // The range is judged before the cache is asked, so a refused range never reads gaps;
    // kind 0 raises only once a gap has to be read.
    const TExchangeInterface unset;
    // Size 0 passes this check, and the cache reports no gaps for it, so True comes back with no
    // traffic. A negative size is refused here, before the unsigned cast.
    if (!CheckMemoryRange(aPExchangeInterface != nullptr ? *aPExchangeInterface : unset, aAddress, aPData, aSize))
        return false;
    const auto request =
        TUlvasReadRequest::Create(aMemory, aAddress, static_cast<uint32_t>(aSize), static_cast<uint8_t*>(aPData));
    // Each gap is a separate front-end call with its own checks, locks and switch selection, and
    // its bytes land in the caller's buffer through the gap's pointer.
    return aUlvasMemoryCaches.ReadThrough(request, [&](const TUlvasReadRequest& aGap) {
        return ReadDeviceMemory(aPExchangeInterface, aGap.FMemory, aGap.FAddress, aGap.FPData,
                                static_cast<int32_t>(aGap.FSize), aBlockSize);
    });
}

bool DeviceCommand(PExchangeInterface aPExchangeInterface, uint8_t aCommand, std::span<uint8_t> aAnswer,
                   uint16_t& aAnswerSize)
{
    const TExchangeInterface& link = RequireSet(aPExchangeInterface);
    if (!IsKnownKind(link.FInterface))
        return UnknownKind(link);
    switch (link.FInterface) {
    case CExchangeInterfaceCOM: throw Exception(RSNotYetImplemented);
    case CExchangeInterfaceUSB: return USBCommand(link.FTechNumber, aCommand, {}, aAnswer, aAnswerSize);
    case CExchangeInterfaceEthernetUDP:
        return UDPCommand(link.FIPAddress, link.FUDPPort, aCommand, aAnswer, aAnswerSize);
    case CExchangeInterfaceWiFiTCP: return TCPCommand(link.FIPAddress, link.FTCPPort, aCommand, aAnswer, aAnswerSize);
    default:
        // The channel is selected (its result does not matter), then the command is refused.
        return RunBehindSwitch(link, [](bool) -> bool { throw Exception(RSNotYetImplemented); });
    }
}

bool SendDWCommand(PExchangeInterface aPExchangeInterface)
{
    const TExchangeInterface& link = RequireSet(aPExchangeInterface);
    if (!IsKnownKind(link.FInterface))
        return UnknownKind(link);
    // The answers are not kept; only success counts.
    uint16_t answerSize = 0;
    std::string answer;
    switch (link.FInterface) {
    // On a plain serial line the command is the text "DW". The other transports send the
    // CDWCommand byte with an empty answer span.
    case CExchangeInterfaceCOM: return COMCommand(link.FCOMPort, link.FCOMSpeed, link.FCOMAddress, "DW", answer);
    case CExchangeInterfaceUSB: return USBCommand(link.FTechNumber, CDWCommand, {}, {}, answerSize);
    case CExchangeInterfaceEthernetUDP: return UDPCommand(link.FIPAddress, link.FUDPPort, CDWCommand, {}, answerSize);
    case CExchangeInterfaceWiFiTCP: return TCPCommand(link.FIPAddress, link.FTCPPort, CDWCommand, {}, answerSize);
    default:
        return RunBehindSwitch(link, WhenSelected([&] {
            return COMCommand(link.FCOMPort, link.FCOMSpeed, CBrokerDeviceAddress, "DW", answer);
        }));
    }
}

bool ReadDeviceID(PExchangeInterface aPExchangeInterface, std::string& aID)
{
    // Cleared before anything else, so an unset or unknown link leaves aID empty.
    aID.clear();
    const TExchangeInterface& link = RequireSet(aPExchangeInterface);
    if (!IsKnownKind(link.FInterface))
        return UnknownKind(link);
    switch (link.FInterface) {
    case CExchangeInterfaceCOM: return COMReadID(link.FCOMPort, link.FCOMSpeed, link.FCOMAddress, aID);
    case CExchangeInterfaceUSB: return USBReadID(link.FTechNumber, aID);
    case CExchangeInterfaceEthernetUDP: return UDPReadID(link.FIPAddress, link.FUDPPort, aID);
    case CExchangeInterfaceWiFiTCP: return TCPReadID(link.FIPAddress, link.FTCPPort, aID);
    default:
        // Reads the identification of the device behind the switch, at CBrokerDeviceAddress on the
        // switch's port.
        return RunBehindSwitch(link, WhenSelected([&] {
            return COMReadID(link.FCOMPort, link.FCOMSpeed, CBrokerDeviceAddress, aID);
        }));
    }
}
