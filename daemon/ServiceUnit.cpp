#include "ServiceUnit.h"

#include "ExceptionUnit.h"
#include "ExchangeContextUnit.h"
#include "IniFileEditLockUnit.h"
#include "IniFilesUnit.h"
#include "PIDFileUnit.h"
#include "PortPathValidatorUnit.h"
#include "PortSetUnit.h"
#include "ServiceLogUnit.h"
#include "ServiceSignalsUnit.h"
#include "TRD6SettingsUnit.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace {

constexpr int CMainLoopPeriodMs = 100;

std::string LowerASCII(std::string aText)
{
    for (char& c : aText) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return aText;
}

// The status block's name, whose "/" become "-": two paths may share it.
std::string BlockName(const std::string& aVCP)
{
    std::string name = aVCP;
    for (char& c : name) {
        if (c == '/')
            c = '-';
    }
    return name;
}

std::string DuplicateText(const TRD6Settings& aSettings)
{
    const bool usb = aSettings.ExchangeInterface.FInterface == CExchangeInterfaceUSB;
    return "\"" + std::string(usb ? "usb" : "ethernet") + ":" +
           (usb ? aSettings.ExchangeInterface.FTechNumber : aSettings.ExchangeInterface.FIPAddress) + " " +
           (aSettings.RD6Interface == 0 ? "232" : "485") + "\": device with such parameters already present";
}

// The same converter line: the address only counts for the kind that uses it.
bool SameConverterLine(const TRD6Settings& aLeft, const TRD6Settings& aRight)
{
    const TExchangeInterface& left = aLeft.ExchangeInterface;
    const TExchangeInterface& right = aRight.ExchangeInterface;
    if (left.FInterface != right.FInterface || aLeft.RD6Interface != aRight.RD6Interface)
        return false;
    if (left.FInterface == CExchangeInterfaceUSB)
        return left.FTechNumber == right.FTechNumber;
    if (left.FInterface == CExchangeInterfaceEthernetUDP)
        return left.FIPAddress == right.FIPAddress;
    return false;
}

// Why the new port may not be written into aIniFile; empty when it may.
std::string AddRefusal(const TRD6Settings& aPort, const TMemIniFile& aIniFile)
{
    const std::string& vcp = aPort.VCP;
    if (!ValidatePortPath(vcp).Valid())
        return InvalidPathText(vcp);
    std::vector<std::string> sections;
    aIniFile.ReadSections(sections);
    bool replacing = false;
    for (const std::string& section : sections)
        replacing = replacing || section == vcp;
    // Only a port may take the place of a file: anything but a directory at the path (a
    // symlink too, dangling or not) must be a configured port being replaced.
    struct stat existing{};
    if (!replacing && ::lstat(vcp.c_str(), &existing) == 0 && !S_ISDIR(existing.st_mode))
        return InvalidPathText(vcp);
    for (const std::string& section : sections) {
        if (section == vcp)
            continue;  // the port being replaced
        // The file compares names without case, and status blocks by their "-" form.
        if (LowerASCII(section) == LowerASCII(vcp) || BlockName(section) == BlockName(vcp))
            return InvalidPathText(vcp);
        TRD6Settings other;
        other.Load(aIniFile, section);
        if (SameConverterLine(other, aPort))
            return DuplicateText(aPort);
    }
    return aPort.InvalidFieldText();
}

TControlReply AddPort(const TControlRequest& aRequest, const std::string& aRD6DConfigFile, TPortSet& aPorts)
{
    TRD6Settings port;
    port.ExchangeInterface.FInterface = aRequest.Interface;
    port.ExchangeInterface.FTechNumber = aRequest.TechNumber;
    port.ExchangeInterface.FIPAddress = aRequest.IPAddress;
    port.RD6Interface = aRequest.RD6Interface;
    port.VCP = aRequest.VCP;
    {
        // One lock over the checks and the write: another writer can neither slip a duplicate
        // in between nor lose this section.
        const TIniFileEditLock lock(aRD6DConfigFile);
        TMemIniFile iniFile(aRD6DConfigFile);
        if (const std::string refusal = AddRefusal(port, iniFile); !refusal.empty())
            return {false, refusal};
        port.Save(iniFile);
        iniFile.UpdateFile();
    }
    aPorts.LoadRD6Devices();
    // The section stays written either way; the reply tells whether the port runs, and why not.
    if (const std::string failure = aPorts.SetUpFailure(port.VCP); !failure.empty())
        return {false, failure};
    return {};
}

TControlReply DeletePort(const TControlRequest& aRequest, const std::string& aRD6DConfigFile, TPortSet& aPorts)
{
    {
        const TIniFileEditLock lock(aRD6DConfigFile);
        TMemIniFile iniFile(aRD6DConfigFile);
        std::vector<std::string> sections;
        iniFile.ReadSections(sections);
        for (const std::string& section : sections) {
            // Exactly this name: the file would also take a section that differs in case.
            if (section == aRequest.VCP)
                iniFile.EraseSection(section);
        }
        iniFile.UpdateFile();
    }
    aPorts.LoadRD6Devices();
    return {};
}

void Reload(TPortSet& aPorts)
{
    LogServiceMessage(LOG_NOTICE, "Reloading config...");
    aPorts.LoadRD6Devices();
}

// A reload that leaves a port unstarted says which one and why, one port per line.
TControlReply ReloadReply(const TPortSet& aPorts)
{
    std::string failures;
    for (const std::string& vcp : aPorts.VCPs()) {
        if (const std::string failure = aPorts.SetUpFailure(vcp); !failure.empty())
            failures += (failures.empty() ? "" : "\n") + failure;
    }
    if (failures.empty())
        return {};
    return {false, failures};
}

} // namespace

gid_t ControlSocketAccessGroup(const std::string& aControlSocketName)
{
    const size_t slash = aControlSocketName.rfind('/');
    const std::string directory = slash == std::string::npos || slash == 0 ? "/" : aControlSocketName.substr(0, slash);
    struct stat status{};
    if (::stat(directory.c_str(), &status) != 0)
        return static_cast<gid_t>(-1);
    return status.st_gid;
}

TControlReply CarryOutControlRequest(const TControlRequest& aRequest, const std::string& aRD6DConfigFile,
                                     TPortSet& aPorts)
{
    switch (aRequest.Command) {
    case TControlCommand::Add:
        return AddPort(aRequest, aRD6DConfigFile, aPorts);
    case TControlCommand::Delete:
        return DeletePort(aRequest, aRD6DConfigFile, aPorts);
    case TControlCommand::Reload:
        Reload(aPorts);
        return ReloadReply(aPorts);
    }
    return {false, RSUnknownCommandJSON};
}

void HandleSignal(int aSignal, TPortSet& aPorts, bool& aTerminated)
{
    switch (aSignal) {
    case SIGHUP:
        Reload(aPorts);
        break;
    case SIGINT:
    case SIGTERM:
        LogServiceMessage(LOG_NOTICE, "Shutting down...");
        aTerminated = true;
        break;
    default:
        break;
    }
}

int RunService(const TServicePaths& aPaths, IRD6PortFactory* aFactory)
{
    const bool daemonMode = RunMode == CRunModeDaemon;
    // Before any thread or libusb context exists: only the calling thread survives the fork.
    if (daemonMode && ::daemon(0, 0) != 0) {
        std::printf("Could not start daemon (%d)\n", errno);
        std::fflush(stdout);
        return 1;
    }
    ::umask(022);
    ::signal(SIGCHLD, SIG_IGN);
    ::signal(SIGPIPE, SIG_IGN);
    try {
        InstallSignalRecorder({SIGHUP, SIGTERM, SIGINT});
    } catch (const std::exception& error) {
        std::printf("%s\n", error.what());
        std::fflush(stdout);
        return 1;
    }
    if (daemonMode)
        OpenServiceLog();
    LogServiceMessage(LOG_NOTICE, "rd6d started");

    int status = 0;
    // Locked first: a second service on the same paths stops here, before it touches the
    // first one's ports, status blocks or socket.
    TPIDFile pidFile(aPaths.PIDFile);
    try {
        pidFile.AcquirePIDFile();
    } catch (const EAbort&) {
        if (daemonMode)
            CloseServiceLog();
        return 1;
    }

    bool aborted = false;
    try {
        const TExchangeContext exchangeContext;
        std::unique_ptr<IRD6PortFactory> ownFactory;
        if (aFactory == nullptr) {
            ownFactory = CreateRD6DeviceFactory();
            aFactory = ownFactory.get();
        }
        const gid_t accessGroup = ControlSocketAccessGroup(aPaths.ControlSocketName);
        TPortSet ports(*aFactory, aPaths.RD6DConfigFile, accessGroup);
        ports.LoadRD6Devices();
        TControlSocket controlSocket(aPaths.ControlSocketName);
        controlSocket.CreateControlSocket(accessGroup);
        const TControlRequestHandler handler = [&](const TControlRequest& aRequest, const TControlPeer&) {
            return CarryOutControlRequest(aRequest, aPaths.RD6DConfigFile, ports);
        };
        // Ready: clients read the pid from now on.
        pidFile.WritePIDFile();

        bool terminated = false;
        while (!terminated) {
            try {
                WaitForRecordedSignal(controlSocket.Descriptor(), CMainLoopPeriodMs);
                for (int signal : TakeRecordedSignals())
                    HandleSignal(signal, ports, terminated);
                controlSocket.ProceedControlSocket(handler);
            } catch (const std::exception& error) {
                LogServiceMessage(LOG_ERR, error.what());
            }
        }
        pidFile.ClearPIDFile();
        controlSocket.CloseControlSocket();
        ports.StopRD6Devices();
    } catch (const EAbort&) {
        aborted = true;  // the pid file's own CRIT line said why
        status = 1;
    } catch (const std::exception& error) {
        LogServiceMessage(LOG_ERR, error.what());
        status = 1;
    }
    pidFile.ReleasePIDFile();
    if (!aborted)
        LogServiceMessage(LOG_NOTICE, "rd6d stopped");
    if (daemonMode)
        CloseServiceLog();
    return status;
}
