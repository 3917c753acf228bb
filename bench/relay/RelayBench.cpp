// rd6_bench_relay: the port relay against a plain pty bridge, in one run.
//
//   rd6_bench_relay ethernet RD6EMU     round trips, echo throughput and the time from open()
//                                       to the first byte through a served port (TCP tunnel) and
//                                       through socat bridging a pty to the emulator's raw echo;
//                                       then the CPU of 512 unopened ports on 256 emulated
//                                       Ethernet converters, free and then held
//   rd6emu --usb KEY:PID:ID --raw-echo 127.0.7.1:1400 -- rd6_bench_relay usb KEY
//                                       the same round trips through the USB tunnel, against its
//                                       own floor (25 ms per command, 128 bytes up, 126 down),
//                                       and the time from open() to the first byte against socat
//
// Loopback only: run it inside scripts/in-netns.sh (bench/relay/run-relay-bench.sh does).
#include "EmulatorControlClient.h"
#include "ExchangeContextUnit.h"
#include "IniFilesUnit.h"
#include "ServiceLogUnit.h"
#include "TRD6ItemUnit.h"
#include "TRD6LUnit.h"

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

// The emulator serves converter B0, its tunnel and its raw echo on this address. The idle
// converters get other addresses from ConverterAddress.
constexpr const char* CAddress = "127.0.7.1";
// The port of the emulator's raw TCP echo, where socat connects for the reference figures.
constexpr int CRawEchoPort = 1400;
// The idle set-up: 256 converters, both lines of each served (512 ports).
constexpr int CConverters = 256;

// The address of idle converter aIndex (1 to CConverters), away from CAddress.
std::string ConverterAddress(int aIndex)
{
    return "127.0." + std::to_string(8 + aIndex / 200) + "." + std::to_string(aIndex % 200 + 1);
}

// Opens of a port for the time from open() to the first byte: each a session of its own.
constexpr int COpens = 20;

// The median and 99th percentile of the 1-byte and 64-byte echoes, in ms, and the rate of one
// large echo in bytes per second.
struct TFigures {
    double Median1 = 0;  // ms
    double P99_1 = 0;
    double Median64 = 0;
    double P99_64 = 0;
    double Throughput = 0;  // bytes per second
};

// The median and 90th percentile of the open-to-first-byte times, in ms.
struct TOpenFigures {
    double Median = 0;  // ms
    double P90 = 0;
};

// True only when every listed interface is lo. It is also false when if_nameindex() fails.
bool OnlyLoopback()
{
    struct if_nameindex* names = if_nameindex();
    bool only = names != nullptr;
    for (struct if_nameindex* name = names; name && name->if_index != 0; ++name)
        if (std::strcmp(name->if_name, "lo") != 0)
            only = false;
    if (names)
        if_freenameindex(names);
    return only;
}

// Checks aCondition before the deadline, so a condition that already holds returns true even with
// a timeout of zero. It retries every 10 ms.
bool WaitUntil(const std::function<bool()>& aCondition, int aTimeoutMs)
{
    const auto deadline = TClock::now() + std::chrono::milliseconds(aTimeoutMs);
    while (!aCondition()) {
        if (TClock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Runs aArguments without the umockdev preload the USB run has: the references are plain
// programs, and rd6emu needs none for Ethernet.
pid_t Spawn(const std::vector<std::string>& aArguments)
{
    // argv points into this local copy, which stays alive through fork() and execvpe().
    std::vector<std::string> arguments = aArguments;
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> environment;
    // Drops every entry that starts with LD_PRELOAD= (11 characters) and keeps the rest of the
    // environment.
    for (char** variable = environ; *variable; ++variable)
        if (std::strncmp(*variable, "LD_PRELOAD=", 11) != 0)
            environment.push_back(*variable);
    environment.push_back(nullptr);
    // The child uses _exit(127) when exec fails, so it runs none of the parent's exit handlers or
    // stream flushes. The parent gets the child's pid, or -1 when fork fails.
    const pid_t pid = fork();
    if (pid == 0) {
        execvpe(argv[0], argv.data(), environment.data());
        _exit(127);
    }
    return pid;
}

// Sends SIGTERM and then checks up to 100 times, 20 ms apart (about 2 s). A child still running
// after that gets SIGKILL and a blocking wait. A pid of 0 or less, such as StartSocat's -1, is
// ignored.
void Stop(pid_t aPid)
{
    if (aPid <= 0)
        return;
    kill(aPid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(aPid, nullptr, WNOHANG) == aPid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(aPid, SIGKILL);
    waitpid(aPid, nullptr, 0);
}

// Opens the port non-blocking and without making it the controlling terminal, then sets raw mode
// so bytes pass through unchanged and are not echoed by the tty layer. Returns -1 when open fails.
int OpenRaw(const std::string& aPath)
{
    const int handle = open(aPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (handle < 0)
        return -1;
    termios settings {};
    tcgetattr(handle, &settings);
    cfmakeraw(&settings);
    tcsetattr(handle, TCSANOW, &settings);
    return handle;
}

// Writes aData and reads as many bytes back; false when they do not come within aTimeoutMs.
bool Echo(int aHandle, const std::vector<uint8_t>& aData, std::vector<uint8_t>& aBack, int aTimeoutMs)
{
    // The previous contents of aBack are dropped. The loop ends once as many bytes have come back
    // as were sent, and only then compares their contents.
    aBack.clear();
    size_t sent = 0;
    const auto deadline = TClock::now() + std::chrono::milliseconds(aTimeoutMs);
    std::vector<uint8_t> buffer(65536);
    while (aBack.size() < aData.size()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
        if (left <= 0)
            return false;
        // POLLOUT is asked for only while bytes remain to be sent; reading is watched on every
        // pass.
        pollfd entry {aHandle, static_cast<short>(POLLIN | (sent < aData.size() ? POLLOUT : 0)), 0};
        // A wait of at most 100 ms means the deadline is checked at least that often.
        poll(&entry, 1, static_cast<int>(std::min<long long>(left, 100)));
        if (sent < aData.size() && (entry.revents & POLLOUT)) {
            // At most 4096 bytes per write, so reading keeps pace with writing on a large echo.
            const ssize_t written = write(aHandle, aData.data() + sent, std::min<size_t>(aData.size() - sent, 4096));
            if (written > 0)
                sent += static_cast<size_t>(written);
        }
        if (entry.revents & POLLIN) {
            const ssize_t count = read(aHandle, buffer.data(), buffer.size());
            if (count > 0)
                aBack.insert(aBack.end(), buffer.begin(), buffer.begin() + count);
        }
    }
    return aBack == aData;
}

// The index is the share times the count, rounded down and clamped to the last element. With 300
// values, 0.5 gives index 150; with 20 values, 0.9 gives index 18.
double Percentile(std::vector<double> aValues, double aShare)
{
    std::sort(aValues.begin(), aValues.end());
    const size_t index = std::min(aValues.size() - 1, static_cast<size_t>(aShare * static_cast<double>(aValues.size())));
    return aValues[index];
}

// Round trips of 1 and 64 bytes, then echo throughput, through the port at aPath.
std::optional<TFigures> Measure(const std::string& aPath, int aRounds, size_t aThroughputBytes, int aTimeoutMs)
{
    // One open serves every round and the throughput echo. The fixed seed 7 repeats the same data
    // on every run. Any failed echo closes the handle and gives no figures.
    const int handle = OpenRaw(aPath);
    if (handle < 0) {
        std::printf("cannot open %s: %s\n", aPath.c_str(), std::strerror(errno));
        return std::nullopt;
    }
    std::mt19937 random(7);
    std::vector<uint8_t> back;
    TFigures figures;
    for (const size_t size : {size_t {1}, size_t {64}}) {
        std::vector<double> times;
        // Rounds -3 to -1 are warm-ups and are not recorded, so aRounds samples remain.
        for (int round = -3; round < aRounds; ++round) {  // three warm-up rounds
            std::vector<uint8_t> data(size);
            for (uint8_t& byte : data)
                byte = static_cast<uint8_t>(random());
            const auto start = TClock::now();
            if (!Echo(handle, data, back, aTimeoutMs)) {
                std::printf("echo of %zu bytes through %s failed\n", size, aPath.c_str());
                close(handle);
                return std::nullopt;
            }
            if (round >= 0)
                times.push_back(std::chrono::duration<double, std::milli>(TClock::now() - start).count());
        }
        (size == 1 ? figures.Median1 : figures.Median64) = Percentile(times, 0.5);
        (size == 1 ? figures.P99_1 : figures.P99_64) = Percentile(times, 0.99);
    }
    std::vector<uint8_t> data(aThroughputBytes);
    for (uint8_t& byte : data)
        byte = static_cast<uint8_t>(random());
    const auto start = TClock::now();
    // Twenty times the per-echo timeout: in the Ethernet run that is 100 s for 8 MiB.
    const bool ok = Echo(handle, data, back, aTimeoutMs * 20);
    const double seconds = std::chrono::duration<double>(TClock::now() - start).count();
    close(handle);
    if (!ok) {
        std::printf("echo of %zu bytes through %s failed\n", data.size(), aPath.c_str());
        return std::nullopt;
    }
    // Bytes sent over the time until the last of them came back.
    figures.Throughput = static_cast<double>(data.size()) / seconds;
    return figures;
}

// The time from open() to the first byte on the line, aOpens times: the byte is written right
// after open() and timed until its echo is read back, so the line's way back is in the figure.
// aSessionOver says when the previous open's session has ended, so each open starts afresh.
std::optional<TOpenFigures> MeasureOpens(const std::string& aPath, int aOpens, int aTimeoutMs,
                                         const std::function<bool()>& aSessionOver)
{
    // Waits for aSessionOver before each open. Each open is timed from just before open() until
    // its one byte has come back, and its handle is closed right after.
    std::vector<double> times;
    std::vector<uint8_t> back;
    for (int open = 0; open < aOpens; ++open) {
        if (!WaitUntil(aSessionOver, aTimeoutMs)) {
            std::printf("the session before open %d of %s did not end\n", open + 1, aPath.c_str());
            return std::nullopt;
        }
        // A different letter for each open, cycling after 26. Echo compares contents, so a byte
        // left over from the previous session would not match.
        const std::vector<uint8_t> byte {static_cast<uint8_t>('A' + open % 26)};
        const auto start = TClock::now();
        const int handle = ::open(aPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (handle < 0) {
            std::printf("cannot open %s: %s\n", aPath.c_str(), std::strerror(errno));
            return std::nullopt;
        }
        const bool echoed = Echo(handle, byte, back, aTimeoutMs);
        const double ms = std::chrono::duration<double, std::milli>(TClock::now() - start).count();
        close(handle);
        if (!echoed) {
            std::printf("the first byte after open %d of %s did not come back\n", open + 1, aPath.c_str());
            return std::nullopt;
        }
        times.push_back(ms);
    }
    return TOpenFigures {Percentile(times, 0.5), Percentile(times, 0.9)};
}

// socat bridging a pty at aLink to the emulator's raw echo; -1 when its pty did not come.
pid_t StartSocat(const std::string& aLink)
{
    // The pty is raw and has echo=0, so only the emulator's raw echo sends bytes back.
    const pid_t socat = Spawn({"socat", "PTY,link=" + aLink + ",raw,echo=0",
                               std::string("TCP:") + CAddress + ":" + std::to_string(CRawEchoPort)});
    // The link exists once socat has made its pty. StartSocat waits up to 5 s for it.
    if (WaitUntil([&] { return std::filesystem::exists(aLink); }, 5000))
        return socat;
    std::printf("socat did not make its pty (is socat installed?)\n");
    Stop(socat);
    return -1;
}

// Builds an in-memory ini section named after the port path, holding Interface, TechNumber for usb
// or IPAddress otherwise, and the line number. Returns null when InitializeDevice fails; otherwise
// the device is started and handed to the caller.
std::unique_ptr<TRD6Device> ServePort(const std::string& aVCP, const std::string& aInterface,
                                      const std::string& aAddressOrTechNumber, int aLine)
{
    TMemIniFile ini;
    ini.WriteString(aVCP, "Interface", aInterface);
    ini.WriteString(aVCP, aInterface == "usb" ? "TechNumber" : "IPAddress", aAddressOrTechNumber);
    ini.WriteString(aVCP, "RD6Interface", std::to_string(aLine));
    auto device = std::make_unique<TRD6Device>(TRD6Device::TLogMode::lmStdOut);
    device->Load(ini, aVCP);
    if (!device->InitializeDevice())
        return nullptr;
    device->Start();
    return device;
}

// Reads the port's status through the shared memory named by its VCP path. Gives nothing when that
// memory cannot be set up, is not alive, or cannot be copied.
std::optional<TRD6StatusSnapshot> Status(const std::string& aVCP)
{
    TRD6Item item;
    item.RD6Settings.VCP = aVCP;
    TRD6StatusSnapshot snapshot;
    if (!item.InitializeSharedMemory() || !item.CheckSharedMemoryAlive() || !item.CopyStatus(snapshot))
        return std::nullopt;
    return snapshot;
}

bool Free(const TRD6StatusSnapshot& aStatus)
{
    // A port is free when InfoConnected is 1 and VCPHandle is -1.
    return aStatus.InfoConnected == 1 && aStatus.VCPHandle == -1;
}

bool Free(const std::string& aVCP)
{
    const auto status = Status(aVCP);
    return status && Free(*status);
}

// Free, and the last program's session is over: no program on the port, its tunnel closed.
bool FreeAfterSession(const std::string& aVCP)
{
    const auto status = Status(aVCP);
    // FreeAfterSession adds to Free that no program has the port open and the data tunnel is
    // closed.
    return status && Free(*status) && status->VCPOpenByUser == 0 && status->DataConnected == 0;
}

bool Held(const std::string& aVCP)
{
    const auto status = Status(aVCP);
    // The idle run writes to every converter's memory and then waits until each port reports a
    // VCPHandle of 0 or more.
    return status && status->VCPHandle >= 0;
}

// This process's user and system CPU time added, in seconds.
double ProcessCpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Share of one core this process used over aSeconds.
double CpuShare(int aSeconds)
{
    const double before = ProcessCpuSeconds();
    const auto start = TClock::now();
    std::this_thread::sleep_for(std::chrono::seconds(aSeconds));
    // CPU seconds over wall seconds for every thread of the process: 0.5 s of CPU in 10 s gives
    // 0.05, printed as 5 %.
    return (ProcessCpuSeconds() - before) / std::chrono::duration<double>(TClock::now() - start).count();
}

void PrintLine(const char* aWhat, double aRelay, double aReference, const char* aUnit, const char* aGoal)
{
    std::printf("  %-26s %10.3f %-5s %10.3f %-5s %7.2fx   %s\n", aWhat, aRelay, aUnit, aReference, aUnit,
                aRelay / aReference, aGoal);
}

void PrintOpenLines(const TOpenFigures& aRelay, const TOpenFigures& aReference)
{
    PrintLine("open to first byte, median", aRelay.Median, aReference.Median, "ms", "");
    PrintLine("open to first byte, p90", aRelay.P90, aReference.P90, "ms", "");
    std::printf("  (open to first byte: %d opens, each a new session; one byte written right after open(),\n"
                "   timed until its echo is read back)\n",
                COpens);
}

int RunEthernet(const std::string& aEmulator)
{
    // mkdtemp replaces the XXXXXX in place, so pattern then holds the new directory's name. Mode
    // 0755 lets other users read and enter it.
    char pattern[] = "/tmp/rd6bench-XXXXXX";
    if (!mkdtemp(pattern))
        return 1;
    const std::string directory = pattern;
    chmod(pattern, 0755);
    const std::string control = directory + "/control";

    // B0 gets UDP, the tunnel and the raw echo on CAddress. Each idle converter C1 to C256 gets
    // only UDP on its own address.
    std::vector<std::string> emulator {aEmulator, "-q", "--no-broadcast", "--control", control,
                                       "--udp", std::string("B0:") + CAddress + ":РД-6 r1.004 bench",
                                       "--tunnel", std::string("B0:") + CAddress,
                                       "--raw-echo", std::string(CAddress) + ":" + std::to_string(CRawEchoPort)};
    for (int i = 1; i <= CConverters; ++i) {
        const std::string address = ConverterAddress(i);
        // Adds one --udp argument per idle converter, on the address ConverterAddress gives it.
        emulator.insert(emulator.end(), {"--udp", "C" + std::to_string(i) + ":" + address + ":РД-6 r1.004 C" + std::to_string(i)});
    }
    const pid_t emulatorPid = Spawn(emulator);
    rd6emu::EmulatorControlClient client(control);
    // The emulator counts as up once its control socket answers "help". Ask throws until then, and
    // it is retried for up to 10 s.
    if (!WaitUntil([&] {
            try {
                client.Ask("help");
                return true;
            } catch (const std::exception&) {
                return false;
            }
        },
                   10000)) {
        std::printf("rd6emu did not come up\n");
        Stop(emulatorPid);
        return 1;
    }

    int status = 0;
    {
        // The served ports and the context end with this block, before the emulator is stopped.
        TExchangeContext context;
        const std::string port = directory + "/ttyB";
        auto device = ServePort(port, "udp", CAddress, 0);
        const std::string socatLink = directory + "/socat";
        const pid_t socat = StartSocat(socatLink);
        std::optional<TFigures> relay;
        std::optional<TFigures> reference;
        std::optional<TOpenFigures> relayOpens;
        std::optional<TOpenFigures> referenceOpens;
        // Relay figures are taken only after the served port reports free, within 20 s.
        if (device && WaitUntil([&] { return Free(port); }, 20000)) {
            // 300 rounds per size, 8 << 20 = 8388608 bytes for throughput, and 5 s per echo.
            relay = Measure(port, 300, 8 << 20, 5000);
            relayOpens = MeasureOpens(port, COpens, 5000, [&] { return FreeAfterSession(port); });
        }
        if (socat > 0) {
            reference = Measure(socatLink, 300, 8 << 20, 5000);
            // socat's pty has no session to wait for, so the condition holds at once.
            referenceOpens = MeasureOpens(socatLink, COpens, 5000, [] { return true; });
        }
        Stop(socat);
        // Ends the measured port before the idle set-up starts its 512 ports.
        device.reset();

        std::printf("Port relay over the TCP tunnel against socat (pty <-> raw TCP echo), loopback:\n");
        std::printf("  %-26s %16s %16s %8s   %s\n", "", "relay", "socat", "ratio", "goal");
        if (relay && reference) {
            PrintLine("round trip 1 B, median", relay->Median1, reference->Median1, "ms", "<= 2x");
            PrintLine("round trip 1 B, p99", relay->P99_1, reference->P99_1, "ms", "<= 2x");
            PrintLine("round trip 64 B, median", relay->Median64, reference->Median64, "ms", "<= 2x");
            PrintLine("round trip 64 B, p99", relay->P99_64, reference->P99_64, "ms", "<= 2x");
            PrintLine("echo throughput", relay->Throughput / 1e6, reference->Throughput / 1e6, "MB/s", ">= 0.9x");
        } else {
            std::printf("  (no figures)\n");
            status = 1;
        }
        if (relayOpens && referenceOpens) {
            PrintOpenLines(*relayOpens, *referenceOpens);
        } else {
            std::printf("  (no figures)\n");
            status = 1;
        }

        // 512 ports on 256 converters, nobody opens them.
        std::vector<std::string> ports;
        std::vector<std::unique_ptr<TRD6Device>> devices;
        // Two lines per converter, with paths ttyC<i>_<line>. Ports that fail to start are left
        // out, so ports.size(), which is printed, can be under 512.
        for (int i = 1; i <= CConverters; ++i)
            for (int line = 0; line < 2; ++line) {
                const std::string path = directory + "/ttyC" + std::to_string(i) + "_" + std::to_string(line);
                auto served = ServePort(path, "udp", ConverterAddress(i), line);
                if (served) {
                    devices.push_back(std::move(served));
                    ports.push_back(path);
                }
            }
        // Waits up to 30 s. A port not free is noted in the printout but does not change the exit
        // status.
        const bool allFree =
            WaitUntil([&] { return std::all_of(ports.begin(), ports.end(), [](const std::string& aPort) { return Free(aPort); }); },
                      30000);
        // CPU over 10 s while every port sits free and unopened.
        const double free = CpuShare(10);
        for (int i = 1; i <= CConverters; ++i) {
            client.Ask("mem write C" + std::to_string(i) + " I 0x60 01000000");
            client.Ask("mem write C" + std::to_string(i) + " I 0x64 01000000");
        }
        const bool allHeld =
            WaitUntil([&] { return std::all_of(ports.begin(), ports.end(), [](const std::string& aPort) { return Held(aPort); }); },
                      30000);
        const double held = CpuShare(10);
        std::printf("CPU of %zu unopened ports on %d converters (share of one core, goal <= 10%%):\n", ports.size(),
                    CConverters);
        std::printf("  free %6.3f %%%s\n  held %6.3f %%%s\n", free * 100, allFree ? "" : "  (not all ports free)",
                    held * 100, allHeld ? "" : "  (not all ports held)");
        // Ends all idle ports before the emulator they talk to is stopped.
        devices.clear();
    }
    Stop(emulatorPid);
    std::filesystem::remove_all(directory);
    return status;
}

int RunUsb(const std::string& aTechNumber)
{
    char pattern[] = "/tmp/rd6bench-XXXXXX";
    if (!mkdtemp(pattern))
        return 1;
    const std::string directory = pattern;
    chmod(pattern, 0755);
    int status = 0;
    {
        TExchangeContext context;
        const std::string port = directory + "/ttyU";
        auto device = ServePort(port, "usb", aTechNumber, 1);
        std::optional<TFigures> relay;
        std::optional<TOpenFigures> relayOpens;
        if (device && WaitUntil([&] { return Free(port); }, 30000)) {
            // The USB figures use far fewer rounds and bytes and a longer timeout than the
            // Ethernet ones.
            relay = Measure(port, 30, 16 << 10, 20000);
            relayOpens = MeasureOpens(port, COpens, 20000, [&] { return FreeAfterSession(port); });
        }
        const std::string socatLink = directory + "/socat";
        const pid_t socat = StartSocat(socatLink);
        std::optional<TOpenFigures> referenceOpens;
        if (socat > 0)
            referenceOpens = MeasureOpens(socatLink, COpens, 5000, [] { return true; });
        Stop(socat);
        // The floor: a round trip is a data command and a fetch; an echoed 128-byte piece
        // needs one data command and about one fetch of at most 126 bytes.
        constexpr double cCommandMs = 25;
        // A data command plus a fetch: 2 × 25 = 50 ms.
        const double floorRoundTrip = 2 * cCommandMs;
        // 128 bytes per 50 ms gives 2560 bytes per second, printed as 2.56 kB/s.
        const double floorThroughput = 128.0 / (2 * cCommandMs / 1000);
        std::printf("Port relay over the USB tunnel against its floor (%g ms per command, 128 B up, 126 B down):\n",
                    cCommandMs);
        std::printf("  %-26s %16s %16s %8s\n", "", "relay", "floor", "ratio");
        if (relay) {
            PrintLine("round trip 1 B, median", relay->Median1, floorRoundTrip, "ms", "");
            PrintLine("round trip 1 B, p99", relay->P99_1, floorRoundTrip, "ms", "");
            PrintLine("round trip 64 B, median", relay->Median64, floorRoundTrip, "ms", "");
            PrintLine("round trip 64 B, p99", relay->P99_64, floorRoundTrip, "ms", "");
            PrintLine("echo throughput", relay->Throughput / 1e3, floorThroughput / 1e3, "kB/s", "");
        } else {
            std::printf("  (no figures)\n");
            status = 1;
        }
        std::printf("Port relay over the USB tunnel against socat (pty <-> raw TCP echo), loopback:\n");
        std::printf("  %-26s %16s %16s %8s\n", "", "relay", "socat", "ratio");
        if (relayOpens && referenceOpens) {
            PrintOpenLines(*relayOpens, *referenceOpens);
        } else {
            std::printf("  (no figures)\n");
            status = 1;
        }
    }
    std::filesystem::remove_all(directory);
    return status;
}

}  // namespace

// Needs exactly a mode and one argument. SIGPIPE is ignored, so a write to a closed socket or pty
// returns an error instead of ending the process.
int main(int aCount, char** aArguments)
{
    if (aCount != 3 || (std::strcmp(aArguments[1], "ethernet") != 0 && std::strcmp(aArguments[1], "usb") != 0)) {
        std::fprintf(stderr, "usage: rd6_bench_relay ethernet RD6EMU | rd6_bench_relay usb TECHNUMBER (under rd6emu)\n");
        return 2;
    }
    if (!OnlyLoopback()) {
        std::fprintf(stderr, "rd6_bench_relay: lo must be the only interface (run it inside scripts/in-netns.sh)\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    RunMode = CRunModeApplication;
    return std::strcmp(aArguments[1], "ethernet") == 0 ? RunEthernet(aArguments[2]) : RunUsb(aArguments[2]);
}
