#include "RelayTunnelUnit.h"

#include "RD6ClassesUnit.h"
#include "TRD6SettingsUnit.h"
#include "TcpRelayTunnelUnit.h"
#include "UsbRelayTunnelUnit.h"

namespace {

// A port whose link has no tunnel (kinds other than USB and Ethernet), or whose line number
// has none: it relays nothing, and its program's bytes stay in the pseudo-terminal.
class TNoRelayTunnel : public IRelayTunnel {
public:
    // aWhy: said once per outage on every Connect; empty says nothing.
    TNoRelayTunnel(std::string aWhy, TRelayLog& aLog) : FWhy(std::move(aWhy)), FLog(aLog) {}

    bool Connect() override
    {
        if (!FWhy.empty())
            FLog.LogTunnelLoss(FWhy);
        return false;
    }
    void Disconnect() override {}
    void Drop() override {}
    bool Exchange(IRelayLocalEnd&) override { return false; }
    bool Flush(IRelayLocalEnd&, bool, TRelayClock::time_point) override { return true; }
    THeldDrop DropHeld(TRelayClock::time_point) override { return {}; }
    size_t Unsent() const override { return 0; }
    void Discard() override {}
    bool HoldsConnection() const override { return false; }
    bool HasLine() const override { return false; }
    bool UpstreamRoom() const override { return false; }
    void PlanWait(TPassWaits&, bool, bool, bool, bool) override {}
    void WaitEnded(const TPassWaits&) override {}

private:
    std::string FWhy;
    TRelayLog& FLog;
};

}  // namespace

std::unique_ptr<IRelayTunnel> CreateRelayTunnel(const TRD6Settings& aSettings, TRelayLog& aLog)
{
    const TExchangeInterface& link = aSettings.ExchangeInterface;
    const bool usb = link.FInterface == CExchangeInterfaceUSB;
    const bool ethernet = link.FInterface == CExchangeInterfaceEthernetUDP;
    if (!usb && !ethernet)
        return std::make_unique<TNoRelayTunnel>("", aLog);
    // Only the converter's two lines have a tunnel; the configuration file may hold any number.
    const std::optional<uint16_t> port = RemoteInterfacePort(aSettings.RD6Interface);
    if (!port)
        return std::make_unique<TNoRelayTunnel>(
            FormatRelayText("line %d has no data tunnel", aSettings.RD6Interface), aLog);
    if (usb)
        return std::make_unique<TUsbRelayTunnel>(link.FTechNumber, aSettings.RD6Interface, aLog);
    return std::make_unique<TTcpRelayTunnel>(link.FIPAddress, *port, aLog);
}
