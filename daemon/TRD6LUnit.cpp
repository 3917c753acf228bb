#include "TRD6LUnit.h"

#include "ExchangeInterfaceLinuxUnit.h"
#include "IniFilesUnit.h"
#include "RD6ClassesUnit.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

namespace {

TServiceLogTarget LogTarget(TRD6Device::TLogMode aLogMode)
{
    return aLogMode == TRD6Device::TLogMode::lmSyslog ? TServiceLogTarget::Syslog : TServiceLogTarget::StdOut;
}

}  // namespace

TRD6Device::TRD6Device(TLogMode aLogMode)
    : FLogMode(aLogMode), FLog(LogTarget(aLogMode)), FTunnel(CreateRelayTunnel(RD6Settings, FLog))
{
}

TRD6Device::~TRD6Device()
{
    Terminate();
    WaitFor();
    FinalizeSharedMemory();
    DestroyVCP();
}

// ---- Settings and set-up ------------------------------------------------------------------

void TRD6Device::Load(const TMemIniFile& aMemIniFile, const std::string& aVCPNumber)
{
    RD6Settings.Load(aMemIniFile, aVCPNumber);
    FLog.SetPort(RD6Settings.VCP);
    FTunnel = CreateRelayTunnel(RD6Settings, FLog);
}

bool TRD6Device::InitializeDevice(gid_t aAccessGroup)
{
    FAccessGroup = aAccessGroup;
    if (!InitializeSharedMemory())
        return false;
    UpdateStatus();
    if (RD6Settings.VCPInitialized == 1)
        return true;
    const bool created = CreateVCP();
    if (created) {
        RD6Settings.VCPInitialized = 1;
        UpdateStatus();
    }
    return created;
}

bool TRD6Device::InitializeSharedMemory()
{
    if (FStatus.Create(RD6Settings.VCP, FAccessGroup))
        return true;
    const int error = FStatus.FailedErrno();
    switch (FStatus.FailedStep()) {
    case TRD6StatusStep::Truncate:
        FLog.Log(FormatRelayText("Unable to truncate shared memory for RD6 device (errno %d)", error));
        break;
    case TRD6StatusStep::Map:
        FLog.Log(FormatRelayText("Unable to mmap struct for RD6 device (errno %d)", error));
        break;
    case TRD6StatusStep::Semaphore:
        FLog.Log(FormatRelayText("Unable to init semaphore for RD6 device (errno %d)", error));
        break;
    case TRD6StatusStep::Lock:
        FLog.Log(FormatRelayText("Unable to put lock on shared memory of RD6 device (errno %d)", error));
        break;
    default:  // opening it, or giving it its mode and group
        FLog.Log(FormatRelayText("Unable to open shared memory for RD6 device (errno %d)", error));
        break;
    }
    return false;
}

void TRD6Device::FinalizeSharedMemory()
{
    FStatus.Close();
    FPublishedValid = false;
}

void TRD6Device::UpdateStatus()
{
    if (!FStatus.Active())
        return;
    TRD6StatusSnapshot snapshot;
    snapshot.RD6Config = RD6Config;
    snapshot.RD6Count = RD6Count.load();
    snapshot.CNCHandle = RD6Settings.VCPInitialized == 1 ? FTerminal.MasterHandle() : -1;
    snapshot.VCPHandle = FTerminal.HeldHandle();
    snapshot.InfoConnected = InfoConnected.load() ? 1 : 0;
    snapshot.DataConnected = DataConnected.load() ? 1 : 0;
    snapshot.COMEditAllowed = FCOMEditAllowed ? 1 : 0;
    snapshot.VCPOpenByUser = FVCPOpenByUser ? 1 : 0;
    // Only this thread writes the block: an unchanged state needs no trip through the semaphore.
    if (FPublishedValid && std::memcmp(&snapshot, &FPublished, sizeof snapshot) == 0)
        return;
    if (FStatus.Publish(snapshot)) {
        FPublished = snapshot;
        FPublishedValid = true;
        FStatusSkipLogged = false;
    } else if (!FStatusSkipLogged) {
        FStatusSkipLogged = true;
        FLog.LogOnce(FormatRelayText("Status of \"%s\" not updated: its semaphore is held elsewhere (errno %d)",
                       RD6Settings.VCP.c_str(), FStatus.Gate().LastError));
    }
}

bool TRD6Device::CreateVCP()
{
    return FTerminal.Create(RD6Settings.VCP, FAccessGroup);
}

// The thread closed the tunnel when its passes ended: what is left here is only a tunnel of a
// thread that never ran, closed without a second flush.
void TRD6Device::DestroyVCP()
{
    if (DataConnected || FTunnel->HoldsConnection())
        DisconnectFromRD6();
    FTerminal.Destroy();
}

// ---- Information read ---------------------------------------------------------------------

bool TRD6Device::ReadRD6Information()
{
    std::array<uint8_t, CRD6ConfigReadSize> buffer {};
    const bool read = ReadDeviceMemory(RD6Settings.ExchangeInterface, CRD6ConfigArea, 0, buffer,
                                       CRD6ConfigReadBlockSize);
    if (read && RD6Config.Parse(buffer)) {
        const auto clamp = [](uint32_t aCount) { return static_cast<int>(std::min<uint32_t>(aCount, INT_MAX)); };
        if (RD6Settings.RD6Interface == 0)
            RD6Count = clamp(RD6Config.RS232Count);
        else if (RD6Settings.RD6Interface == 1)
            RD6Count = clamp(RD6Config.RS485Count);
    }
    return read;
}

// ---- Passes -------------------------------------------------------------------------------

void TRD6Device::MainCycle()
{
    CheckVCP();
    FCOMEditAllowed = true;
    FVCPOpenByUser = false;
    if (FTerminal.Open()) {
        FTerminal.OutputWaits();
        FInSession = true;
        RelayPass();
        FCOMEditAllowed = false;
        FVCPOpenByUser = true;
    }
    const bool closedSessionOwed = !FTerminal.Open() && FTerminal.ClosedSessionOwed();
    // Events read from here on are for the next pass.
    FTerminal.RelayPassDone();
    if (!FTerminal.Open()) {
        // The last program closed the port: what it wrote still goes out, then the session ends,
        // so the next one starts clean; also a session whose tunnel was down at the close, and
        // one of programs that came and went between two passes. A program that opens the port
        // meanwhile joins the session, or gets one of its own when the next pass sees it.
        if (FInSession || DataConnected || FTunnel->HoldsConnection() || closedSessionOwed) {
            FinishTunnelAfterLastUser();
            // One that opened meanwhile is relayed from the next pass on, without a read or hold first.
            CheckVCP();
            if (FTerminal.Open()) {
                FCOMEditAllowed = false;
                FVCPOpenByUser = true;
                return;
            }
        }
        const auto now = TClock::now();
        if (!FLastInfoRead || now - *FLastInfoRead > CInfoReadInterval) {
            InfoConnected = ReadRD6Information();
            FLastInfoRead = now;
        }
        if (RD6Count == 0 && InfoConnected)
            CloseVCP();
        if (RD6Count != 0 || !InfoConnected)
            OpenVCP();
        FCOMEditAllowed = true;
        FVCPOpenByUser = false;
    }
}

// Each step that takes the converter's time (its commands over USB, the wait for what it held
// over TCP) is followed by a look for opens and closes: a program that closes the port must be
// seen before the next one opens it, while the bytes it left can still be told from the next
// program's. The pass then ends, and the next one sees it at once.
void TRD6Device::RelayPass()
{
    if (!DataConnected) {
        DataConnected = ConnectToRD6();
        if (DataConnected && FTerminal.OpenOrCloseWaits())
            return;
    }
    if (DataConnected && FSessionStart) {
        DataConnected = StartSession();
        if (DataConnected && FTerminal.OpenOrCloseWaits())
            return;
    }
    if (DataConnected)
        DataConnected = FTunnel->Exchange(FTerminal);
    if (!DataConnected)
        FTunnel->Drop();
}

bool TRD6Device::RunPass()
{
    bool failed = false;
    FLog.BeginPass();
    try {
        MainCycle();
        UpdateStatus();
    } catch (const std::exception& error) {
        failed = true;
        FLog.LogOnce(error.what());
    } catch (...) {
        failed = true;
        FLog.LogOnce("Unknown exception in the relay pass of \"" + RD6Settings.VCP + "\"");
    }
    FLog.EndPass(failed);
    return !failed;
}

// The next pass is due after the step interval while the port is in use (or after a failed
// pass), otherwise when the next information read is due; any event asked for here comes
// first. Only what the next pass can act on is asked for, so nothing keeps the thread spinning.
void TRD6Device::PlanWait(bool aFailedPass, TPassWaits& aWaits)
{
    const auto now = TClock::now();
    const bool relaying = FTerminal.Open() || FTerminal.CouldContainData();
    if (aFailedPass || relaying)
        aWaits.Due = now + CStepInterval;
    else if (!FLastInfoRead)
        aWaits.Due = now;
    else
        aWaits.Due = std::max(now, *FLastInfoRead + CInfoReadInterval + std::chrono::milliseconds(1));
    FTunnel->PlanWait(aWaits, aFailedPass, relaying, DataConnected, FTerminal.OutputQueued());
    FTerminal.PlanWait(aWaits, aFailedPass, DataConnected && FTunnel->UpstreamRoom());
}

void TRD6Device::WaitEnded(const TPassWaits& aWaits)
{
    FTerminal.WaitEnded(aWaits);
    FTunnel->WaitEnded(aWaits);
}

// ---- Tunnel -------------------------------------------------------------------------------

bool TRD6Device::ConnectToRD6()
{
    if (DataConnected)
        return true;
    if (FTunnel->HasLine())
        FTunnelRequested = true;
    return FTunnel->Connect();
}

void TRD6Device::DisconnectFromRD6()
{
    FTunnel->Disconnect();
    DataConnected = false;
}

// A real serial port drops what arrives while it is closed: what the converter kept for the
// host since the last session never reaches this one. Only here, before the program's first
// byte goes: from then on every byte from the line belongs to the session. A drop cut short by
// a failing tunnel is done again on the next tunnel; False then, and the tunnel goes down.
bool TRD6Device::StartSession()
{
    const THeldDrop drop = FTunnel->DropHeld(TClock::now() + CHeldDropTimeout);
    if (drop.CutShort)
        FLog.Log(FormatRelayText("%zu bytes the converter held for \"%s\" from before the session dropped; the drop "
                                 "stopped at its bound of %d ms, so older bytes may still reach the program",
                                 drop.Bytes, RD6Settings.VCP.c_str(), static_cast<int>(CHeldDropTimeout.count())));
    else if (drop.Bytes > 0)
        FLog.Log(FormatRelayText("%zu bytes the converter held for \"%s\" from before the session dropped", drop.Bytes,
                                 RD6Settings.VCP.c_str()));
    if (drop.Done)
        FSessionStart = false;
    return drop.Done;
}

void TRD6Device::PassesEnded()
{
    if (DataConnected || FTunnel->HoldsConnection() || FTunnelRequested)
        FinishTunnelAfterLastUser(true);
}

// After the last close: what the session's programs wrote still goes to the converter
// (bounded), then the tunnel closes. What the converter sends now has no reader and is
// dropped. What did not go in time is dropped too: a later program's session must never start
// with a closed session's bytes. Only the closed programs' bytes are flushed, counted or
// dropped: those of a program that opens the port meanwhile wait in the master for its own
// session, which starts once this one has ended. False when bytes were dropped.
bool TRD6Device::FinishTunnelAfterLastUser(bool aStopping)
{
    if (aStopping) {
        if (FTunnel->HasLine())
            FTerminal.TakeInput();
        FTerminal.DiscardOutput();
        FTerminal.DropUnread();
    } else if (!FTerminal.SettleLastClose(FTunnel->HasLine())) {
        return true;  // a program opened the port first: the session goes on with it
    }
    bool flushed = true;
    if (FTunnel->HasLine()) {
        const auto deadline = aStopping ? TClock::now() : TClock::now() + CFlushTimeout;
        flushed = FTunnel->Flush(FTerminal.LeftInput(), DataConnected, deadline);
        if (!flushed) {
            const size_t discarded = FTunnel->Unsent() + FTerminal.DiscardLeftInput();
            FTunnel->Discard();
            const std::string when =
                aStopping ? "before the stop" : FormatRelayText("in %d ms", static_cast<int>(CFlushTimeout.count()));
            FLog.LogOnce(FormatRelayText("Bytes written to \"%s\" did not reach the converter %s; %zu bytes discarded",
                                         RD6Settings.VCP.c_str(), when.c_str(), discarded));
        }
    }
    DisconnectFromRD6();
    FSessionStart = true;
    FInSession = false;
    FLog.TunnelCarried();
    return flushed;
}
