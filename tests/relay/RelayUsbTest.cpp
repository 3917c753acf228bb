// The USB data tunnel, each test under its own rd6emu: converter 12345678 answers with
// checksums (fetches of at most 125 bytes), 87654321 without (126 bytes).
#include "RelayTestSupport.h"

#include "EmulatorControlClient.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <thread>

namespace {

// Bound in ms for each state the relay must reach under the emulator. The tests also use it for
// waits on the log and on a program's end.
constexpr int CSettleMs = 30000;
const std::string CChecked = "12345678";
const std::string CPlain = "87654321";

// Members are built in the order they are declared and destroyed in reverse. Host therefore goes
// first: the relay stops and is destroyed while the emulator client, the port directory and the
// log capture still exist.
class RelayUsbTest : public testing::Test {
protected:
    // The section uses "usb" with an empty IP address. Unlike the Ethernet fixture, this does not
    // wait for the port to be free. Callers wait for the state they expect through Shows.
    void Serve(const std::string& aTechNumber, int aLine)
    {
        Host = std::make_unique<TRelayHost>(Port, TPortSection {"usb", aTechNumber, "", aLine});
        ASSERT_TRUE(Host->SetUp());
    }
    // Holds only when the status block could be read and every field matches. The fields are: info
    // connection as aInfo, RD6Count equal to aCount, a handle held exactly when aHeld, editing
    // allowed, no user open and no data connection. For example, Shows(true, 0, false) is the
    // state of an unplugged or silent converter.
    bool Shows(bool aHeld, int aCount, bool aInfo)
    {
        const auto status = ReadServedStatus(Port);
        return status && status->InfoConnected == (aInfo ? 1 : 0) && status->RD6Count == aCount &&
               (status->VCPHandle >= 0) == aHeld && status->COMEditAllowed == 1 && status->VCPOpenByUser == 0 &&
               status->DataConnected == 0;
    }
    // The runner's timeout is the program's own plus 10 s, so the program can report its own
    // timeout first. With the default of 100000 ms the runner waits 110000. It passes only on exit
    // status 0 with "roundtrip ok N" in the output.
    void RoundTrip(size_t aBytes, int aSeed, int aTimeoutMs = 100000)
    {
        std::string output;
        EXPECT_EQ(RunUserProgram({"roundtrip", Port, "--bytes", std::to_string(aBytes), "--seed", std::to_string(aSeed),
                                  "--timeout-ms", std::to_string(aTimeoutMs)},
                                 output, aTimeoutMs + 10000),
                  0)
            << output;
        EXPECT_NE(output.find("roundtrip ok " + std::to_string(aBytes)), std::string::npos) << output;
    }
    // Data commands (3 or 4) and fetches of the journal, in order: their data sizes, and -1
    // for a fetch.
    std::vector<int> TunnelTraffic(const std::string& aTechNumber, uint8_t aSend, uint8_t aFetch)
    {
        std::vector<int> traffic;
        // Entries that are not commands are skipped, and so are command codes other than aSend and
        // aFetch. For example, sends of 128, 128 and 44 bytes followed by one fetch give {128,
        // 128, 44, -1}.
        for (const rd6emu::EmulatorJournalEntry& entry : Emulator.Journal(aTechNumber)) {
            if (entry.kind != "command")
                continue;
            if (entry.code == aSend)
                traffic.push_back(static_cast<int>(entry.data.size()));
            else if (entry.code == aFetch)
                traffic.push_back(-1);
        }
        return traffic;
    }
    std::vector<uint8_t> LineReceived(const std::string& aTechNumber, const std::string& aLine)
    {
        std::vector<uint8_t> all;
        // The received bytes of every session the emulator lists are joined in the order listed.
        // Lines that are not "session id=N" are skipped. Each session's bytes come back as hex,
        // read two digits at a time, and a trailing odd digit is dropped.
        for (const std::string& text : Emulator.Send("line " + aTechNumber + " " + aLine + " sessions")) {
            int id = 0;
            if (std::sscanf(text.c_str(), "session id=%d", &id) != 1)
                continue;
            const std::string hex =
                Emulator.Ask("line " + aTechNumber + " " + aLine + " received " + std::to_string(id));
            for (size_t i = 0; i + 1 < hex.size(); i += 2)
                all.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
        }
        return all;
    }

    TExchangeContext Context;
    TLogCapture Log;
    TPortDirectory Directory;
    // Port is set from Directory, so Directory must stay declared above it.
    std::string Port = Directory.Port();
    rd6emu::EmulatorControlClient Emulator;
    std::unique_ptr<TRelayHost> Host;
};

TEST(RelayUsbPreloadTest, UmockdevLeavesPseudoTerminalsInotifyAndSharedMemoryAlone)
{
    // The checks only mean something under rd6emu's preload, so the test fails at once without it.
    ASSERT_NE(std::getenv("LD_PRELOAD"), nullptr) << "runs under rd6emu";
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string slave = ::ptsname(master);
    EXPECT_EQ(slave.rfind("/dev/pts/", 0), 0u);
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // The watch is added before the open, so that open's IN_OPEN event is queued for the read that
    // follows.
    ASSERT_GE(::inotify_add_watch(watch, slave.c_str(), IN_OPEN), 0);
    const int handle = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(handle, 0);
    inotify_event event {};
    EXPECT_EQ(::read(watch, &event, sizeof event), static_cast<ssize_t>(sizeof event));
    EXPECT_TRUE(event.mask & IN_OPEN);
    EXPECT_EQ(::write(handle, "x", 1), 1);
    char byte = 0;
    EXPECT_TRUE(WaitUntil([&] { return ::read(master, &byte, 1) == 1; }, 5000));
    EXPECT_EQ(byte, 'x');
    // The pid in the name keeps concurrent test processes apart, and O_EXCL makes creation fail
    // rather than reuse an existing object.
    const std::string name = "/rd6relay-preload-" + std::to_string(::getpid());
    const int shared = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    EXPECT_GE(shared, 0);
    // Unlinked straight away, so no shared memory object outlives the test.
    EXPECT_EQ(::shm_unlink(name.c_str()), 0);
    ::close(shared);
    ::close(handle);
    ::close(watch);
    ::close(master);
}

// Held, Count and Info are the expected arguments of Shows once the relay has read the converter.
struct TUsbStateRow {
    std::string Name;
    std::string Command;  // control commands before set-up, "%s" the tech number
    bool Held;
    int Count;
    bool Info;
};

// ctest's test names show the row's name, not its bytes.
void PrintTo(const TUsbStateRow& aRow, std::ostream* aStream)
{
    *aStream << aRow.Name;
}

class RelayUsbStateTest : public RelayUsbTest, public testing::WithParamInterface<TUsbStateRow> {};

TEST_P(RelayUsbStateTest, FreeOrHeldAsTheConverterSays)
{
    const TUsbStateRow& row = GetParam();
    if (!row.Command.empty()) {
        char command[256];
        // The row's command is a format with one %s, filled with the tech number, for example "mem
        // write 12345678 I 0x64 03000000".
        std::snprintf(command, sizeof command, row.Command.c_str(), CChecked.c_str());
        Emulator.Send(command);
    }
    Serve(CChecked, 1);
    ASSERT_TRUE(WaitUntil([&] { return Shows(row.Held, row.Count, row.Info); }, CSettleMs));
    // A held port refuses an unprivileged open with EBUSY, and a free one opens (errno 0).
    EXPECT_EQ(UnprivilegedOpenErrno(Port), row.Held ? EBUSY : 0);
}

INSTANTIATE_TEST_SUITE_P(Table, RelayUsbStateTest,
                         testing::Values(TUsbStateRow {"CountZero", "", false, 0, true},
                                         TUsbStateRow {"ThisLineBusy", "mem write %s I 0x64 03000000", true, 3, true},
                                         TUsbStateRow {"OtherLineBusy", "mem write %s I 0x60 01000000", false, 0, true},
                                         TUsbStateRow {"Silent", "fault %s silent", true, 0, false}),
                         [](const testing::TestParamInfo<TUsbStateRow>& aInfo) { return aInfo.param.Name; });

TEST_F(RelayUsbTest, RecoversFromBusyAndUnplugged)
{
    Emulator.Send("mem write " + CChecked + " I 0x60 01000000");
    Serve(CChecked, 0);
    ASSERT_TRUE(WaitUntil([&] { return Shows(true, 1, true); }, CSettleMs));
    EXPECT_EQ(UnprivilegedOpenErrno(Port), EBUSY);
    Emulator.Send("mem write " + CChecked + " I 0x60 00000000");
    ASSERT_TRUE(WaitUntil([&] { return Shows(false, 0, true); }, CSettleMs));
    EXPECT_EQ(UnprivilegedOpenErrno(Port), 0);
    // Unplugging gives the same state as a silent converter: held, count 0, no info.
    Emulator.Unplug(CChecked);
    ASSERT_TRUE(WaitUntil([&] { return Shows(true, 0, false); }, CSettleMs));
    EXPECT_EQ(UnprivilegedOpenErrno(Port), EBUSY);
    Emulator.Replug(CChecked);
    ASSERT_TRUE(WaitUntil([&] { return Shows(false, 0, true); }, CSettleMs));
    EXPECT_EQ(UnprivilegedOpenErrno(Port), 0);
}

struct TUsbLineRow {
    std::string Name;
    std::string TechNumber;
    int Line;
};

void PrintTo(const TUsbLineRow& aRow, std::ostream* aStream)
{
    *aStream << aRow.Name;
}

class RelayUsbRoundTripTest : public RelayUsbTest, public testing::WithParamInterface<TUsbLineRow> {};

TEST_P(RelayUsbRoundTripTest, ByteExact)
{
    Serve(GetParam().TechNumber, GetParam().Line);
    // Seeds 60 and 61 keep the two rows' byte streams apart.
    RoundTrip(6000, 60 + GetParam().Line);
    const uint8_t fetch = GetParam().Line == 0 ? 0x83 : 0x84;
    for (const rd6emu::EmulatorJournalEntry& entry : Emulator.Journal(GetParam().TechNumber)) {
        if (entry.kind == "command" && entry.code == fetch && entry.answer.size() > 1) {
            EXPECT_LE(entry.answer[1], GetParam().TechNumber == CChecked ? 125 : 126);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, RelayUsbRoundTripTest,
                         testing::Values(TUsbLineRow {"RS232WithChecksums", CChecked, 0},
                                         TUsbLineRow {"RS485WithoutChecksums", CPlain, 1}),
                         [](const testing::TestParamInfo<TUsbLineRow>& aInfo) { return aInfo.param.Name; });

// About 7 minutes: labelled "long".
TEST_F(RelayUsbTest, LongOneMebibyteRoundTrip)
{
    Serve(CPlain, 1);
    // 1 << 20 is 1048576 bytes. The program gets 1100000 ms, and the runner waits 10 s longer.
    RoundTrip(1 << 20, 99, 1100000);
}

struct TWireRow {
    size_t Bytes;
    // Data sizes of the send commands expected between the idle fetches and the first fetch after
    // the write.
    std::vector<int> Pieces;
};

void PrintTo(const TWireRow& aRow, std::ostream* aStream)
{
    *aStream << aRow.Bytes << " bytes";
}

class RelayUsbWireTest : public RelayUsbTest, public testing::WithParamInterface<TWireRow> {};

TEST_P(RelayUsbWireTest, PiecesOfAtMost128ThenAFetch)
{
    Emulator.Send("line " + CChecked + " rs485 script p0");  // no echo
    Serve(CChecked, 1);
    ASSERT_TRUE(WaitUntil([&] { return Shows(false, 0, true); }, CSettleMs));
    // One write of all the bytes; the port stays open while they go through.
    TUserProgram program({"write", Port, "--bytes", std::to_string(GetParam().Bytes), "--seed", "70", "--hold-ms", "3000"});
    ASSERT_TRUE(WaitUntil([&] { return LineReceived(CChecked, "rs485").size() >= GetParam().Bytes; }, CSettleMs));
    // Byte-exact: nothing may be lost, repeated or reordered on the line.
    EXPECT_EQ(LineReceived(CChecked, "rs485"), SeededTestBytes(70, GetParam().Bytes));

    // The data commands, then a fetch: once the fetch after them is in the journal.
    std::vector<int> traffic;
    size_t first = 0;
    std::vector<int> data;
    EXPECT_TRUE(WaitUntil(
        [&] {
            traffic = TunnelTraffic(CChecked, 4, 0x84);
            // Leading fetches (idle polling before the write) are skipped, then the run of sends
            // is collected. The wait ends only when a fetch follows that run. For example, {-1,
            // -1, 128, 128, 44, -1} gives first 2 and data {128, 128, 44}, and 2 + 3 < 6 holds.
            // Without the last -1 it keeps waiting.
            first = 0;
            while (first < traffic.size() && traffic[first] < 0)
                ++first;
            data.clear();
            for (size_t at = first; at < traffic.size() && traffic[at] >= 0; ++at)
                data.push_back(traffic[at]);
            return first + data.size() < traffic.size();
        },
        CSettleMs))
        << testing::PrintToString(traffic);
    EXPECT_EQ(data, GetParam().Pieces) << testing::PrintToString(traffic);
    // The program holds the port for 3000 ms after writing and must end with status 0.
    EXPECT_EQ(program.Wait(20000), 0) << program.Output();
}

// Pieces are at most 128 bytes: 300 splits into 128 + 128 + 44, and 256 into 128 + 128.
INSTANTIATE_TEST_SUITE_P(Table, RelayUsbWireTest,
                         testing::Values(TWireRow {300, {128, 128, 44}}, TWireRow {256, {128, 128}}),
                         [](const testing::TestParamInfo<TWireRow>& aInfo) {
                             return "Bytes" + std::to_string(aInfo.param.Bytes);
                         });

// aReceived is aSent, except that a piece of at most aPiece bytes may come twice in a row (a
// command whose answer was lost is sent again).
testing::AssertionResult SameAllowingRepeatedPieces(const std::vector<uint8_t>& aSent,
                                                    const std::vector<uint8_t>& aReceived, size_t aPiece)
{
    size_t sent = 0;
    size_t received = 0;
    // Received bytes are matched one by one against sent. On a mismatch, the bytes just received
    // must repeat as a whole piece before matching resumes.
    while (received < aReceived.size()) {
        if (sent < aSent.size() && aSent[sent] == aReceived[received]) {
            ++sent;
            ++received;
            continue;
        }
        // A repeat of the bytes just before, after which the stream goes on as sent.
        size_t repeat = 0;
        // The shortest repeat wins. It is never longer than aPiece and never longer than what has
        // been received so far.
        for (size_t length = 1; length <= aPiece && length <= received && repeat == 0; ++length) {
            const size_t after = received + length;
            if (after > aReceived.size() ||
                !std::equal(aReceived.begin() + static_cast<ptrdiff_t>(received - length),
                            aReceived.begin() + static_cast<ptrdiff_t>(received),
                            aReceived.begin() + static_cast<ptrdiff_t>(received)))
                continue;
            // Up to 64 following bytes must go on as sent, so that a chance match is not taken for
            // a repeat. Example: sent ABCD, received ABCBCD. At index 3, length 2 matches BC
            // again, then D matches sent[3], so received jumps to 5 and the stream succeeds.
            const size_t check = std::min({size_t {64}, aReceived.size() - after, aSent.size() - sent});
            if (std::equal(aReceived.begin() + static_cast<ptrdiff_t>(after),
                           aReceived.begin() + static_cast<ptrdiff_t>(after + check),
                           aSent.begin() + static_cast<ptrdiff_t>(sent)))
                repeat = length;
        }
        if (repeat == 0)
            return testing::AssertionFailure() << "differs at " << received << " (sent " << sent << ")";
        received += repeat;
    }
    // A received prefix of the sent stream fails, so the caller's WaitUntil keeps polling until
    // every byte has arrived.
    if (sent != aSent.size())
        return testing::AssertionFailure() << "only " << sent << " of " << aSent.size() << " bytes";
    return testing::AssertionSuccess();
}

TEST_F(RelayUsbTest, UnplugAndReplugWhileWriting)
{
    Emulator.Send("line " + CPlain + " rs232 script p0");
    Serve(CPlain, 0);
    ASSERT_TRUE(WaitUntil([&] { return Shows(false, 0, true); }, CSettleMs));
    const size_t total = 12000;
    // The program keeps the port open until its bytes are through: USB carries ~5 KB/s, and
    // after the last close only 2 s are left for what is still on its way.
    TUserProgram program(
        {"write", Port, "--bytes", std::to_string(total), "--seed", "71", "--timeout-ms", "120000", "--hold-ms", "60000"});
    // The unplug comes only after more than 1000 bytes have arrived, so it cuts the stream midway.
    ASSERT_TRUE(WaitUntil([&] { return LineReceived(CPlain, "rs232").size() > 1000; }, CSettleMs));
    Emulator.Unplug(CPlain);
    // Back once the relay has lost it: the replug then finds a tunnel to reopen.
    ASSERT_TRUE(Log.WaitFor("Data tunnel of \"" + Port + "\" is down", CSettleMs)) << testing::PrintToString(Log.Lines());
    Emulator.Replug(CPlain);
    const std::vector<uint8_t> sent = SeededTestBytes(71, total);
    // Polled for up to 60 s, because pieces re-sent after the replug may arrive twice and late.
    EXPECT_TRUE(WaitUntil([&] { return SameAllowingRepeatedPieces(sent, LineReceived(CPlain, "rs232"), 128); }, 60000))
        << SameAllowingRepeatedPieces(sent, LineReceived(CPlain, "rs232"), 128);
    // Exactly one down line: the replug brings the tunnel back without a second loss being logged.
    EXPECT_EQ(Log.Count("Data tunnel of \"" + Port + "\" is down"), 1u) << testing::PrintToString(Log.Lines());
}

TEST_F(RelayUsbTest, RefusedOpenIsLoggedOnceAndRetried)
{
    // The emulated line refuses tunnel opens until "refuse off".
    Emulator.Send("line " + CChecked + " rs485 refuse on");
    Serve(CChecked, 1);
    ASSERT_TRUE(WaitUntil([&] { return Shows(false, 0, true); }, CSettleMs));
    TUserProgram program({"roundtrip", Port, "--bytes", "2000", "--seed", "72"});
    // The program reports "opened" once its local open succeeds, before the tunnel is up.
    ASSERT_EQ(program.ReadLine(5000), "opened");
    ASSERT_TRUE(Log.WaitFor("Data tunnel of \"" + Port + "\" is down", CSettleMs));
    // Refusals go on for half a second after the first loss is logged. The count at the end shows
    // they added no further down line.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Emulator.Send("line " + CChecked + " rs485 refuse off");
    EXPECT_EQ(program.Wait(60000), 0) << program.Output();
    EXPECT_NE(program.Output().find("roundtrip ok 2000"), std::string::npos);
    // Counts "is down" over every log line, not only this port's.
    EXPECT_EQ(Log.Count("is down"), 1u) << testing::PrintToString(Log.Lines());
}

// More held bytes than fetches can take within the drop's bound of 2 s: the session starts at
// the bound, and the log says how much went and that the bound, not an empty converter, ended it.
TEST_F(RelayUsbTest, ADropCutShortByItsBoundSaysSo)
{
    Emulator.Send("line " + CPlain + " rs232 script r65536:5");
    Serve(CPlain, 0);
    ASSERT_TRUE(WaitUntil([&] { return Shows(false, 0, true); }, CSettleMs));
    // The program only opens the port and holds it for 3000 ms, longer than the drop's bound of
    // 2000 ms.
    TUserProgram program({"open", Port, "--hold-ms", "3000"});
    const std::string text = "bytes the converter held for \"" + Port +
                             "\" from before the session dropped; the drop stopped at its bound of 2000 ms, so older "
                             "bytes may still reach the program";
    // The exact line the relay logs when the drop ends at its bound rather than on an empty
    // converter.
    EXPECT_TRUE(Log.WaitFor(text, CSettleMs)) << testing::PrintToString(Log.Lines());
    EXPECT_EQ(program.Wait(CSettleMs), 0) << program.Output();
}

}  // namespace
