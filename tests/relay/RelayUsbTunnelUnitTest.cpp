// TUsbRelayTunnel on its own, under rd6emu, with a local side in memory: the commands it
// sends and the bytes it brings back.
#include "RelayTestSupport.h"
#include "UsbRelayTunnelUnit.h"

#include "EmulatorControlClient.h"

#include <gtest/gtest.h>

#include <algorithm>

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

// The converter's line holds aBytes for the host (its tunnel closed), as a device on it said them.
void ConverterHolds(rd6emu::EmulatorControlClient& aEmulator, const std::string& aKey, size_t aBytes)
{
    std::string hex;
    for (size_t i = 0; i < aBytes; ++i)
        hex += "5a";
    aEmulator.Ask("line " + aKey + " rs232 script " + hex);
    ASSERT_TRUE(WaitUntil([&] {
        const std::string state = aEmulator.Ask("line " + aKey + " rs232 state");
        return state.find(" pending=" + std::to_string(aBytes) + " ") != std::string::npos;
    }, CSettleMs));
}

size_t FetchesOf(rd6emu::EmulatorControlClient& aEmulator, const std::string& aKey)
{
    const std::vector<rd6emu::EmulatorJournalEntry> journal = aEmulator.Journal(aKey);
    return static_cast<size_t>(std::count_if(journal.begin(), journal.end(), [](const rd6emu::EmulatorJournalEntry& aEntry) {
        return aEntry.kind == "command" && aEntry.code == 0x83;
    }));
}

// A fetch is full when it is as long as the converter's answers can be: 125 bytes with the
// checksum, 126 without. A full fetch is followed by another; the first shorter one ends the drop.
TEST_F(UsbRelayTunnelTest, TheHeldBytesEndAtTheFirstFetchShorterThanTheConvertersAnswers)
{
    struct TRow {
        std::string Key;
        size_t Held;
    };
    for (const TRow& row : {TRow {"12345678", 125 + 124}, TRow {"87654321", 126 + 125}}) {
        SCOPED_TRACE(row.Key);
        ConverterHolds(Emulator, row.Key, row.Held);
        TUsbRelayTunnel tunnel(row.Key, 0, Log);
        ASSERT_TRUE(tunnel.Connect());
        Emulator.ClearJournal(row.Key);
        const THeldDrop drop = tunnel.DropHeld(TRelayClock::now() + std::chrono::milliseconds(CSettleMs));
        EXPECT_EQ(drop.Bytes, row.Held);
        EXPECT_TRUE(drop.Done);
        EXPECT_FALSE(drop.CutShort);
        EXPECT_EQ(FetchesOf(Emulator, row.Key), 2u) << "a fetch shorter than the converter's answers emptied it";
        tunnel.Disconnect();
    }
}

TEST_F(UsbRelayTunnelTest, ADropThatMeetsItsBoundSaysSo)
{
    ConverterHolds(Emulator, CTechNumber, 20000);
    TUsbRelayTunnel tunnel(CTechNumber, 0, Log);
    ASSERT_TRUE(tunnel.Connect());
    const THeldDrop drop = tunnel.DropHeld(TRelayClock::now() + std::chrono::milliseconds(100));
    EXPECT_TRUE(drop.CutShort);
    EXPECT_TRUE(drop.Done);
    EXPECT_LT(drop.Bytes, 20000u);
    tunnel.Disconnect();
    Emulator.Ask("line " + CTechNumber + " rs232 clear");
}

}  // namespace
