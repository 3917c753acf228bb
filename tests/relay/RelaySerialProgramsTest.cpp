// Real serial programs from Debian packages (pyserial, lrzsz) on a served port, with the far
// end of the converter line on a pseudo-terminal of the emulator's: over USB (rd6emu under
// umockdev, converter 12345678) and over the TCP tunnel (an Ethernet converter in this
// process). Each session must start and end clean: nothing a program wrote reaches the line
// in a later session, and nothing the line brought before a session reaches its program.
#include "RelayTestSupport.h"

#include "EmulatorControlClient.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <ostream>
#include <random>
#include <string_view>
#include <thread>

namespace {

constexpr int CSettleMs = 30000;
constexpr const char* CPython = "/usr/bin/python3";
const std::string CTechNumber = "12345678";

enum class TLink { Usb, Tcp };

std::string LinkName(TLink aLink)
{
    return aLink == TLink::Usb ? "usb" : "tcp";
}

std::vector<uint8_t> RandomBytes(size_t aCount, uint32_t aSeed)
{
    std::mt19937 generator(aSeed);
    std::vector<uint8_t> bytes(aCount);
    for (uint8_t& byte : bytes)
        byte = static_cast<uint8_t>(generator());
    return bytes;
}

void WriteFile(const std::string& aPath, const std::vector<uint8_t>& aBytes)
{
    std::ofstream(aPath, std::ios::binary).write(reinterpret_cast<const char*>(aBytes.data()),
                                                 static_cast<std::streamsize>(aBytes.size()));
}

std::vector<uint8_t> ReadFile(const std::string& aPath)
{
    std::ifstream file(aPath, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The file at aPath is there with exactly aBytes in it.
bool FileHolds(const std::string& aPath, const std::vector<uint8_t>& aBytes)
{
    std::error_code error;
    return std::filesystem::file_size(aPath, error) == aBytes.size() && !error && ReadFile(aPath) == aBytes;
}

std::vector<uint8_t> FromHex(const std::string& aHex)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < aHex.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoul(aHex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// One session of the line as its journal has it: what the host sent in it.
struct TLineSession {
    int Id = 0;
    bool Open = false;
    std::vector<uint8_t> Received;
};

// What the converter does with the program's bytes: what it does not take in time is discarded.
enum class TTaking {
    All,
    StopsOnceWritten,  // stops taking them once the program wrote: what is left then waits
    RefusesTheTunnel,  // refuses the tunnel while the program runs: nothing goes
};

class RelaySerialProgramsTest : public testing::TestWithParam<TLink> {
protected:
    void SetUp() override
    {
        if (GetParam() == TLink::Usb) {
            Host = std::make_unique<TRelayHost>(Port, TPortSection {"usb", CTechNumber, "", 0});
            FarEndPath = Emulator.Ask("line " + CTechNumber + " rs232 pty");
        } else {
            Converter = std::make_unique<TEthernetConverter>(RelayTestAddress());
            Host = std::make_unique<TRelayHost>(Port, TPortSection {"udp", "12345678", Converter->Address(), 0});
            FarEndPath = Converter->Line(0).AttachFarEnd();
        }
        FarEnd = ::open(FarEndPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(FarEnd, 0) << FarEndPath;
        ASSERT_TRUE(Host->SetUp());
        ASSERT_TRUE(WaitUntilPortFree(Port, CSettleMs));
    }
    void TearDown() override
    {
        if (FarEnd >= 0)
            ::close(FarEnd);
        std::filesystem::remove_all(WorkDirectory);
    }

    std::vector<TLineSession> Sessions()
    {
        std::vector<TLineSession> sessions;
        if (Converter) {
            for (const rd6emu::LineSession& session : Converter->Line(0).Sessions())
                sessions.push_back({session.id, session.open, session.received});
            return sessions;
        }
        for (const std::string& text : Emulator.Send("line " + CTechNumber + " rs232 sessions")) {
            int id = 0;
            int open = 0;
            if (std::sscanf(text.c_str(), "session id=%d via=%*s open=%d", &id, &open) != 2)
                continue;
            sessions.push_back(
                {id, open == 1, FromHex(Emulator.Ask("line " + CTechNumber + " rs232 received " + std::to_string(id)))});
        }
        return sessions;
    }
    // What the converter holds for the host now.
    size_t ConverterHolds()
    {
        if (Converter)
            return Converter->Line(0).PendingToHost();
        const std::string state = Emulator.Ask("line " + CTechNumber + " rs232 state");
        const size_t at = state.find("pending=");
        return at == std::string::npos ? 0 : std::stoul(state.substr(at + 8));
    }
    // The far end plays aText on the line while no program has the port: done once the
    // converter holds it, as a UART's receiver has a byte once it is on the line.
    void FarEndPlays(const std::string& aText)
    {
        const size_t before = ConverterHolds();
        FarEndWrite(aText);
        ASSERT_TRUE(WaitUntil([&] { return ConverterHolds() >= before + aText.size(); }, CSettleMs));
    }
    // The relay ended the last program's session: the port is free and the tunnel closed.
    bool SessionEnded()
    {
        const auto status = ReadServedStatus(Port);
        return status && status->VCPOpenByUser == 0 && status->DataConnected == 0 && status->VCPHandle == -1;
    }
    bool SessionRunning()
    {
        const auto status = ReadServedStatus(Port);
        return status && status->VCPOpenByUser == 1 && status->DataConnected == 1;
    }
    // Everything the far end has had from the host, until aEnd is at its end.
    std::vector<uint8_t> FarEndReadUntil(const std::vector<uint8_t>& aEnd)
    {
        std::vector<uint8_t> bytes;
        WaitUntil(
            [&] {
                uint8_t buffer[4096];
                ssize_t count;
                while ((count = ::read(FarEnd, buffer, sizeof buffer)) > 0)
                    bytes.insert(bytes.end(), buffer, buffer + count);
                return bytes.size() >= aEnd.size() && std::equal(aEnd.rbegin(), aEnd.rend(), bytes.rbegin());
            },
            CSettleMs);
        return bytes;
    }
    void FarEndWrite(const std::string& aText)
    {
        ASSERT_EQ(::write(FarEnd, aText.data(), aText.size()), static_cast<ssize_t>(aText.size()));
    }
    // A program of serial_program.py: aArguments are its own.
    std::unique_ptr<TUserProgram> Python(const std::vector<std::string>& aArguments)
    {
        std::vector<std::string> argv {CPython, RD6RELAY_SERIAL_PROGRAM};
        argv.insert(argv.end(), aArguments.begin(), aArguments.end());
        return std::make_unique<TUserProgram>(TUserProgram::TCommand {argv});
    }
    // The next program: writes a marker, the far end answers once the marker is there, and
    // the program must read the answer alone. It opens the port without flushing its input
    // (pyserial's open() would), so whatever waits there when it opens is read.
    // aLineHadBytes: the far end is still to read bytes of an earlier session before the marker.
    void NextProgramSeesOnlyItsOwnSession(const std::string& aMarker, bool aLineHadBytes = false)
    {
        auto program = Python({"--plain", "exchange", Port, aMarker, "ANSWER"});
        const std::vector<uint8_t> marker(aMarker.begin(), aMarker.end());
        const std::vector<uint8_t> seen = FarEndReadUntil(marker);
        if (!aLineHadBytes) {
            EXPECT_EQ(std::string(seen.begin(), seen.end()), aMarker) << "only the marker reaches the line";
        }
        FarEndWrite("ANSWER");
        EXPECT_EQ(program->Wait(CSettleMs), 0) << program->Output();
        EXPECT_EQ(program->Output(), "read 414e53574552\n")
            << "nothing from before the session reaches the program";
        ASSERT_TRUE(WaitUntil([&] { return SessionEnded(); }, CSettleMs));
    }

    // The N of each "Bytes written to "<port>" did not reach the converter in 2000 ms; N bytes
    // discarded" line written since aMark.
    std::vector<size_t> DiscardedSince(size_t aMark)
    {
        const std::string head = "Bytes written to \"" + Port + "\" did not reach the converter in 2000 ms; ";
        const std::string tail = " bytes discarded";
        std::vector<size_t> counts;
        for (const std::string& line : Log.LinesSince(aMark, head)) {
            const size_t at = line.find(head) + head.size();
            size_t count = 0;
            const auto [end, error] = std::from_chars(line.data() + at, line.data() + line.size(), count);
            EXPECT_TRUE(error == std::errc() && std::string_view(end, line.data() + line.size()) == tail) << line;
            counts.push_back(count);
        }
        return counts;
    }
    // The converter holds back the host's bytes (aOn) as aHow says, or takes them all again.
    void ConverterHoldsBack(TTaking aHow, bool aOn)
    {
        if (aHow == TTaking::All)
            return;
        const bool refuse = aHow == TTaking::RefusesTheTunnel;
        if (Converter) {
            if (refuse)
                Converter->Model().SetRefuseConnections(aOn);
            else
                Converter->Line(0).SetStopReading(aOn);
            Converter->Sync();
        } else {
            Emulator.Ask("line " + CTechNumber + " rs232 " + (refuse ? "refuse " : "stopread ") + (aOn ? "on" : "off"));
        }
    }
    // The converter keeps at most aBytes for the host; what the line brings beyond is lost.
    void LimitConverterBuffer(size_t aBytes)
    {
        if (Converter)
            Converter->Line(0).SetCapacity(aBytes);
        else
            Emulator.Ask("line " + CTechNumber + " rs232 capacity " + std::to_string(aBytes));
    }
    // The far end of the line echoes what the host sends, instead of being FarEnd.
    void FarEndEchoes()
    {
        if (Converter)
            Converter->Line(0).SetEcho();
        else
            Emulator.Ask("line " + CTechNumber + " rs232 echo");
    }

    TExchangeContext Context;
    TLogCapture Log;
    TPortDirectory Directory;
    std::string Port = Directory.Port();
    std::string WorkDirectory = Directory.Path() + "-files";
    rd6emu::EmulatorControlClient Emulator;
    std::unique_ptr<TEthernetConverter> Converter;
    std::unique_ptr<TRelayHost> Host;
    std::string FarEndPath;
    int FarEnd = -1;
};

void PrintTo(TLink aLink, std::ostream* aStream)
{
    *aStream << LinkName(aLink);
}

std::string LinkTestName(const testing::TestParamInfo<TLink>& aInfo)
{
    return LinkName(aInfo.param);
}

// ---- Bytes a program wrote before it closed or died --------------------------------------

struct TCarryRow {
    size_t Bytes;
    bool Kill;
    TTaking Converter = TTaking::All;
};

class RelayCarryTest : public RelaySerialProgramsTest {};

TEST_P(RelayCarryTest, AnEndedProgramsBytesNeverGoOutInTheNextSession)
{
    const std::vector<TCarryRow> rows {
        {4096, false},  {4096, true},  {16384, false},
        {16384, true},  {65536, false}, {65536, true},
        {16384, false, TTaking::StopsOnceWritten}, {16384, true, TTaking::StopsOnceWritten},
        {4096, false, TTaking::RefusesTheTunnel},  {4096, true, TTaking::RefusesTheTunnel}};
    const char* const takingNames[] = {"", " stall", " refused"};
    std::filesystem::create_directories(WorkDirectory);
    uint32_t seed = 1;
    for (const TCarryRow& row : rows) {
        const std::string name =
            std::to_string(row.Bytes) + takingNames[static_cast<int>(row.Converter)] + (row.Kill ? " then kill" : " then close");
        SCOPED_TRACE(name);
        const std::vector<uint8_t> data = RandomBytes(row.Bytes, seed++);
        const std::string file = WorkDirectory + "/data";
        WriteFile(file, data);
        const size_t before = Sessions().size();
        const size_t logMark = Log.Mark();
        const bool refused = row.Converter == TTaking::RefusesTheTunnel;
        if (refused)
            ConverterHoldsBack(row.Converter, true);
        auto writer = Python({"write", Port, file, row.Kill ? "wait" : "close"});
        ASSERT_EQ(writer->ReadLine(CSettleMs), "written") << writer->Output();
        if (row.Converter == TTaking::StopsOnceWritten)
            ConverterHoldsBack(row.Converter, true);
        if (row.Kill)
            writer->Kill();
        else
            ASSERT_EQ(writer->Wait(CSettleMs), 0);
        if (row.Converter != TTaking::All) {
            // Held back until the relay has ended the session; with the tunnel refused, that
            // session could only end with the bytes discarded.
            ASSERT_TRUE(WaitUntil([&] { return SessionEnded() && (!refused || !DiscardedSince(logMark).empty()); }, CSettleMs));
            ConverterHoldsBack(row.Converter, false);
        }
        // The program may have ended before any pass saw it: its session is over once the line
        // had one more (none when refused) and the relay shows the port free with its tunnel closed.
        ASSERT_TRUE(WaitUntil(
            [&] {
                const std::vector<TLineSession> sessions = Sessions();
                return sessions.size() + (refused ? 1 : 0) > before &&
                       std::none_of(sessions.begin(), sessions.end(), [](const TLineSession& aSession) { return aSession.Open; }) &&
                       SessionEnded();
            },
            CSettleMs));
        const std::string marker = "NEXT-" + std::to_string(seed);
        NextProgramSeesOnlyItsOwnSession(marker, true);

        // The writer's sessions hold a beginning of its bytes; the next session only its marker.
        const std::vector<TLineSession> sessions = Sessions();
        ASSERT_GE(sessions.size(), before + (refused ? 1 : 2));
        std::vector<uint8_t> own;
        for (size_t i = before; i + 1 < sessions.size(); ++i)
            own.insert(own.end(), sessions[i].Received.begin(), sessions[i].Received.end());
        ASSERT_LE(own.size(), data.size());
        EXPECT_TRUE(std::equal(own.begin(), own.end(), data.begin())) << "in order, nothing else";
        const std::vector<uint8_t>& next = sessions.back().Received;
        const size_t carried = next.size() - std::min(next.size(), marker.size());
        EXPECT_EQ(std::string(next.begin(), next.end()), marker);
        // The rest is counted in one line of this row's, already written when the session ended.
        const size_t lost = data.size() - own.size();
        const std::vector<size_t> discarded = DiscardedSince(logMark);
        EXPECT_EQ(discarded, lost == 0 ? std::vector<size_t> {} : std::vector<size_t> {lost})
            << own.size() << " of " << data.size() << " bytes went in their own session";
        std::fprintf(stderr, "carried bytes %s %-24s own session %zu, discarded %zu, next session %zu\n",
                     LinkName(GetParam()).c_str(), name.c_str(), own.size(), discarded.empty() ? 0 : discarded.front(),
                     carried);
        // FarEnd read it all: the next row starts with an empty line.
        uint8_t scratch[4096];
        while (::read(FarEnd, scratch, sizeof scratch) > 0) {
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Links, RelayCarryTest, testing::Values(TLink::Usb, TLink::Tcp), LinkTestName);

// ---- Bytes from before a session -----------------------------------------------------------

class RelayStaleTest : public RelaySerialProgramsTest {};

TEST_P(RelayStaleTest, BytesPlayedOnTheLineWhileThePortIsClosedNeverReachTheNextProgram)
{
    FarEndPlays("0123456789ABCDEFGHIJKL");  // 22 bytes while no program has the port
    NextProgramSeesOnlyItsOwnSession("FIRST");
    EXPECT_TRUE(Log.WaitFor("22 bytes the converter held for \"" + Port + "\" from before the session dropped", CSettleMs));
    // Again, with the converter's buffer fuller than one USB fetch or TCP frame.
    FarEndPlays(std::string(3000, 'z'));
    NextProgramSeesOnlyItsOwnSession("SECOND");
}

TEST_P(RelayStaleTest, BytesTheLastProgramLeftUnreadNeverReachTheNextProgram)
{
    auto reader = Python({"unread", Port});
    ASSERT_TRUE(WaitUntil([&] { return SessionRunning(); }, CSettleMs));
    FarEndWrite("LEFT-UNREAD");
    ASSERT_EQ(reader->Wait(CSettleMs), 0);
    EXPECT_EQ(reader->Output(), "waiting\n");
    ASSERT_TRUE(WaitUntil([&] { return SessionEnded(); }, CSettleMs));
    NextProgramSeesOnlyItsOwnSession("AFTER");
}

INSTANTIATE_TEST_SUITE_P(Links, RelayStaleTest, testing::Values(TLink::Usb, TLink::Tcp), LinkTestName);

// ---- ZMODEM (lrzsz) ---------------------------------------------------------------------------

class RelayZmodemTest : public RelaySerialProgramsTest {
protected:
    // sz or rz with standard input and output on one descriptor of aTerminal.
    std::unique_ptr<TUserProgram> Zmodem(const std::string& aCommand, const std::string& aTerminal)
    {
        return std::make_unique<TUserProgram>(TUserProgram::TCommand {
            {"/bin/sh", "-c", "cd '" + WorkDirectory + "' && exec " + aCommand + " <>'" + aTerminal + "' >&0"}});
    }
    // One file from the port's program to the far end's (aUpload) or back.
    void Transfer(bool aUpload, size_t aBytes, uint32_t aSeed)
    {
        const std::string name = std::string(aUpload ? "up" : "down") + std::to_string(aSeed);
        const std::vector<uint8_t> data = RandomBytes(aBytes, aSeed);
        std::filesystem::create_directories(WorkDirectory + "/send");
        WriteFile(WorkDirectory + "/send/" + name, data);
        // The port's program first, so its session is up before the far end says anything.
        const std::string portSide = aUpload ? "sz -q send/" + name : "rz -q -y";
        const std::string farSide = aUpload ? "rz -q -y" : "sz -q send/" + name;
        auto local = Zmodem(portSide, Port);
        ASSERT_TRUE(WaitUntil([&] { return SessionRunning(); }, CSettleMs));
        ::close(FarEnd);  // rz or sz is the far end now
        FarEnd = -1;
        auto remote = Zmodem(farSide, FarEndPath);
        TUserProgram& sender = aUpload ? *local : *remote;
        TUserProgram& receiver = aUpload ? *remote : *local;
        // The received file lands in the receiver's directory, which is the work directory.
        const std::string path = WorkDirectory + "/" + name;
        const auto begun = std::chrono::steady_clock::now();
        EXPECT_EQ(sender.Wait(CTransferMs), 0) << sender.Output();
        const auto sent = std::chrono::steady_clock::now();
        const bool complete = WaitUntil([&] { return receiver.Ended() || FileHolds(path, data); }, CSettleMs);
        if (receiver.Ended()) {
            EXPECT_EQ(*receiver.Ended(), 0) << receiver.Output();
        } else {
            // The sender's last "OO" goes out just before its tcflush(TCIOFLUSH), which a
            // pseudo-terminal obeys by dropping what its other side has not read yet; without
            // it the receiver waits out lrzsz's closing handshake (three tries of 10 s) and
            // then ends well. With the sender content and the file complete, its work is done;
            // a file that is not complete fails below.
            receiver.Kill();
        }
        const auto received = std::chrono::steady_clock::now();
        std::fprintf(stderr, "zmodem %s %-4s %zu bytes: sender %lld ms, receiver %lld ms%s\n", LinkName(GetParam()).c_str(),
                     aUpload ? "up" : "down", aBytes,
                     static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(sent - begun).count()),
                     static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(received - begun).count()),
                     *receiver.Ended() == 0 ? "" : " (ended by the test while waiting for the closing \"OO\")");
        EXPECT_TRUE(complete) << receiver.Output();
        EXPECT_EQ(ReadFile(path), data) << name;
        std::filesystem::remove(path);
        ASSERT_TRUE(WaitUntil([&] { return SessionEnded(); }, CSettleMs));
        FarEnd = ::open(FarEndPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(FarEnd, 0);
    }

    static constexpr int CTransferMs = 600000;
    static constexpr size_t CConverterBuffer = 4096;
};

// Each direction right after a transfer the other way on the same port: what the last
// session's programs left on the line must not reach the next.
TEST_P(RelayZmodemTest, FilesBothWaysByteForByteOneAfterAnother)
{
    // USB carries about 3.5 KiB/s here (every 128 bytes are one command): the build's size,
    // or the environment's for a longer run.
    const char* usbBytes = std::getenv("RD6_ZMODEM_USB_BYTES");
    const size_t bytes = GetParam() == TLink::Tcp ? 256 * 1024
                         : usbBytes                ? std::stoul(usbBytes)
                                                   : RD6_ZMODEM_USB_BYTES;
    // A device's sz is paced by its UART; the emulated line has no speed, so the converter keeps
    // a small buffer, as a real one does, and holds the far end back when it is full. With room
    // for the whole file sz would be done writing at once and give up (after 60 s) waiting for
    // the receiver's answer to its end of file, still minutes away over USB.
    LimitConverterBuffer(CConverterBuffer);
    Transfer(false, bytes, 11);
    Transfer(true, bytes, 12);
    Transfer(false, bytes, 13);
}

INSTANTIATE_TEST_SUITE_P(Links, RelayZmodemTest, testing::Values(TLink::Usb, TLink::Tcp), LinkTestName);

}  // namespace

namespace {

// ---- A device that talks all the time -------------------------------------------------------

// The far end sends a numbered 8-byte line every 10 ms ("0000017\n"), and watches for the
// program's byte.
class TTalkingDevice {
public:
    using TClock = std::chrono::steady_clock;
    static constexpr size_t CLineSize = 8;

    explicit TTalkingDevice(int aFarEnd) : FFarEnd(aFarEnd), FThread([this] { Run(); }) {}
    ~TTalkingDevice()
    {
        FStop = true;
        FThread.join();
    }

    size_t LinesSent() const
    {
        std::lock_guard lock(FMutex);
        return FSentAt.size();
    }
    // The number of the first line sent at aWhen or later.
    size_t FirstLineAtOrAfter(TClock::time_point aWhen) const
    {
        std::lock_guard lock(FMutex);
        return static_cast<size_t>(std::lower_bound(FSentAt.begin(), FSentAt.end(), aWhen) - FSentAt.begin());
    }
    // Lines sent before the program's byte reached the device; nullopt while it has not.
    std::optional<size_t> LinesBeforeTheProgramsByte() const
    {
        std::lock_guard lock(FMutex);
        return FLinesBeforeByte;
    }

private:
    void Run()
    {
        auto next = TClock::now();
        while (!FStop) {
            char line[CLineSize + 1];
            std::snprintf(line, sizeof line, "%07zu\n", LinesSent() % 10000000);
            const auto now = TClock::now();
            if (::write(FFarEnd, line, CLineSize) == static_cast<ssize_t>(CLineSize)) {
                std::lock_guard lock(FMutex);
                FSentAt.push_back(now);
            }
            next += std::chrono::milliseconds(10);
            // Waits for the next line's time, reading what the host sends meanwhile.
            for (;;) {
                const int left = static_cast<int>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(next - TClock::now()).count());
                pollfd entry {FFarEnd, POLLIN, 0};
                if (::poll(&entry, 1, std::max(left, 0)) > 0) {
                    uint8_t buffer[256];
                    if (::read(FFarEnd, buffer, sizeof buffer) > 0) {
                        std::lock_guard lock(FMutex);
                        if (!FLinesBeforeByte)
                            FLinesBeforeByte = FSentAt.size();
                    }
                }
                if (left <= 0)
                    break;
            }
        }
    }

    const int FFarEnd;
    std::atomic<bool> FStop {false};
    mutable std::mutex FMutex;
    std::vector<TClock::time_point> FSentAt;
    std::optional<size_t> FLinesBeforeByte;
    std::thread FThread;
};

// The numbers of the whole lines in aBytes, in order (a first partial line is left out).
std::vector<size_t> LineNumbers(const std::vector<uint8_t>& aBytes)
{
    std::vector<size_t> numbers;
    for (size_t end = TTalkingDevice::CLineSize - 1; end < aBytes.size(); ++end) {
        if (aBytes[end] != '\n')
            continue;
        const std::string digits(aBytes.begin() + static_cast<std::ptrdiff_t>(end - 7),
                                 aBytes.begin() + static_cast<std::ptrdiff_t>(end));
        if (std::all_of(digits.begin(), digits.end(), [](char aChar) { return aChar >= '0' && aChar <= '9'; }))
            numbers.push_back(std::stoul(digits));
    }
    return numbers;
}

class RelayTalkingDeviceTest : public RelaySerialProgramsTest {};

// What the converter held at the open is dropped, and the live stream from then on reaches the
// program, but for the few lines that reached the converter before its tunnel opened. The
// bounds here are far above what the relay needs (the figures are printed), and far below the
// seconds of stream a drop that waits for the line to fall quiet throws away.
TEST_P(RelayTalkingDeviceTest, TheStreamFromTheOpenOnReachesTheProgramAndItsByteTheDevice)
{
    const size_t liveLinesAllowedToGo = GetParam() == TLink::Tcp ? 30 : 80;
    TTalkingDevice device(FarEnd);
    // About a second of the stream waits in the converter when the program opens the port.
    ASSERT_TRUE(WaitUntil([&] { return device.LinesSent() >= 100 && ConverterHolds() >= 700; }, CSettleMs));
    const size_t heldLines = ConverterHolds() / TTalkingDevice::CLineSize;

    const auto opened = TTalkingDevice::TClock::now();
    const int program = ::open(Port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(program, 0);
    ASSERT_EQ(::write(program, "Q", 1), 1);
    const size_t firstLiveLine = device.FirstLineAtOrAfter(opened);
    std::vector<uint8_t> received;
    std::optional<TTalkingDevice::TClock::time_point> firstByteAt;
    // Until the stream reached the program for a while after its byte reached the device.
    const bool streamed = WaitUntil(
        [&] {
            uint8_t buffer[4096];
            ssize_t count;
            while ((count = ::read(program, buffer, sizeof buffer)) > 0) {
                if (!firstByteAt)
                    firstByteAt = TTalkingDevice::TClock::now();
                received.insert(received.end(), buffer, buffer + count);
            }
            const auto before = device.LinesBeforeTheProgramsByte();
            const std::vector<size_t> numbers = LineNumbers(received);
            return before && !numbers.empty() && numbers.back() >= *before + 30;
        },
        CSettleMs);
    ::close(program);
    ASSERT_TRUE(streamed) << received.size() << " bytes received";

    const std::vector<size_t> numbers = LineNumbers(received);
    ASSERT_FALSE(numbers.empty());
    EXPECT_GE(numbers.front(), heldLines) << "a line the converter held at the open reached the program";
    for (size_t i = 1; i < numbers.size(); ++i)
        ASSERT_EQ(numbers[i], numbers[i - 1] + 1) << "the stream has a gap in the session";
    const size_t liveLinesLost = numbers.front() > firstLiveLine ? numbers.front() - firstLiveLine : 0;
    const size_t linesBeforeTheByte = *device.LinesBeforeTheProgramsByte() - firstLiveLine;
    std::fprintf(stderr,
                 "talking device %s: %zu lines held at the open, %zu lines sent after the open lost, first byte "
                 "after %lld ms, the program's byte at the device after %zu lines (10 ms each)\n",
                 LinkName(GetParam()).c_str(), heldLines, liveLinesLost,
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(*firstByteAt - opened).count()),
                 linesBeforeTheByte);
    EXPECT_LE(liveLinesLost, liveLinesAllowedToGo);
    EXPECT_LE(linesBeforeTheByte, liveLinesAllowedToGo);
}

INSTANTIATE_TEST_SUITE_P(Links, RelayTalkingDeviceTest, testing::Values(TLink::Usb, TLink::Tcp), LinkTestName);

// ---- A session whose tunnel was down when it ended ------------------------------------------

class RelayLostTunnelTest : public RelaySerialProgramsTest {
protected:
    // Lost: over USB the converter is unplugged, over TCP the connection is reset and new ones
    // are refused. Back: plugged in again, or connections taken again.
    void SetTunnel(bool aUp)
    {
        if (GetParam() == TLink::Usb) {
            Emulator.Ask((aUp ? "replug " : "unplug ") + CTechNumber);
            return;
        }
        Converter->Model().SetRefuseConnections(!aUp);
        Converter->Sync();
        if (!aUp)
            Converter->Line(0).RequestDrop(true);
    }
    bool ProgramHasThePort(bool aTunnelUp)
    {
        const auto status = ReadServedStatus(Port);
        return status && status->VCPOpenByUser == 1 && status->DataConnected == (aTunnelUp ? 1 : 0);
    }
};

TEST_P(RelayLostTunnelTest, WhatTheDeviceSaidWhileTheTunnelWasDownNeverReachesTheNextProgram)
{
    const int program = ::open(Port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(program, 0);
    ASSERT_TRUE(WaitUntil([&] { return ProgramHasThePort(true); }, CSettleMs));
    SetTunnel(false);
    ASSERT_TRUE(WaitUntil([&] { return ProgramHasThePort(false); }, CSettleMs));
    ::close(program);
    ASSERT_TRUE(WaitUntil(
        [&] {
            const auto status = ReadServedStatus(Port);
            return status && status->VCPOpenByUser == 0;
        },
        CSettleMs));
    FarEndPlays("SAID-WHILE-DOWN");
    SetTunnel(true);
    ASSERT_TRUE(WaitUntilPortFree(Port, CSettleMs));
    NextProgramSeesOnlyItsOwnSession("NEXT");
}

INSTANTIATE_TEST_SUITE_P(Links, RelayLostTunnelTest, testing::Values(TLink::Usb, TLink::Tcp), LinkTestName);

// ---- A program that opens the port while the last one's session is still ending -----------

std::string Hex(const std::string& aText)
{
    std::string hex;
    char digits[3];
    for (const unsigned char byte : aText) {
        std::snprintf(digits, sizeof digits, "%02x", byte);
        hex += digits;
    }
    return hex;
}

// Scripts, pollers and shell loops open the port for each request: every answer must come back,
// and none from an earlier cycle. pyserial flushes its input at the open; the plain program
// does not, so it also reads whatever an earlier cycle would have left there.
class RelayQuickReopenTest : public RelaySerialProgramsTest {};

TEST_P(RelayQuickReopenTest, EveryCycleOfOpenWriteReadCloseGetsItsOwnAnswer)
{
    FarEndEchoes();
    for (const bool plain : {false, true}) {
        SCOPED_TRACE(plain ? "open(2)" : "pyserial");
        std::vector<std::string> arguments {"cycles", Port, "100", "49"};
        if (plain)
            arguments.insert(arguments.begin(), "--plain");
        auto cycles = Python(arguments);
        EXPECT_EQ(cycles->Wait(CSettleMs * 10), 0);
        EXPECT_EQ(cycles->Output(), "answered 100\n");
    }
    // Programs one after the other, each with settings of its own.
    for (const std::vector<std::string>& settings :
         {std::vector<std::string> {"19200", "8", "E", "2"}, {"115200", "8", "N", "1"}, {"9600", "7", "O", "1"}}) {
        SCOPED_TRACE(settings[0]);
        std::vector<std::string> arguments {"settings", Port};
        arguments.insert(arguments.end(), settings.begin(), settings.end());
        arguments.push_back("64");
        auto program = Python(arguments);
        EXPECT_EQ(program->Wait(CSettleMs), 0);
        EXPECT_EQ(program->Output(), "read ok\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Links, RelayQuickReopenTest, testing::Values(TLink::Usb, TLink::Tcp), LinkTestName);

// Program A writes and closes; program B opens while A's bytes are still going out (over USB
// 4 KiB take about a second, 16 KiB more than the 2 s they may take), writes a query and reads
// the device's answer. The far end echoes, and the converter keeps at most 512 bytes for the
// host, as a real one's small buffer does: B's answer is lost unless B's query goes out on its
// own, after what A left in the converter was dropped.
class RelayOverlapTest : public RelaySerialProgramsTest {
protected:
    void SetUp() override
    {
        RelaySerialProgramsTest::SetUp();
        FarEndEchoes();
        LimitConverterBuffer(512);
        std::filesystem::create_directories(WorkDirectory);
    }
    // Program A: writes aData in one write and closes the port, as aPlain says; returns once it ended.
    void ProgramAWritesAndCloses(const std::vector<uint8_t>& aData)
    {
        const std::string file = WorkDirectory + "/a";
        WriteFile(file, aData);
        auto writer = Python({"write", Port, file, "close"});
        ASSERT_EQ(writer->ReadLine(CSettleMs), "written") << writer->Output();
        ASSERT_EQ(writer->Wait(CSettleMs), 0) << writer->Output();
    }
    // What the line got from the host in the sessions from aFirst on, one after the other.
    std::vector<uint8_t> ReceivedSince(size_t aFirst)
    {
        std::vector<uint8_t> received;
        const std::vector<TLineSession> sessions = Sessions();
        for (size_t i = aFirst; i < sessions.size(); ++i)
            received.insert(received.end(), sessions[i].Received.begin(), sessions[i].Received.end());
        return received;
    }
    // The line got a beginning of A's bytes and then B's query, nothing else; what of A's did
    // not go out is counted in one discard line, and none of B's bytes is.
    void OnlyAsBytesThenTheQuery(size_t aFirstSession, size_t aLogMark, const std::vector<uint8_t>& aData,
                                 const std::string& aQuery)
    {
        const std::vector<uint8_t> received = ReceivedSince(aFirstSession);
        ASSERT_GE(received.size(), aQuery.size());
        EXPECT_EQ(std::string(received.end() - static_cast<std::ptrdiff_t>(aQuery.size()), received.end()), aQuery);
        const size_t own = received.size() - aQuery.size();
        ASSERT_LE(own, aData.size());
        EXPECT_TRUE(std::equal(received.begin(), received.begin() + static_cast<std::ptrdiff_t>(own), aData.begin()))
            << "A's bytes in order";
        const size_t lost = aData.size() - own;
        EXPECT_EQ(DiscardedSince(aLogMark), lost == 0 ? std::vector<size_t> {} : std::vector<size_t> {lost});
        std::fprintf(stderr, "overlap %s: A wrote %zu, %zu went out, %zu discarded\n", LinkName(GetParam()).c_str(),
                     aData.size(), own, lost);
    }
};

TEST_P(RelayOverlapTest, TheNextProgramGetsItsAnswerWhileTheLastOnesBytesStillGoOut)
{
    struct TRow {
        size_t Bytes;
        int OpenAfterMs;
    };
    uint32_t seed = 40;
    for (const TRow row : {TRow {4096, 50}, TRow {4096, 200}, TRow {4096, 500}, TRow {16384, 200}, TRow {16384, 1000},
                           TRow {64, 50}}) {
        SCOPED_TRACE(std::to_string(row.Bytes) + " bytes, then B after " + std::to_string(row.OpenAfterMs) + " ms");
        const std::vector<uint8_t> data = RandomBytes(row.Bytes, seed++);
        const std::string query = "QUERY-" + std::to_string(seed) + "-OF-B";
        const size_t firstSession = Sessions().size();
        const size_t logMark = Log.Mark();
        ProgramAWritesAndCloses(data);
        std::this_thread::sleep_for(std::chrono::milliseconds(row.OpenAfterMs));
        auto b = Python({"exchange", Port, query, query});
        EXPECT_EQ(b->Wait(CSettleMs * 2), 0);
        EXPECT_EQ(b->Output(), "read " + Hex(query) + "\n") << "B's answer alone";
        ASSERT_TRUE(WaitUntil([&] { return SessionEnded(); }, CSettleMs));
        OnlyAsBytesThenTheQuery(firstSession, logMark, data, query);
    }
}

// The converter refuses the tunnel until A's 2 s are over: A's bytes are discarded and counted,
// B's wait for B's own session and go out once the converter takes the tunnel again.
TEST_P(RelayOverlapTest, TheNextProgramsBytesAreNeverDiscardedWithTheLastOnes)
{
    const std::vector<uint8_t> data = RandomBytes(4096, 50);
    const std::string query = "QUERY-WHILE-REFUSED";
    const size_t firstSession = Sessions().size();
    const size_t logMark = Log.Mark();
    ConverterHoldsBack(TTaking::RefusesTheTunnel, true);
    ProgramAWritesAndCloses(data);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto b = Python({"exchange", Port, query, query});
    ASSERT_TRUE(WaitUntil([&] { return !DiscardedSince(logMark).empty(); }, CSettleMs));
    ConverterHoldsBack(TTaking::RefusesTheTunnel, false);
    EXPECT_EQ(b->Wait(CSettleMs * 2), 0);
    EXPECT_EQ(b->Output(), "read " + Hex(query) + "\n");
    ASSERT_TRUE(WaitUntil([&] { return SessionEnded(); }, CSettleMs));
    OnlyAsBytesThenTheQuery(firstSession, logMark, data, query);
}

// A was killed with 16 KiB on their way and bytes for it unread; B opens while A's session
// still ends and reads all along. Nothing of A's session reaches B, and nothing is flushed under
// it: a flush between pyserial's poll and read would end it with "device reports readiness to
// read but returned no data".
TEST_P(RelayOverlapTest, AProgramThatOpensWhileTheLastSessionEndsReadsOnlyItsOwn)
{
    for (const bool plain : {true, false}) {
        SCOPED_TRACE(plain ? "open(2)" : "pyserial");
        // FarEnd is the device: A's bytes are not echoed.
        FarEndPath = Converter ? Converter->Line(0).AttachFarEnd() : Emulator.Ask("line " + CTechNumber + " rs232 pty");
        ::close(FarEnd);
        FarEnd = ::open(FarEndPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(FarEnd, 0);
        const std::string file = WorkDirectory + "/a";
        WriteFile(file, RandomBytes(16384, plain ? 60 : 61));
        auto a = Python({"write", Port, file, "wait"});
        ASSERT_EQ(a->ReadLine(CSettleMs), "written") << a->Output();
        FarEndWrite("FOR-A-ONLY");
        ASSERT_TRUE(WaitUntil([&] { return ConverterHolds() == 0; }, CSettleMs)) << "relayed to A, which does not read";
        const size_t sessionsOfA = Sessions().size();
        a->Kill();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::vector<std::string> arguments {"listen", Port, "END"};
        if (plain)
            arguments.insert(arguments.begin(), "--plain");
        auto b = Python(arguments);
        // B's own session is on the line once A's has ended.
        ASSERT_TRUE(WaitUntil(
            [&] {
                const std::vector<TLineSession> sessions = Sessions();
                return sessions.size() > sessionsOfA && sessions.back().Open && SessionRunning();
            },
            CSettleMs));
        FarEndWrite("END");
        EXPECT_EQ(b->Wait(CSettleMs), 0);
        EXPECT_EQ(b->Output(), "read " + Hex("END") + "\n");
        ASSERT_TRUE(WaitUntil([&] { return SessionEnded(); }, CSettleMs));
    }
}

INSTANTIATE_TEST_SUITE_P(Links, RelayOverlapTest, testing::Values(TLink::Usb, TLink::Tcp), LinkTestName);

}  // namespace
