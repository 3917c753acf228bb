// Reading a converter's configuration image over USB, under rd6emu (emulated converters under
// the real libusb): the fewest report exchanges, and failures that leave the record.
#include "EmulatorImageExpectation.h"

#include "EmulatorControlClient.h"
#include "ExchangeContextUnit.h"
#include "ExchangeInterfaceLinuxUnit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr const char* CTechNumber = "12345678";
// The journal code of identification commands, used to count them apart from the reads.
constexpr uint8_t CIdentifyCommand = 0x8F;
constexpr uint8_t CReadImageCode = 0x82;  // read of area I

class ConfigImageUsbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Link.FInterface = CExchangeInterfaceUSB;
        Link.FTechNumber = CTechNumber;
    }

    TExchangeContext Context;
    // Client for rd6emu, which holds the converter by tech number. Link names only that tech
    // number.
    rd6emu::EmulatorControlClient Emulator;
    TExchangeInterface Link;
};

TEST_F(ConfigImageUsbTest, TheImageReadIsTwoReportsAfterOneIdentification)
{
    // Two rounds in one process: the first must identify the converter, the second finds it
    // cached. Both read the image as 64 bytes at 0 and 64 bytes at 0x40.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // The journal is cleared each round, so each round counts only its own exchanges.
        Emulator.ClearJournal(CTechNumber);
        TRD6Config config;
        ASSERT_TRUE(ReadRD6Config(Link, config));
        EXPECT_TRUE(SameConfig(config, EmulatorImageConfig()));

        std::vector<std::pair<uint32_t, size_t>> reads;
        size_t identifications = 0, others = 0;
        for (const auto& entry : Emulator.Journal(CTechNumber)) {
            if (entry.kind == "read" && entry.code == CReadImageCode)
                reads.emplace_back(entry.address, entry.count);
            else if (entry.kind == "command" && entry.code == CIdentifyCommand)
                ++identifications;
            else
                ++others;
        }
        EXPECT_EQ(reads, (std::vector<std::pair<uint32_t, size_t>>{{0, 64}, {0x40, 64}}));
        // The transport identifies an uncached converter once per process, then never.
        EXPECT_EQ(identifications, round == 0 ? 1u : 0u);
        // No other read or command may be exchanged.
        EXPECT_EQ(others, 0u);
    }
}

TEST_F(ConfigImageUsbTest, ABusyLineShowsInItsCount)
{
    // 5, 0, 0, 0 at 0x60 is RS232Count 5, and RS485Count stays 0.
    Emulator.WriteMemory(CTechNumber, "I", 0x60, {5, 0, 0, 0, 0, 0, 0, 0});
    TRD6Config config;
    ASSERT_TRUE(ReadRD6Config(Link, config));
    EXPECT_EQ(config.RS232Count, 5u);
    EXPECT_EQ(config.RS485Count, 0u);
}

TEST_F(ConfigImageUsbTest, AFailedReadLeavesTheRecord)
{
    TRD6Config config;
    ASSERT_TRUE(ReadRD6Config(Link, config));  // identified and cached before the faults
    for (const char* mode : {"garbage", "short", "silent"}) {
        SCOPED_TRACE(mode);
        // Faults are named by strings here. Each is cleared after its row, and the kept record
        // must equal an untouched one with RS232Speed 1.
        Emulator.SetFault(CTechNumber, mode);
        TRD6Config kept;
        kept.RS232Speed = 1;
        EXPECT_FALSE(ReadRD6Config(Link, kept));
        TRD6Config untouched;
        untouched.RS232Speed = 1;
        EXPECT_TRUE(SameConfig(kept, untouched));
        Emulator.ClearFaults(CTechNumber);
    }
}

} // namespace
