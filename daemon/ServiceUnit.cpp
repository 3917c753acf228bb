/*
 * Runs the rd6d service: optionally detaches as a daemon, records SIGHUP, SIGINT and SIGTERM,
 * locks the pid file, loads the ports and opens the control socket. It then loops until SIGINT or
 * SIGTERM, waking on a recorded signal, a waiting client or a 100 ms timeout. Control requests go
 * through CarryOutControlRequest, which edits the configuration file under the requester's port
 * rules and reloads the port set. Shut-down clears the pid file, closes the socket, stops the
 * devices and releases the pid lock.
 */
#include "ServiceUnit.h"

#include "ExceptionUnit.h"
#include "ExchangeContextUnit.h"
#include "PIDFileUnit.h"
#include "PortRulesUnit.h"
#include "PortSetUnit.h"
#include "ServiceLogUnit.h"
#include "ServiceSignalsUnit.h"
#include "TRD6SettingsUnit.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace {

constexpr int CMainLoopPeriodMs = 100;

// A non-empty refusal text from AddPortSection is the failure reply; otherwise the ports are
// reloaded and the new VCP must be running.
TControlReply AddPort(const TControlRequest& aRequest, const std::string& aRD6DConfigFile,
                      const TPortRequester& aRequester, TPortSet& aPorts)
{
    TRD6Settings port;
    port.ExchangeInterface.FInterface = aRequest.Interface;
    port.ExchangeInterface.FTechNumber = aRequest.TechNumber;
    port.ExchangeInterface.FIPAddress = aRequest.IPAddress;
    port.RD6Interface = aRequest.RD6Interface;
    port.VCP = aRequest.VCP;
    if (const std::string refusal = AddPortSection(aRD6DConfigFile, port, aRequester); !refusal.empty())
        return {false, refusal};
    // Reloading is what brings the new section into effect; IsRunning then tells whether its
    // device came up.
    aPorts.LoadRD6Devices();
    // The section stays written either way; the reply tells whether the port runs.
    if (!aPorts.IsRunning(port.VCP))
        return {false, "Could not initialize device \"" + port.VCP + "\""};
    return {};
}

TControlReply DeletePort(const TControlRequest& aRequest, const std::string& aRD6DConfigFile,
                         const TPortRequester& aRequester, TPortSet& aPorts)
{
    if (const std::string refusal = DeletePortSection(aRD6DConfigFile, aRequest.VCP, aRequester); !refusal.empty())
        return {false, refusal};
    aPorts.LoadRD6Devices();
    return {};
}

void Reload(TPortSet& aPorts)
{
    LogServiceMessage(LOG_NOTICE, "Reloading config...");
    aPorts.LoadRD6Devices();
}

// Its result is ignored by the caller; it only blocks until there is work or the period ends. With
// a negative listener, only the signal descriptor entry is polled.
bool WaitForWork(int aListener)
{
    pollfd waits[2] = {{SignalRecorderDescriptor(), POLLIN, 0}, {aListener, POLLIN, 0}};
    return ::poll(waits, aListener >= 0 ? 2 : 1, CMainLoopPeriodMs) > 0;
}

} // namespace

// Only uid 0 counts as root; every requester gets the same PortDirectory.
TPortRequester RequesterOf(const TControlPeer& aPeer, const TServicePaths& aPaths)
{
    return {aPeer.UID == 0, aPaths.PortDirectory};
}

gid_t ControlSocketAccessGroup(const std::string& aControlSocketName)
{
    const size_t slash = aControlSocketName.rfind('/');
    // For example, "/var/run/rd6/rd6d.socket" gives "/var/run/rd6". Both "/sock" (slash at 0) and
    // "rd6d.socket" (no slash) give "/".
    const std::string directory = slash == std::string::npos || slash == 0 ? "/" : aControlSocketName.substr(0, slash);
    struct stat status{};
    if (::stat(directory.c_str(), &status) != 0)
        return static_cast<gid_t>(-1);
    return status.st_gid;
}

TControlReply CarryOutControlRequest(const TControlRequest& aRequest, const std::string& aRD6DConfigFile,
                                     const TPortRequester& aRequester, TPortSet& aPorts)
{
    switch (aRequest.Command) {
    case TControlCommand::Add:
        return AddPort(aRequest, aRD6DConfigFile, aRequester, aPorts);
    case TControlCommand::Delete:
        return DeletePort(aRequest, aRD6DConfigFile, aRequester, aPorts);
    case TControlCommand::Reload:
        Reload(aPorts);
        return {};
    }
    // Any command value outside the three cases ends here.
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
        // Declared first in the block, so it is destroyed after the socket and the ports.
        const TExchangeContext exchangeContext;
        std::unique_ptr<IRD6PortFactory> ownFactory;
        // When no factory is given, one is created here and owned for the rest of the block.
        if (aFactory == nullptr) {
            ownFactory = CreateRD6DeviceFactory();
            aFactory = ownFactory.get();
        }
        // The same group is given to the port set and to the control socket.
        const gid_t accessGroup = ControlSocketAccessGroup(aPaths.ControlSocketName);
        TPortSet ports(*aFactory, aPaths.RD6DConfigFile, accessGroup);
        ports.LoadRD6Devices();
        TControlSocket controlSocket(aPaths.ControlSocketName);
        controlSocket.CreateControlSocket(accessGroup);
        // Captures ports and aPaths by reference; it is only called inside the loop, while both
        // live.
        const TControlRequestHandler handler = [&](const TControlRequest& aRequest, const TControlPeer& aPeer) {
            return CarryOutControlRequest(aRequest, aPaths.RD6DConfigFile, RequesterOf(aPeer, aPaths), ports);
        };
        // Ready: clients read the pid from now on.
        pidFile.WritePIDFile();

        bool terminated = false;
        while (!terminated) {
            try {
                // Signals and the socket are handled after every wake, including a plain timeout.
                WaitForWork(controlSocket.Descriptor());
                for (int signal : TakeRecordedSignals())
                    HandleSignal(signal, ports, terminated);
                controlSocket.ProceedControlSocket(handler);
            } catch (const std::exception& error) {
                LogServiceMessage(LOG_ERR, error.what());
            }
        }
        // The pid file is cleared before the socket closes and the devices stop.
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
    // Runs on the normal path and after both catch clauses, so the lock is always released once
    // acquired.
    pidFile.ReleasePIDFile();
    if (!aborted)
        LogServiceMessage(LOG_NOTICE, "rd6d stopped");
    if (daemonMode)
        CloseServiceLog();
    return status;
}
