#pragma once
// The set of served ports, RD6Devices, and the one reconciliation, LoadRD6Devices, that brings
// it into line with the configuration file: at start-up, on SIGHUP and on every control-socket
// request. Only the main thread touches it.
#include "ServiceLogUnit.h"
#include "TRD6SettingsUnit.h"

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

class TMemIniFile;

// A served port as the set sees it: the relay's TRD6Device in the service, fakes in tests.
// The set calls, in this order: Load, InitializeDevice, Start (only after a successful
// InitializeDevice); later Terminate, WaitFor (only if started) and the destructor, which
// releases everything the port made.
class IRD6Port {
public:
    virtual ~IRD6Port() = default;
    virtual void Load(const TMemIniFile& aMemIniFile, const std::string& aVCPNumber) = 0;
    virtual bool InitializeDevice(gid_t aAccessGroup) = 0;
    virtual void Start() = 0;
    virtual void Terminate() = 0;
    virtual void WaitFor() = 0;
    virtual bool Started() const = 0;
};

class IRD6PortFactory {
public:
    virtual ~IRD6PortFactory() = default;
    // A new, not yet loaded port logging to aLogTarget. May raise: the section is then not served.
    virtual std::unique_ptr<IRD6Port> CreatePort(TServiceLogTarget aLogTarget) = 0;
};

// The service's ports: TRD6Device relay threads.
std::unique_ptr<IRD6PortFactory> CreateRD6DeviceFactory();

class TPortSet {
public:
    // aAccessGroup goes to every port's set-up ((gid_t)-1: the ports keep root's group).
    TPortSet(IRD6PortFactory& aFactory, std::string aRD6DConfigFile, gid_t aAccessGroup);
    ~TPortSet();  // StopRD6Devices
    TPortSet(const TPortSet&) = delete;
    TPortSet& operator=(const TPortSet&) = delete;

    // Reads the configuration file and reconciles: ports whose section is gone (exact name)
    // or changed (link kind, the address the kind uses, line) stop first, newest first; then
    // each new section, in file order, gets a port that is set up and started. A section the
    // checks refuse is logged at ERR and left out, so the next reload tries it again; a port
    // whose set-up failed stays, unstarted, until the next reload sets it up anew. Failures of
    // one port are logged at ERR and the others go on. A configuration file that cannot be read raises
    // before anything changes.
    void LoadRD6Devices();
    // Terminates every port, waits for every started one, frees them all.
    void StopRD6Devices();

    // The port created for the section named exactly aVCP; null when none.
    IRD6Port* FindDeviceByVCP(const std::string& aVCP) const;
    // True when a port for aVCP exists and was started.
    bool IsRunning(const std::string& aVCP) const;
    // "Could not initialize device "<path>"" and the set-up's error lines, when the port of
    // aVCP is in the set unstarted; empty otherwise.
    std::string SetUpFailure(const std::string& aVCP) const;
    // The paths of the ports in the set, in creation order.
    std::vector<std::string> VCPs() const;

private:
    struct TEntry {
        std::string VCP;             // the section the port was made for
        TRD6Settings Settings;       // that section as it read then, for change detection
        std::unique_ptr<IRD6Port> Port;
        std::string Failure;         // the error lines of a failed set-up
    };

    // Stops the ports at aIndices (highest first) together: all are told to end, then each is
    // waited for and freed. A port whose stop raised stays in the set.
    void StopEntries(const std::vector<size_t>& aIndices);
    void AddPort(const TMemIniFile& aIniFile, const std::string& aSection);

    IRD6PortFactory& FFactory;
    std::string FRD6DConfigFile;
    gid_t FAccessGroup;
    std::vector<TEntry> RD6Devices;
};
