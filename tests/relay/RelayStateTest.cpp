// Free or held, as the converter's answers and use counts say, every flag read from the
// status block; an unprivileged program is refused with EBUSY exactly while the port is held.
// Over Ethernet (the USB rows are in RelayUsbTest.cpp).
#include "RelayTestSupport.h"

#include <gtest/gtest.h>

#include <ostream>

#include <functional>

namespace {

// Every WaitUntil in this file polls against this bound, and 20000 ms covers three of those 6 s
// silent reads.
constexpr int CSettleMs = 20000;  // a silent converter takes 3 x 2 s per read

// One situation of the converter and the status block it must produce. Make prepares the converter
// for the tested line, Held is whether VCPHandle is nonnegative, Count is the expected RD6Count
// and Info is the expected InfoConnected.
struct TStateRow {
    std::string Name;
    std::function<void(TEthernetConverter&, int aLine)> Make;
    bool Held;
    int Count;
    bool Info;
};

// ctest's test names show the row's name, not its bytes.
void PrintTo(const TStateRow& aRow, std::ostream* aStream)
{
    *aStream << aRow.Name;
}

// The block shows the situation of the row, all flags consistent.
bool Shows(const std::string& aVCP, const TStateRow& aRow)
{
    // A block that is missing, not alive or not copyable gives nullopt, so Shows is false and
    // WaitUntil keeps polling.
    const auto status = ReadServedStatus(aVCP);
    // Besides the row's three fields, it checks flags that must hold in every row: editing
    // allowed, no user open, no data connection, CNCHandle nonnegative. A stale user-open flag
    // fails the check even when the row's fields match.
    return status && status->InfoConnected == (aRow.Info ? 1 : 0) && status->RD6Count == aRow.Count &&
           (status->VCPHandle >= 0) == aRow.Held && status->COMEditAllowed == 1 && status->VCPOpenByUser == 0 &&
           status->DataConnected == 0 && status->CNCHandle >= 0;
}

class RelayStateTest : public testing::TestWithParam<std::tuple<TStateRow, int>> {
protected:
    TExchangeContext Context;
    TLogCapture Log;
    TPortDirectory Directory;
    // Members are built in declaration order, so Context and Log exist before the converter starts
    // listening and are destroyed after it.
    TEthernetConverter Converter {RelayTestAddress()};
};

TEST_P(RelayStateTest, FreeOrHeldAsTheConverterSays)
{
    const auto& [row, line] = GetParam();
    // The converter is prepared before the relay is set up, so the relay's first status read
    // already sees the row's situation.
    row.Make(Converter, line);
    const std::string port = Directory.Port();
    TRelayHost host(port, {"udp", "12345678", Converter.Address(), line});
    ASSERT_TRUE(host.SetUp());

    ASSERT_TRUE(WaitUntil([&] { return Shows(port, row); }, CSettleMs)) << row.Name;
    // The unprivileged open must fail with EBUSY in exactly the held rows and succeed in the
    // others.
    EXPECT_EQ(UnprivilegedOpenErrno(port), row.Held ? EBUSY : 0);
    EXPECT_EQ(UnprivilegedOpenErrno(port, COtherGroup), EACCES) << "outside the access group";
}

INSTANTIATE_TEST_SUITE_P(
    Table, RelayStateTest,
    testing::Combine(
        testing::Values(TStateRow {"CountZero", [](TEthernetConverter&, int) {}, false, 0, true},
                        TStateRow {"ThisLineBusy", [](TEthernetConverter& aConverter, int aLine) { aConverter.SetUseCount(aLine, 2); },
                                   true, 2, true},
                        TStateRow {"OtherLineBusy",
                                   [](TEthernetConverter& aConverter, int aLine) { aConverter.SetUseCount(1 - aLine, 3); },
                                   false, 0, true},
                        TStateRow {"Silent",
                                   [](TEthernetConverter& aConverter, int) {
                                       // With the converter answering nothing, the block must show
                                       // the info link down, a count of 0 and the port held.
                                       aConverter.Model().SetFault(rd6emu::Fault(rd6emu::FaultMode::Silent), std::nullopt);
                                   },
                                   true, 0, false}),
        testing::Values(0, 1)),
    [](const testing::TestParamInfo<std::tuple<TStateRow, int>>& aInfo) {
        return std::get<0>(aInfo.param).Name + (std::get<1>(aInfo.param) == 0 ? "RS232" : "RS485");
    });

class RelayRecoveryTest : public testing::Test {
protected:
    TExchangeContext Context;
    TLogCapture Log;
    TPortDirectory Directory;
    TEthernetConverter Converter {RelayTestAddress()};
};

TEST_F(RelayRecoveryTest, HeldWhileSilentOrBusyThenFreeAgain)
{
    const std::string port = Directory.Port();
    // The fault is set before the host exists, so the relay's first pass already meets silence.
    Converter.Model().SetFault(rd6emu::Fault(rd6emu::FaultMode::Silent), std::nullopt);
    TRelayHost host(port, {"udp", "12345678", Converter.Address(), 1});
    ASSERT_TRUE(host.SetUp());
    // Make is null because Shows reads only Held, Count and Info.
    const TStateRow silent {"", nullptr, true, 0, false};
    ASSERT_TRUE(WaitUntil([&] { return Shows(port, silent); }, CSettleMs));
    EXPECT_EQ(UnprivilegedOpenErrno(port), EBUSY);

    // Clearing the fault and setting a use count of 1 together means the next steady state is
    // "answering but busy", held with count 1.
    Converter.Model().ClearFaults();
    Converter.SetUseCount(1, 1);
    const TStateRow busy {"", nullptr, true, 1, true};
    ASSERT_TRUE(WaitUntil([&] { return Shows(port, busy); }, CSettleMs));
    EXPECT_EQ(UnprivilegedOpenErrno(port), EBUSY);

    Converter.SetUseCount(1, 0);
    const TStateRow free {"", nullptr, false, 0, true};
    ASSERT_TRUE(WaitUntil([&] { return Shows(port, free); }, CSettleMs));
    EXPECT_EQ(UnprivilegedOpenErrno(port), 0) << "the exclusive mode of the hold is gone";
    // A second open right after the first shows that a finished unprivileged program leaves the
    // port open to the next one.
    EXPECT_EQ(UnprivilegedOpenErrno(port), 0);
}

TEST_F(RelayRecoveryTest, FirstPassReadsAtOnceAndAProgramMakesItInUse)
{
    const std::string port = Directory.Port();
    Converter.Line(0).PlayScript({});  // no echo: the program only holds the port
    TRelayHost host(port, {"udp", "12345678", Converter.Address(), 0});
    ASSERT_TRUE(host.SetUp());
    ASSERT_TRUE(WaitUntil([&] { return Shows(port, {"", nullptr, false, 0, true}); }, CSettleMs));

    // The program holds the port for 3000 ms. Wait's 10000 ms bound below covers that hold.
    TUserProgram program({"open", port, "--hold-ms", "3000"}, CTestAccessGroup);
    // ReadLine returns an empty string on timeout or end of output, so either case fails here.
    ASSERT_EQ(program.ReadLine(5000), "open ok");
    // While the user program holds the port, the block shows the user open, editing refused, the
    // data tunnel up and the relay's own handle released (-1).
    ASSERT_TRUE(WaitUntil(
        [&] {
            const auto status = ReadServedStatus(port);
            return status && status->VCPOpenByUser == 1 && status->COMEditAllowed == 0 && status->DataConnected == 1 &&
                   status->VCPHandle == -1;
        },
        CSettleMs));
    EXPECT_EQ(program.Wait(10000), 0);
    EXPECT_TRUE(WaitUntil([&] { return Shows(port, {"", nullptr, false, 0, true}); }, CSettleMs))
        << "after the last close: free, tunnel closed";
}

}  // namespace
