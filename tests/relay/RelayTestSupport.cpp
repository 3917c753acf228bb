/*
 * Helpers shared by the relay tests: a polling wait with a deadline, a temporary port directory,
 * capture of the service log with failures echoed to standard error, reads of the shared-memory
 * status block, child programs read through a pipe, a relay host built from an ini section, and an
 * emulated Ethernet converter. Most waits go through WaitUntil, which polls every 5 ms.
 * TUserProgram forks and execs a program, gathers its standard output from a nonblocking pipe and
 * reaps it; RunUserProgram and UnprivilegedOpenErrno wrap one run each. TRelayHost writes its ini
 * section when constructed, builds and optionally starts the device in SetUp, and stops it once,
 * in Stop or at destruction.
 */
#include "RelayTestSupport.h"

#include "SeededBytes.h"
#include "ServiceLogUnit.h"
#include "TRD6ItemUnit.h"

#include <algorithm>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace {

using TClock = std::chrono::steady_clock;

// A normal exit gives its code and death by a signal gives 128 plus the signal, so SIGKILL (9)
// gives 137. Any other status gives nullopt.
std::optional<int> ExitStatus(int aStatus)
{
    if (WIFEXITED(aStatus))
        return WEXITSTATUS(aStatus);
    if (WIFSIGNALED(aStatus))
        return 128 + WTERMSIG(aStatus);
    return std::nullopt;
}

// Failures as they happen, on standard error: standard output is the service log's.
class TFailuresToStandardError : public testing::EmptyTestEventListener {
    // A null file name prints as "?".
    void OnTestPartResult(const testing::TestPartResult& aResult) override
    {
        if (aResult.failed())
            std::fprintf(stderr, "%s:%d: Failure\n%s\n", aResult.file_name() ? aResult.file_name() : "?",
                         aResult.line_number(), aResult.message());
    }
};

}  // namespace

// The same test always gets the same address. Outside a test the name is "relay:" alone.
std::string RelayTestAddress()
{
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string("relay:") + (info ? std::string(info->test_suite_name()) + "." + info->name() : "");
    // For example, hash 0x030201 (197121) gives 1 + 17 = 18, then 0x02 = 2, then 2 + 3 = 5, so
    // 127.18.2.5.
    const size_t hash = std::hash<std::string> {}(name);
    // 127.1-254.x.2-253: never 127.0.0.x, nor a .0 or .255 host.
    return "127." + std::to_string(1 + hash % 254) + "." + std::to_string((hash >> 8) & 0xFF) + "." +
           std::to_string(2 + (hash >> 16) % 252);
}

// The condition is checked before the deadline, so it is checked at least once, even with a
// timeout of 0.
bool WaitUntil(const std::function<bool()>& aCondition, int aTimeoutMs)
{
    const auto deadline = TClock::now() + std::chrono::milliseconds(aTimeoutMs);
    for (;;) {
        if (aCondition())
            return true;
        if (TClock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// ---- TPortDirectory -------------------------------------------------------------------------

TPortDirectory::TPortDirectory()
{
    char pattern[] = "/tmp/rd6relay-XXXXXX";
    // mkdtemp rewrites the six X characters in place, so pattern then holds the created path.
    if (::mkdtemp(pattern) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    FPath = pattern;
    // Root's and writable by nobody else, as /dev/rd6 is; others may pass through to the link.
    ::chmod(pattern, 0755);
}

TPortDirectory::~TPortDirectory()
{
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing; a failed removal is ignored.
    std::filesystem::remove_all(FPath, ignored);
}

// ---- TLogCapture ----------------------------------------------------------------------------

TLogCapture::TLogCapture() : FFailures(new TFailuresToStandardError)
{
    // Append hands the listener to gtest until Release takes it back.
    testing::UnitTest::GetInstance()->listeners().Append(FFailures);
}

TLogCapture::~TLogCapture()
{
    // Release returns ownership, so the listener is deleted here. After that, failures are no
    // longer echoed.
    delete testing::UnitTest::GetInstance()->listeners().Release(FFailures);
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    if (info && info->result()->Failed()) {
        std::fprintf(stderr, "service log of the failed test:\n");
        for (const std::string& line : FOutput.Lines())
            std::fprintf(stderr, "  %s\n", line.c_str());
    }
}

std::vector<std::string> TLogCapture::Lines() const
{
    return FOutput.Lines();
}

// Counts matching lines, not occurrences: a line holding the text twice counts once.
size_t TLogCapture::Count(const std::string& aText) const
{
    return LinesSince(0, aText).size();
}

// Passing this count to LinesSince later limits the search to lines logged after this point.
size_t TLogCapture::Mark() const
{
    return FOutput.Lines().size();
}

// A mark at or past the end gives an empty result.
std::vector<std::string> TLogCapture::LinesSince(size_t aMark, const std::string& aText) const
{
    const std::vector<std::string> lines = FOutput.Lines();
    std::vector<std::string> found;
    for (size_t i = aMark; i < lines.size(); ++i)
        if (lines[i].find(aText) != std::string::npos)
            found.push_back(lines[i]);
    return found;
}

bool TLogCapture::WaitFor(const std::string& aText, int aTimeoutMs) const
{
    return WaitUntil([&] { return Count(aText) > 0; }, aTimeoutMs);
}

// ---- Status block ---------------------------------------------------------------------------

std::optional<TRD6StatusSnapshot> ReadServedStatus(const std::string& aVCP)
{
    // The item only attaches to the block named after the port.
    TRD6Item item;
    item.RD6Settings.VCP = aVCP;
    if (!item.InitializeSharedMemory() || !item.CheckSharedMemoryAlive())
        return std::nullopt;
    TRD6StatusSnapshot snapshot;
    if (!item.CopyStatus(snapshot))
        return std::nullopt;
    return snapshot;
}

bool WaitUntilPortFree(const std::string& aVCP, int aTimeoutMs)
{
    return WaitUntil(
        [&] {
            const auto status = ReadServedStatus(aVCP);
            // Free means the info link is up and the relay holds no handle.
            return status && status->InfoConnected == 1 && status->VCPHandle == -1;
        },
        aTimeoutMs);
}

bool StatusBlockExists(const std::string& aVCP)
{
    // The block is opened only to learn whether it exists; the descriptor is closed at once.
    const int descriptor = ::shm_open(StatusBlockName(aVCP).c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (descriptor < 0)
        return false;
    ::close(descriptor);
    return true;
}

// ---- Local programs -------------------------------------------------------------------------

TUserProgram::TUserProgram(const std::vector<std::string>& aArguments, std::optional<gid_t> aUnprivilegedGroup)
{
    // With a group, "--drop" and "CTestUser:group" go before the caller's arguments.
    std::vector<std::string> arguments {RD6RELAY_USER};
    if (aUnprivilegedGroup) {
        arguments.push_back("--drop");
        arguments.push_back(std::to_string(CTestUser) + ":" + std::to_string(*aUnprivilegedGroup));
    }
    arguments.insert(arguments.end(), aArguments.begin(), aArguments.end());
    Spawn(std::move(arguments));
}

TUserProgram::TUserProgram(const TCommand& aCommand)
{
    // False removes LD_PRELOAD in the child.
    Spawn(aCommand.Argv, false);
}

void TUserProgram::Kill()
{
    // Only a started, unreaped child is killed. Wait then reaps it and leaves FStatus set.
    if (FPid > 0 && !FStatus) {
        ::kill(FPid, SIGKILL);
        Wait(60000);
    }
}

void TUserProgram::Spawn(std::vector<std::string> arguments, bool aKeepPreload)
{
    std::vector<char*> argv;
    // argv points into the strings of this by-value parameter, which stay alive until execv.
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2 failed");
    FPid = ::fork();
    if (FPid == 0) {
        ::dup2(output[1], STDOUT_FILENO);
        // A program from elsewhere runs as a user would run it: without the emulator's USB
        // preload and the sanitizer runtime, which it was never built for.
        if (!aKeepPreload)
            ::unsetenv("LD_PRELOAD");
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(output[1]);
    // With the write end closed in this process, reads see end of file once the child side has
    // closed too. Nonblocking reads let Ended drain without stalling.
    FOutputPipe = output[0];
    ::fcntl(FOutputPipe, F_SETFL, O_NONBLOCK);
}

TUserProgram::~TUserProgram()
{
    if (FPid > 0 && !FStatus) {
        ::kill(FPid, SIGKILL);
        ::waitpid(FPid, nullptr, 0);
    }
    if (FOutputPipe >= 0)
        ::close(FOutputPipe);
}

// Returns the next complete line without its newline; the empty string on timeout or end of file
// cannot be told from an empty line. Data read here goes both to FBuffer, until returned, and to
// FOutput, in full.
std::string TUserProgram::ReadLine(int aTimeoutMs)
{
    const auto deadline = TClock::now() + std::chrono::milliseconds(aTimeoutMs);
    for (;;) {
        const size_t end = FBuffer.find('\n');
        if (end != std::string::npos) {
            std::string line = FBuffer.substr(0, end);
            FBuffer.erase(0, end + 1);
            return line;
        }
        // The remaining time is recomputed on each pass, so all the polls together stay within the
        // deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
        if (left <= 0 || FOutputPipe < 0)
            return {};
        pollfd entry {FOutputPipe, POLLIN, 0};
        ::poll(&entry, 1, static_cast<int>(left));
        char buffer[4096];
        // After a poll timeout the nonblocking read fails with no data and the loop checks the
        // deadline again.
        const ssize_t count = ::read(FOutputPipe, buffer, sizeof buffer);
        if (count == 0)
            return {};
        if (count > 0) {
            FBuffer.append(buffer, static_cast<size_t>(count));
            FOutput.append(buffer, static_cast<size_t>(count));
        }
    }
}

std::optional<int> TUserProgram::Ended()
{
    // Once reaped, the status is cached and no more output is read.
    if (FStatus)
        return FStatus;
    char buffer[4096];
    ssize_t count;
    while ((count = ::read(FOutputPipe, buffer, sizeof buffer)) > 0)
        FOutput.append(buffer, static_cast<size_t>(count));
    int status = 0;
    // The pipe is drained again after reaping to catch what the child wrote between the first
    // drain and its exit.
    if (::waitpid(FPid, &status, WNOHANG) == FPid) {
        FStatus = ExitStatus(status).value_or(-1);
        // What it wrote last.
        while ((count = ::read(FOutputPipe, buffer, sizeof buffer)) > 0)
            FOutput.append(buffer, static_cast<size_t>(count));
    }
    return FStatus;
}

int TUserProgram::Wait(int aTimeoutMs)
{
    const auto deadline = TClock::now() + std::chrono::milliseconds(aTimeoutMs);
    while (!Ended()) {
        // At the deadline the child is killed and the result is -1, not 137.
        if (TClock::now() >= deadline) {
            ::kill(FPid, SIGKILL);
            ::waitpid(FPid, nullptr, 0);
            FStatus = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return *FStatus;
}

int RunUserProgram(const std::vector<std::string>& aArguments, std::string& aOutput, int aTimeoutMs,
                   std::optional<gid_t> aUnprivilegedGroup)
{
    TUserProgram program(aArguments, aUnprivilegedGroup);
    const int status = program.Wait(aTimeoutMs);
    aOutput = program.Output();
    return status;
}

int UnprivilegedOpenErrno(const std::string& aPath, gid_t aGroup)
{
    std::string output;
    RunUserProgram({"open", aPath}, output, 10000, aGroup);
    // rfind at position 0 tests whether the output starts with "open ok". An output of "open errno
    // 16" gives 16, and anything else gives -1. The exit status is not used.
    if (output.rfind("open ok", 0) == 0)
        return 0;
    int error = -1;
    if (std::sscanf(output.c_str(), "open errno %d", &error) != 1)
        return -1;
    return error;
}

// ---- TRelayHost -----------------------------------------------------------------------------

TRelayHost::TRelayHost(const std::string& aVCP, const TPortSection& aSection, TRD6Device::TLogMode aLogMode)
    : FVCP(aVCP), FLogMode(aLogMode)
{
    FIniFile.WriteString(aVCP, "Interface", aSection.Interface);
    FIniFile.WriteString(aVCP, "TechNumber", aSection.TechNumber);
    FIniFile.WriteString(aVCP, "IPAddress", aSection.IPAddress);
    // 1337 is the UDP port TEthernetConverter listens on.
    FIniFile.WriteString(aVCP, "UDPPort", "1337");
    FIniFile.WriteString(aVCP, "RD6Interface", std::to_string(aSection.RD6Interface));
}

TRelayHost::~TRelayHost()
{
    Destroy();
}

bool TRelayHost::SetUp(gid_t aGroup, bool aStart)
{
    // Each call builds a new device. If initialization fails it is not started; with aStart false
    // it is only initialized.
    FDevice = std::make_unique<TRD6Device>(FLogMode);
    FDevice->Load(FIniFile, FVCP);
    if (!FDevice->InitializeDevice(aGroup))
        return false;
    if (aStart)
        FDevice->Start();
    return true;
}

void TRelayHost::Stop()
{
    if (!FDevice || FStopped)
        return;
    // FStopped makes Stop run once, and only a started device is waited for.
    FStopped = true;
    FDevice->Terminate();
    if (FDevice->Started())
        FDevice->WaitFor();
}

void TRelayHost::Destroy()
{
    Stop();
    FDevice.reset();
}

// ---- TEthernetConverter ---------------------------------------------------------------------

TEthernetConverter::TEthernetConverter(const std::string& aAddress, const std::string& aTechNumber)
    : FAddress(aAddress),
      FModel(std::make_shared<rd6emu::EmulatedConverter>(aTechNumber, 0x1015, "РД-6 r1.004 " + aTechNumber))
{
    FModel->EnableTunnelCommands();
    // The UDP listener and both TCP tunnel listeners share one model at the same address.
    FUdp = std::make_unique<rd6emu::UdpWayIn>(std::vector<rd6emu::UdpEndpoint> {{aAddress, FModel}}, 1337, false);
    FTcp = std::make_unique<rd6emu::TcpWayIn>(std::vector<rd6emu::TcpListenerSpec> {
        {aAddress, rd6emu::TunnelPort(rd6emu::TcpRole::Rs232Tunnel), rd6emu::TcpRole::Rs232Tunnel, FModel},
        {aAddress, rd6emu::TunnelPort(rd6emu::TcpRole::Rs485Tunnel), rd6emu::TcpRole::Rs485Tunnel, FModel}});
}

TEthernetConverter::~TEthernetConverter() = default;

void TEthernetConverter::SetUseCount(int aLine, uint32_t aCount)
{
    const rd6emu::Bytes bytes {static_cast<uint8_t>(aCount), static_cast<uint8_t>(aCount >> 8),
                               static_cast<uint8_t>(aCount >> 16), static_cast<uint8_t>(aCount >> 24)};
    FModel->WriteMemory(2, aLine == 0 ? 0x60 : 0x64, bytes);
}

rd6emu::Bytes TEthernetConverter::Received(int aLine)
{
    rd6emu::Bytes all;
    // Sessions are joined in order, so the result spans reconnects.
    for (const rd6emu::LineSession& session : FModel->Line(aLine).Sessions())
        all.insert(all.end(), session.received.begin(), session.received.end());
    return all;
}

std::vector<uint8_t> SeededTestBytes(uint64_t aSeed, size_t aCount)
{
    // The same seed and count give the same bytes, so tests can rebuild the expected data.
    return rd6emu::SeededBytes(aSeed).Take(aCount);
}

bool TMemoryLocalEnd::ReadInput(std::span<uint8_t> aBuffer, uint32_t& aCount)
{
    // With 17 input bytes and a 10-byte buffer, calls give 10, then 7, then 0, which returns
    // false.
    const size_t count = std::min(aBuffer.size(), Input.size() - Taken);
    std::copy_n(Input.begin() + static_cast<ptrdiff_t>(Taken), count, aBuffer.begin());
    Taken += count;
    aCount = static_cast<uint32_t>(count);
    return count > 0;
}
