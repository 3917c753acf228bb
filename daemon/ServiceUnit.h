#pragma once
// The service: start-up, the main loop and shut-down of `rd6d -p` and `rd6d -e`.
#include "ControlSocketUnit.h"
#include "PortRulesUnit.h"

#include <sys/types.h>

#include <memory>
#include <string>

class IRD6PortFactory;
class TPortSet;

inline constexpr const char* CDefaultRD6DConfigFile = "/usr/etc/rd6d.conf";
inline constexpr const char* CDefaultPIDFile = "/var/run/rd6/rd6d.pid";
inline constexpr const char* CDefaultControlSocketName = "/var/run/rd6/rd6d.socket";

struct TServicePaths {
    std::string RD6DConfigFile = CDefaultRD6DConfigFile;
    std::string PIDFile = CDefaultPIDFile;
    std::string ControlSocketName = CDefaultControlSocketName;
    // Where users other than root may add and delete ports through the control socket.
    std::string PortDirectory = CDefaultPortDirectory;
};

// Runs the service in RunMode (CRunModeDaemon or CRunModeApplication) until SIGINT or SIGTERM
// and returns the exit status: 0 after a normal stop, 1 when start-up failed (daemon(3), the
// pid file, an unreadable configuration file) or an error ended it. aFactory makes the ports;
// null: the relay's TRD6Device.
int RunService(const TServicePaths& aPaths, IRD6PortFactory* aFactory = nullptr);

// The access group: the group of the directory that holds the control socket; (gid_t)-1 when
// that directory cannot be looked at.
gid_t ControlSocketAccessGroup(const std::string& aControlSocketName);

// Who a control-socket client is for the port rules: root by uid 0; the port directory of aPaths.
TPortRequester RequesterOf(const TControlPeer& aPeer, const TServicePaths& aPaths);

// Carries out an add, delete or reload of the control socket on the configuration file and
// the port set, by the port rules for aRequester. Raises for failures of the file or its lock
// (the reply then carries the text).
TControlReply CarryOutControlRequest(const TControlRequest& aRequest, const std::string& aRD6DConfigFile,
                                     const TPortRequester& aRequester, TPortSet& aPorts);

// The work of a recorded signal on the main thread: SIGHUP reloads; SIGINT and SIGTERM log
// "Shutting down..." and set aTerminated.
void HandleSignal(int aSignal, TPortSet& aPorts, bool& aTerminated);
