// TUsbRelayTunnel on its own, under rd6emu, with a local side in memory: the commands it
// sends and the bytes it brings back.
#include "RelayTestSupport.h"
#include "UsbRelayTunnelUnit.h"

#include "EmulatorControlClient.h"

#include <gtest/gtest.h>

namespace {

constexpr int CSettleMs = 30000;
const std::string CTechNumber = "12345678";

struct TCommand {
    uint8_t Code;
    std::vector<uint8_t> Data;  // the open and close commands' data; the data commands' size
    bool operator==(const TCommand&) const = default;
};

void PrintTo(const TCommand& aCommand, std::ostream* aStream)
{
    *aStream << std::hex << int(aCommand.Code) << std::dec << ":" << testing::PrintToString(aCommand.Data);
}

class UsbRelayTunnelTest : public testing::Test {
protected:
    // The tunnel commands of the journal, fetches once per run of fetches.
    std::vector<TCommand> Commands()
    {
        std::vector<TCommand> commands;
        for (const rd6emu::EmulatorJournalEntry& entry : Emulator.Journal(CTechNumber)) {
            if (entry.kind != "command")
                continue;
            if (entry.code == 0x7A)
                commands.push_back({entry.code, entry.data});
            else if (entry.code == 3 || entry.code == 4)
                commands.push_back({entry.code, {static_cast<uint8_t>(entry.data.size())}});
            else if ((entry.code == 0x83 || entry.code == 0x84) && (commands.empty() || commands.back().Code != entry.code))
                commands.push_back({entry.code, {}});
        }
        return commands;
    }

    TExchangeContext Context;
    TRelayLog Log {TServiceLogTarget::StdOut};
    rd6emu::EmulatorControlClient Emulator;
};

TEST_F(UsbRelayTunnelTest, OpensSendsPiecesFetchesTheEchoAndCloses)
{
    const std::vector<uint8_t> sent = SeededTestBytes(9, 300);
    TMemoryLocalEnd local(sent);
    TUsbRelayTunnel tunnel(CTechNumber, 1, Log);
    Emulator.ClearJournal(CTechNumber);
    ASSERT_TRUE(tunnel.Connect());
    ASSERT_TRUE(WaitUntil([&] { return tunnel.Exchange(local) && local.Output.size() >= sent.size(); }, CSettleMs));
    EXPECT_EQ(local.Output, sent);
    tunnel.Disconnect();
    const std::vector<TCommand> expected {{0x7A, {0, 2}}, {0x7A, {0, 1}}, {4, {128}}, {4, {128}}, {4, {44}},
                                          {0x84, {}},     {0x7A, {0, 2}}};
    EXPECT_EQ(Commands(), expected);
}

TEST_F(UsbRelayTunnelTest, FlushSendsWhatWaitsAndUnsentCountsWhatDidNot)
{
    TMemoryLocalEnd local(SeededTestBytes(10, 200));
    TUsbRelayTunnel tunnel(CTechNumber, 0, Log);
    Emulator.Unplug(CTechNumber);
    EXPECT_FALSE(tunnel.Flush(local, false, TRelayClock::now() + std::chrono::milliseconds(300)));
    EXPECT_EQ(tunnel.Unsent() + (local.Input.size() - local.Taken), 200u);
    Emulator.Replug(CTechNumber);
    EXPECT_TRUE(tunnel.Flush(local, false, TRelayClock::now() + std::chrono::milliseconds(CSettleMs)));
    EXPECT_EQ(tunnel.Unsent(), 0u);
    tunnel.Discard();
    EXPECT_EQ(tunnel.Unsent(), 0u);
}

}  // namespace
