// The device tests against a converter emulated in this process, reached over UDP on a
// loopback address of the test's own.
#include "DeviceSide.h"

#include "EmulatedConverter.h"
#include "EthernetPacket.h"
#include "ExchangeContextUnit.h"
#include "NetTestSupport.h"
#include "ScreenFrame.h"
#include "SeededBytes.h"
#include "UdpWayIn.h"

#include <sstream>

namespace {

// TUdpDeviceSide serves one EmulatedConverter at its own loopback address through a UdpWayIn owned
// by the same object. Memory, journal and fault calls go straight to the converter object in this
// process, not over the wire, so they see and change exactly what the code under test reaches
// through Link().
class TUdpDeviceSide : public TDeviceSide {
public:
    // Members are built in declaration order: FContext, FAddress, FConverter, then FUdp. FUdp's
    // endpoint list reads FAddress and FConverter, so both must stay declared above FUdp or it
    // would be built from unconstructed members.
    TUdpDeviceSide()
        : FAddress(TestAddress("scheme")),
          FConverter(std::make_shared<rd6emu::EmulatedConverter>("12345678", 0x1015, "РД-6 r1.004 12345678")),
          FUdp({{FAddress, FConverter}}, rd6emu::EthernetUdpPort, false)
    {
    }

    // The link names the same address and the same EthernetUdpPort that FUdp listens on, so
    // exchanges through it reach FConverter.
    TExchangeInterface Link() const override
    {
        TExchangeInterface link;
        link.FInterface = CExchangeInterfaceEthernetUDP;
        link.FIPAddress = FAddress;
        link.FUDPPort = rd6emu::EthernetUdpPort;
        return link;
    }

    void WriteArea(const std::string& aArea, uint32_t aAddress, const std::vector<uint8_t>& aBytes) override
    {
        // The area arrives as text, for example "R" or "I", and ParseArea turns it into the
        // converter's own area value.
        FConverter->WriteMemory(rd6emu::ParseArea(aArea), aAddress, aBytes);
    }

    std::vector<uint8_t> ReadArea(const std::string& aArea, uint32_t aAddress, size_t aCount) override
    {
        return FConverter->ReadMemory(rd6emu::ParseArea(aArea), aAddress, aCount);
    }

    void LoadScreen(uint64_t aSeed) override
    {
        // The screen frame is the first ScreenFrameSize bytes of the sequence seeded by aSeed, so
        // the same seed always loads the same frame.
        FConverter->LoadScreen(rd6emu::SeededBytes(aSeed).Take(rd6emu::ScreenFrameSize));
    }

    // Requests copies the converter's journal into the shared request form and drops command
    // entries with IdentifyCommand. The counts seen by tests then do not depend on whether the
    // link identified the converter before the operation under test.
    std::vector<TDeviceRequest> Requests() override
    {
        std::vector<TDeviceRequest> requests;
        for (const auto& entry : FConverter->Journal()) {
            const std::string kind = rd6emu::RequestKindName(entry.kind);
            if (kind == "command" && entry.code == rd6emu::IdentifyCommand)
                continue;
            requests.push_back({kind, entry.code, entry.address, entry.count, entry.data});
        }
        return requests;
    }

    void ClearRequests() override { FConverter->ClearJournal(); }

    // The fault list is split on commas, so "good,refuse" gives two faults, parsed in order. An
    // empty string gives no items, and a trailing comma adds none, because getline fails once
    // nothing is left.
    void Script(const std::string& aFaults) override
    {
        std::vector<rd6emu::Fault> faults;
        std::stringstream list(aFaults);
        for (std::string item; std::getline(list, item, ',');)
            faults.push_back(rd6emu::ParseFault(item));
        FConverter->ScriptFaults(faults);
    }

    // A refused packet is not retried.
    std::string Refusal() const override { return "refuse"; }
    // Silence sets a single Silent fault, and ClearFaults removes it again.
    void Silence() override { FConverter->SetFault(rd6emu::Fault(rd6emu::FaultMode::Silent), std::nullopt); }
    void ClearFaults() override { FConverter->ClearFaults(); }

private:
    TExchangeContext FContext;
    std::string FAddress;
    std::shared_ptr<rd6emu::EmulatedConverter> FConverter;
    rd6emu::UdpWayIn FUdp;
};

} // namespace

std::unique_ptr<TDeviceSide> MakeDeviceSide()
{
    return std::make_unique<TUdpDeviceSide>();
}
