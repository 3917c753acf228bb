#pragma once
// Support for the relay tests: a host that drives one TRD6Device in the order the service's
// port set uses (create, Load, InitializeDevice, Start, Terminate, WaitFor, destroy), a port
// directory per test, the service log read from standard output, the port's status block as readers see
// it, local programs as child processes (rd6relay_user), and an emulated Ethernet converter
// served in this process on an address of the test's own.
#include "../support/StandardOutputCapture.h"
#include "ConverterLine.h"
#include "EmulatedConverter.h"
#include "ExchangeContextUnit.h"
#include "IniFilesUnit.h"
#include "RelayTunnelUnit.h"
#include "TRD6LUnit.h"
#include "TRD6StatusUnit.h"
#include "TcpWayIn.h"
#include "UdpWayIn.h"

#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The group the tests give their ports, and the unprivileged user of their local programs.
constexpr gid_t CTestAccessGroup = 4242;
constexpr uid_t CTestUser = 65534;
constexpr gid_t COtherGroup = 4343;

// 127.a.b.c from the running test's full name: distinct tests, distinct addresses.
std::string RelayTestAddress();

// Polls aCondition every few ms until it holds or aTimeoutMs pass.
bool WaitUntil(const std::function<bool()>& aCondition, int aTimeoutMs);

// A root-owned 0755 directory of its own under /tmp for the test's ports, removed at the end.
class TPortDirectory {
public:
    TPortDirectory();
    ~TPortDirectory();
    TPortDirectory(const TPortDirectory&) = delete;
    TPortDirectory& operator=(const TPortDirectory&) = delete;

    const std::string& Path() const { return FPath; }
    std::string Port(const std::string& aName = "ttyS1") const { return FPath + "/" + aName; }

private:
    std::string FPath;
};

// The service log of this process, read from its standard output for the test's life.
// The service log, read from standard output for the capture's life. Standard output is where
// gtest reports too: while the capture lives, each failure is written to standard error as it
// happens, and a test that failed leaves the captured log there as well.
class TLogCapture {
public:
    TLogCapture();
    ~TLogCapture();
    TLogCapture(const TLogCapture&) = delete;
    TLogCapture& operator=(const TLogCapture&) = delete;

    std::vector<std::string> Lines() const;
    // Lines that contain aText.
    size_t Count(const std::string& aText) const;
    // Where the log is now: the lines written from here on are the ones since this mark.
    size_t Mark() const;
    // Lines written since aMark that contain aText, in order.
    std::vector<std::string> LinesSince(size_t aMark, const std::string& aText) const;
    bool WaitFor(const std::string& aText, int aTimeoutMs) const;

private:
    mutable TStandardOutputCapture FOutput;
    testing::TestEventListener* FFailures = nullptr;  // in gtest's listeners while this lives
};

// The port's status block as RD6L and "rd6d -s" read it: nullopt when the port is not served
// or the copy could not be taken.
std::optional<TRD6StatusSnapshot> ReadServedStatus(const std::string& aVCP);
// Waits until the port is served, its converter was read and the service does not hold it.
bool WaitUntilPortFree(const std::string& aVCP, int aTimeoutMs);
// True when a status block of that port exists under its name at all.
bool StatusBlockExists(const std::string& aVCP);

// A local program: rd6relay_user with aArguments, optionally as CTestUser in aGroup.
class TUserProgram {
public:
    explicit TUserProgram(const std::vector<std::string>& aArguments, std::optional<gid_t> aUnprivilegedGroup = std::nullopt);
    // Any program, not one of this project's: aCommand[0] is its path; it runs without LD_PRELOAD.
    struct TCommand {
        std::vector<std::string> Argv;
    };
    explicit TUserProgram(const TCommand& aCommand);
    ~TUserProgram();  // kills it if it still runs
    TUserProgram(const TUserProgram&) = delete;
    TUserProgram& operator=(const TUserProgram&) = delete;

    // The next line of its output; empty when none came in time or it ended.
    std::string ReadLine(int aTimeoutMs);
    // Its exit status (128 + signal when killed); -1 when it did not end in time (then it is killed).
    int Wait(int aTimeoutMs);
    // Its exit status once it ended (128 + signal when killed), without waiting.
    std::optional<int> Ended();
    // Kills it with SIGKILL and waits for its end.
    void Kill();
    // Everything it printed, once it ended.
    const std::string& Output() const { return FOutput; }

private:
    void Spawn(std::vector<std::string> aArguments, bool aKeepPreload = true);

    pid_t FPid = -1;
    int FOutputPipe = -1;
    std::string FBuffer;
    std::string FOutput;
    std::optional<int> FStatus;
};

// Runs rd6relay_user to its end and returns its exit status; its output goes to aOutput.
int RunUserProgram(const std::vector<std::string>& aArguments, std::string& aOutput, int aTimeoutMs,
                   std::optional<gid_t> aUnprivilegedGroup = std::nullopt);
// errno of an unprivileged open of aPath (0 when it opened).
int UnprivilegedOpenErrno(const std::string& aPath, gid_t aGroup = CTestAccessGroup);

// One port's section, as the configuration file would hold it.
struct TPortSection {
    std::string Interface = "udp";  // "usb", "udp", "none", ...
    std::string TechNumber = "12345678";
    std::string IPAddress = "127.0.0.1";
    int RD6Interface = 0;
};

// Drives one TRD6Device as the service's port set does.
class TRelayHost {
public:
    TRelayHost(const std::string& aVCP, const TPortSection& aSection,
               TRD6Device::TLogMode aLogMode = TRD6Device::TLogMode::lmStdOut);
    ~TRelayHost();  // Stop and Destroy

    // Create, Load, InitializeDevice; Start only when it succeeded (and aStart).
    bool SetUp(gid_t aGroup = CTestAccessGroup, bool aStart = true);
    // Terminate, then WaitFor when started.
    void Stop();
    // The destructor of the port.
    void Destroy();

    TRD6Device& Device() { return *FDevice; }
    bool Exists() const { return FDevice != nullptr; }
    const std::string& VCP() const { return FVCP; }

private:
    std::string FVCP;
    TMemIniFile FIniFile;
    TRD6Device::TLogMode FLogMode;
    std::unique_ptr<TRD6Device> FDevice;
    bool FStopped = false;
};

// An emulated converter on Ethernet, served in this process: UDP on aAddress:1337 and the data
// tunnels on aAddress:1338 and :1339.
class TEthernetConverter {
public:
    explicit TEthernetConverter(const std::string& aAddress, const std::string& aTechNumber = "12345678");
    ~TEthernetConverter();

    rd6emu::EmulatedConverter& Model() { return *FModel; }
    rd6emu::ConverterLine& Line(int aLine) { return FModel->Line(aLine); }
    // The line's use count in the configuration image (0x60 RS-232, 0x64 RS-485).
    void SetUseCount(int aLine, uint32_t aCount);
    // Returns once the TCP way in has taken up settings just made.
    void Sync() { FTcp->Sync(); }
    const std::string& Address() const { return FAddress; }
    // Bytes the host sent on the line over all sessions.
    rd6emu::Bytes Received(int aLine);

private:
    std::string FAddress;
    std::shared_ptr<rd6emu::EmulatedConverter> FModel;
    std::unique_ptr<rd6emu::UdpWayIn> FUdp;
    std::unique_ptr<rd6emu::TcpWayIn> FTcp;
};

// The local side of a tunnel under test: bytes a program "wrote" go up, what the tunnel
// delivers is kept.
class TMemoryLocalEnd : public IRelayLocalEnd {
public:
    explicit TMemoryLocalEnd(std::vector<uint8_t> aInput = {}) : Input(std::move(aInput)) {}
    bool ReadInput(std::span<uint8_t> aBuffer, uint32_t& aCount) override;
    bool HasInput() const override { return Taken < Input.size(); }
    void Deliver(std::span<const uint8_t> aBytes) override { Output.insert(Output.end(), aBytes.begin(), aBytes.end()); }
    bool OutputWaits() override { return false; }

    std::vector<uint8_t> Input;
    size_t Taken = 0;
    std::vector<uint8_t> Output;
};

// Bytes the same as rd6relay_user makes them.
std::vector<uint8_t> SeededTestBytes(uint64_t aSeed, size_t aCount);

// One port served by a relay host over a TCP tunnel to an emulated Ethernet converter.
class RelayEthernetTest : public testing::Test {
protected:
    static constexpr int CSettleMs = 20000;

    // Serves the port on line aLine and waits for the first information read (port free).
    void Serve(int aLine)
    {
        Host = std::make_unique<TRelayHost>(Port, TPortSection {"udp", "12345678", Converter.Address(), aLine});
        ASSERT_TRUE(Host->SetUp());
        ASSERT_TRUE(WaitUntilPortFree(Port, CSettleMs));
    }

    TExchangeContext Context;
    TLogCapture Log;
    TPortDirectory Directory;
    TEthernetConverter Converter {RelayTestAddress()};
    std::string Port = Directory.Port();
    std::unique_ptr<TRelayHost> Host;
};
