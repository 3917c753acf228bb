// The device tests against a converter that rd6emu serves under the real libusb (umockdev);
// the test program runs under rd6emu, which it reaches through $RD6EMU_CONTROL.
#include "DeviceSide.h"

#include "EmulatorControlClient.h"
#include "ExchangeContextUnit.h"
#include "ExchangeUSBLinuxUnit.h"

namespace {

// The tech number that keys every call to the emulator and that Link() puts in FTechNumber.
constexpr const char* CTechNumber = "12345678";
// Command entries with this code are left out of Requests(), just as the UDP side leaves out
// IdentifyCommand.
constexpr uint8_t CIdentifyCommand = 0x8F;

// TUsbDeviceSide reaches a converter that another process serves under libusb. Every memory,
// journal and fault call goes through EmulatorControlClient, keyed by CTechNumber.
class TUsbDeviceSide : public TDeviceSide {
public:
    // The emulator keeps its state between device sides, so faults and journal are cleared first.
    // Each side then starts with no scripted faults and an empty journal, whatever an earlier side
    // left behind.
    TUsbDeviceSide()
    {
        FEmulator.ClearFaults(CTechNumber);
        FEmulator.ClearJournal(CTechNumber);
    }

    // A USB link is chosen by tech number alone; no address or port is set.
    TExchangeInterface Link() const override
    {
        TExchangeInterface link;
        link.FInterface = CExchangeInterfaceUSB;
        link.FTechNumber = CTechNumber;
        return link;
    }

    void WriteArea(const std::string& aArea, uint32_t aAddress, const std::vector<uint8_t>& aBytes) override
    {
        FEmulator.WriteMemory(CTechNumber, aArea, aAddress, aBytes);
    }

    std::vector<uint8_t> ReadArea(const std::string& aArea, uint32_t aAddress, size_t aCount) override
    {
        return FEmulator.ReadMemory(CTechNumber, aArea, aAddress, aCount);
    }

    void LoadScreen(uint64_t aSeed) override { FEmulator.LoadScreen(CTechNumber, aSeed); }

    // The journal entries already carry the kind as text, so no name conversion is needed, unlike
    // on the UDP side.
    std::vector<TDeviceRequest> Requests() override
    {
        std::vector<TDeviceRequest> requests;
        for (const auto& entry : FEmulator.Journal(CTechNumber)) {
            if (entry.kind == "command" && entry.code == CIdentifyCommand)
                continue;
            requests.push_back({entry.kind, entry.code, entry.address, entry.count, entry.data});
        }
        return requests;
    }

    void ClearRequests() override { FEmulator.ClearJournal(CTechNumber); }
    // The fault list goes to the emulator as it stands; it is split there, not here.
    void Script(const std::string& aFaults) override { FEmulator.Script(CTechNumber, aFaults); }
    // The transport tries a refused report again, CUSBAttempts times in all.
    std::string Refusal() const override
    {
        // One "refuse" for each try, so every try of one report is refused. With CUSBAttempts at
        // 3, the loop runs for attempts 1 and 2 and returns "refuse,refuse,refuse".
        std::string script = "refuse";
        for (int attempt = 1; attempt < CUSBAttempts; ++attempt)
            script += ",refuse";
        return script;
    }
    void Silence() override { FEmulator.SetFault(CTechNumber, "silent"); }
    void ClearFaults() override { FEmulator.ClearFaults(CTechNumber); }

private:
    TExchangeContext FContext;
    rd6emu::EmulatorControlClient FEmulator;
};

} // namespace

std::unique_ptr<TDeviceSide> MakeDeviceSide()
{
    return std::make_unique<TUsbDeviceSide>();
}
