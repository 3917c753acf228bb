#include "PortSetUnit.h"

#include "ExceptionUnit.h"
#include "IniFilesUnit.h"
#include "PortPathValidatorUnit.h"
#include "PortRulesUnit.h"
#include "ServiceSignalsUnit.h"
#include "TRD6LUnit.h"

#include <signal.h>

#include <algorithm>

namespace {

void LogError(const std::exception& aError)
{
    LogServiceMessage(LOG_ERR, aError.what());
}

std::string DeviceMessage(const std::string& aVCP, const char* aWhat)
{
    return "Device \"" + aVCP + "\" " + aWhat;
}


// The relay thread of a port.
class TRD6DevicePort : public IRD6Port {
public:
    explicit TRD6DevicePort(TServiceLogTarget aLogTarget)
        : FDevice(aLogTarget == TServiceLogTarget::Syslog ? TRD6Device::TLogMode::lmSyslog
                                                          : TRD6Device::TLogMode::lmStdOut)
    {
    }
    void Load(const TMemIniFile& aMemIniFile, const std::string& aVCPNumber) override
    {
        FDevice.Load(aMemIniFile, aVCPNumber);
    }
    bool InitializeDevice(gid_t aAccessGroup) override { return FDevice.InitializeDevice(aAccessGroup); }
    void Start() override { FDevice.Start(); }
    void Terminate() override { FDevice.Terminate(); }
    void WaitFor() override { FDevice.WaitFor(); }
    bool Started() const override { return FDevice.Started(); }

private:
    TRD6Device FDevice;
};

class TRD6DeviceFactory : public IRD6PortFactory {
public:
    std::unique_ptr<IRD6Port> CreatePort(TServiceLogTarget aLogTarget) override
    {
        return std::make_unique<TRD6DevicePort>(aLogTarget);
    }
};

} // namespace

std::unique_ptr<IRD6PortFactory> CreateRD6DeviceFactory()
{
    return std::make_unique<TRD6DeviceFactory>();
}

TPortSet::TPortSet(IRD6PortFactory& aFactory, std::string aRD6DConfigFile, gid_t aAccessGroup)
    : FFactory(aFactory), FRD6DConfigFile(std::move(aRD6DConfigFile)), FAccessGroup(aAccessGroup)
{
}

TPortSet::~TPortSet()
{
    StopRD6Devices();
}

IRD6Port* TPortSet::FindDeviceByVCP(const std::string& aVCP) const
{
    for (const TEntry& entry : RD6Devices) {
        if (entry.VCP == aVCP)
            return entry.Port.get();
    }
    return nullptr;
}

bool TPortSet::IsRunning(const std::string& aVCP) const
{
    const IRD6Port* port = FindDeviceByVCP(aVCP);
    return port != nullptr && port->Started();
}

std::string TPortSet::SetUpFailure(const std::string& aVCP) const
{
    for (const TEntry& entry : RD6Devices) {
        if (entry.VCP == aVCP && !entry.Port->Started())
            return "Could not initialize device \"" + aVCP + "\"" + (entry.Failure.empty() ? "" : ": " + entry.Failure);
    }
    return {};
}

std::vector<std::string> TPortSet::VCPs() const
{
    std::vector<std::string> paths;
    for (const TEntry& entry : RD6Devices)
        paths.push_back(entry.VCP);
    return paths;
}

void TPortSet::StopEntries(const std::vector<size_t>& aIndices)
{
    // Told to end together, so a port that waits on its converter delays no other.
    std::vector<bool> failed(aIndices.size(), false);
    for (size_t i = 0; i < aIndices.size(); ++i) {
        try {
            RD6Devices[aIndices[i]].Port->Terminate();
        } catch (const std::exception& error) {
            LogError(error);
            failed[i] = true;
        }
    }
    for (size_t i = 0; i < aIndices.size(); ++i) {
        if (failed[i])
            continue;
        TEntry& entry = RD6Devices[aIndices[i]];
        try {
            if (entry.Port->Started())
                entry.Port->WaitFor();
        } catch (const std::exception& error) {
            // Nothing was released yet: the port stays in the set and the next reload tries again.
            LogError(error);
            continue;
        }
        LogServiceMessage(LOG_NOTICE, DeviceMessage(entry.VCP, "stopped"));
        RD6Devices.erase(RD6Devices.begin() + static_cast<std::ptrdiff_t>(aIndices[i]));
    }
}

void TPortSet::AddPort(const TMemIniFile& aIniFile, const std::string& aSection)
{
    TRD6Settings settings;
    settings.Load(aIniFile, aSection);
    if (const std::string refusal = settings.InvalidFieldText(); !refusal.empty()) {
        // Left out of the set, so every reload checks it again.
        const TPortPathValidation path = ValidatePortPath(aSection);
        LogServiceMessage(LOG_ERR, path.Valid() ? refusal : refusal + ": " + path.Reason());
        return;
    }
    // A port's thread, whether made with the port or when it starts, inherits a mask that
    // keeps the service's signals on the main thread.
    const TSignalsBlockedScope blocked({SIGHUP, SIGINT, SIGTERM});
    std::unique_ptr<IRD6Port> created;
    try {
        created = FFactory.CreatePort(ServiceLogTarget());
    } catch (const std::exception& error) {
        LogError(error);
        return;
    }
    IRD6Port& port = *created;
    RD6Devices.push_back({aSection, settings, std::move(created), {}});
    std::string& failure = RD6Devices.back().Failure;
    // The set-up's own error lines are its cause, for the reply.
    TServiceErrorCollector cause;
    try {
        port.Load(aIniFile, aSection);
        if (port.InitializeDevice(FAccessGroup)) {
            LogServiceMessage(LOG_NOTICE, DeviceMessage(aSection, "started"));
            port.Start();
            return;
        }
        failure = cause.Text();
        LogServiceMessage(LOG_ERR, "Could not initialize device \"" + aSection + "\"");
    } catch (const std::exception& error) {
        LogError(error);
        failure = cause.Text();
    }
}

void TPortSet::LoadRD6Devices()
{
    const TMemIniFile iniFile(FRD6DConfigFile);
    std::vector<std::string> sections;
    iniFile.ReadSections(sections);

    // Names compare exactly, as FindDeviceByVCP does, so a rename that changes only letter
    // case stops the old port before the new one is made.
    const auto present = [&sections](const std::string& aVCP) {
        return std::find(sections.begin(), sections.end(), aVCP) != sections.end();
    };
    // Pass 1: ports whose section is gone.
    std::vector<size_t> gone;
    for (size_t i = RD6Devices.size(); i-- > 0;) {
        if (!present(RD6Devices[i].VCP))
            gone.push_back(i);
    }
    StopEntries(gone);
    // Pass 2: ports whose section changed (a port whose stop failed in pass 1 waits for the
    // next reload).
    std::vector<size_t> changed;
    for (size_t i = RD6Devices.size(); i-- > 0;) {
        if (!present(RD6Devices[i].VCP))
            continue;
        TRD6Settings now;
        now.Load(iniFile, RD6Devices[i].VCP);
        if (!SameConverterLine(RD6Devices[i].Settings, now))
            changed.push_back(i);
    }
    StopEntries(changed);
    // A port whose set-up failed holds no thread: it is dropped and made anew below, so every
    // reload tries it again (the foreign file in its way may be gone, a limit may be raised).
    std::erase_if(RD6Devices, [](const TEntry& aEntry) { return !aEntry.Port->Started(); });
    // Pass 3: new sections, in file order.
    for (const std::string& section : sections) {
        if (FindDeviceByVCP(section) == nullptr)
            AddPort(iniFile, section);
    }
}

void TPortSet::StopRD6Devices()
{
    for (TEntry& entry : RD6Devices) {
        try {
            entry.Port->Terminate();
        } catch (const std::exception& error) {
            LogError(error);
        }
    }
    std::vector<TEntry> stopped;
    for (TEntry& entry : RD6Devices) {
        try {
            if (entry.Port->Started())
                entry.Port->WaitFor();
            stopped.push_back(std::move(entry));
        } catch (const std::exception& error) {
            // Its thread may still run: freeing it would pull the port from under it.
            LogError(error);
            (void)entry.Port.release();
        }
    }
    RD6Devices.clear();
    stopped.clear();
}
