// rd6emu: emulated converters on an emulated USB bus, driven over a control socket.
// See EmulatorOptions.h for the command line and ControlCommandInterpreter.h for the control commands.

#include "BusNumberReservation.h"
#include "ChildProcess.h"
#include "ControlCommandInterpreter.h"
#include "ControlServer.h"
#include "EmulatedConverter.h"
#include "EmulatorOptions.h"
#include "EthernetPacket.h"
#include "PreloadEnvironment.h"
#include "SerialWaysIn.h"
#include "TcpWayIn.h"
#include "UdpWayIn.h"
#include "UsbBus.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <pthread.h>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

using namespace rd6emu;

namespace {

// Set before re-running ourselves under the preload: the first LD_PRELOAD (for the child) and a guard
// against a loop when the preload library cannot be loaded.
constexpr const char* OriginalPreloadVariable = "RD6EMU_ORIGINAL_PRELOAD";
// Set in the command's environment by RunCommand, with the control socket's path as its value.
constexpr const char* RestartedVariable = "RD6EMU_RESTARTED";
constexpr const char* ControlVariable = "RD6EMU_CONTROL";

// Hot-plug events reach libusb programs only when the testbed's own process runs under the preload.
void RestartUnderPreload(char** argv)
{
    // Already under the preload: this is the re-executed run, or the caller set the preload up
    // itself.
    if (UmockdevPreloaded())
        return;
    // The marker survives execv, so seeing it here without the preload means the re-run did not
    // load the library; throwing stops an endless exec loop.
    if (std::getenv(RestartedVariable))
        throw std::runtime_error(std::string("the umockdev preload library did not load (") + UmockdevPreloadLibrary +
                                 "; package libumockdev0)");
    // The caller's LD_PRELOAD is kept, empty when unset, so that RunCommand can rebuild the
    // command's preload from it after this process's own value has been replaced.
    const char* preload = std::getenv("LD_PRELOAD");
    const std::string original = preload ? preload : "";
    setenv(OriginalPreloadVariable, original.c_str(), 1);
    setenv(RestartedVariable, "1", 1);
    // The new list is built by ComposePreload from the sanitizer runtime found for this executable
    // and the saved original value.
    setenv("LD_PRELOAD", ComposePreload(AsanRuntimeFor("/proc/self/exe"), original).c_str(), 1);
    const char* asanOptions = std::getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS", WithRelaxedAsanLinkOrder(asanOptions ? asanOptions : "").c_str(), 1);
    // execv returns only on failure, so the throw below runs only then and reports execv's errno.
    execv("/proc/self/exe", argv);
    throw std::runtime_error(std::string("cannot restart under the preload: ") + std::strerror(errno));
}

// A fresh directory that holds the control socket when no control path is given; in Serve it is
// declared before the ControlServer and so outlives it.
class TemporaryDirectory {
public:
    TemporaryDirectory()
    {
        // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array rather
        // than a pointer to a literal.
        char pattern[] = "/tmp/rd6emu-XXXXXX";
        if (!mkdtemp(pattern))
            throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
        path_ = pattern;
    }
    // rmdir removes only an empty directory, so whatever was created inside must be gone by now.
    ~TemporaryDirectory() { rmdir(path_.c_str()); }
    // A copy would run rmdir on the same path a second time.
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

class Announcer {
public:
    // Quiet gives a null stream, and Line then prints nothing; Serve asks for stderr when a
    // command runs, which leaves stdout to that command.
    Announcer(bool quiet, bool toStderr) : stream_(quiet ? nullptr : toStderr ? stderr : stdout) {}
    void Line(const std::string& text) const
    {
        if (stream_) {
            std::fprintf(stream_, "%s\n", text.c_str());
            // Flushing after each line lets a reader on a pipe see every announcement as soon as
            // it is made.
            std::fflush(stream_);
        }
    }

private:
    FILE* stream_;
};

std::string ProductIdText(std::uint16_t productId)
{
    char text[8];
    // "0x%04X" pads to four upper-case digits, e.g. 0x1015; any 16-bit value needs 6 characters
    // plus the NUL, which fits in 8.
    std::snprintf(text, sizeof text, "0x%04X", productId);
    return text;
}

// Each --converter option becomes one EmulatedConverter, plugged into the bus and kept in the map
// by key; the foreign and no-HID devices get a null converter, so their gadgets STALL every
// control request and no control command can reach them.
ConverterMap PlugInDevices(const EmulatorOptions& options, UsbBus& bus, const Announcer& announce)
{
    ConverterMap converters;
    for (const ConverterOption& option : options.converters) {
        auto converter = std::make_shared<EmulatedConverter>(option.key, option.productId, option.idText);
        if (ServesTunnelCommands(options, option.key))
            converter->EnableTunnelCommands();
        // The no-HID device below passes false where converters pass true, which its announcement
        // describes as having no HID interface.
        std::string address = bus.AddDevice(UsbDeviceSetup{option.key, {ConverterVendorId, option.productId, true}, converter});
        converters[option.key] = converter;
        announce.Line("device " + address + " " + option.key + " " + ProductIdText(option.productId) + " " +
                      EscapeText(option.idText));
    }
    if (options.foreign) {
        std::string address = bus.AddDevice(UsbDeviceSetup{ForeignDeviceKey, {ForeignVendorId, 0x6001, true}, nullptr});
        announce.Line("device " + address + " " + ForeignDeviceKey + " vid=" + ProductIdText(ForeignVendorId));
    }
    if (options.noHid) {
        std::string address =
            bus.AddDevice(UsbDeviceSetup{NoHidDeviceKey, {ConverterVendorId, 0x1015, false}, nullptr});
        announce.Line("device " + address + " " + NoHidDeviceKey + " (no HID interface)");
    }
    return converters;
}

// The Ethernet ways in: --udp converters on UDP, --tcp exchange listeners, --tunnel data
// tunnels and --raw-echo listeners.
struct EthernetWaysIn {
    std::unique_ptr<UdpWayIn> udp;
    std::unique_ptr<TcpWayIn> tcp;
};

// UDP converters join the same map as the USB ones, always with product id 0x1015, so that --tcp
// and --tunnel listeners and the serial lines can name them by key; converters.at throws
// std::out_of_range for a key missing from the map, and main turns that into exit code 1.
EthernetWaysIn OpenEthernetWaysIn(const EmulatorOptions& options, ConverterMap& converters, const Announcer& announce)
{
    EthernetWaysIn ways;
    std::vector<UdpEndpoint> endpoints;
    for (const UdpConverterOption& option : options.udpConverters) {
        auto converter = std::make_shared<EmulatedConverter>(option.key, 0x1015, option.idText);
        if (ServesTunnelCommands(options, option.key))
            converter->EnableTunnelCommands();
        converters[option.key] = converter;
        endpoints.push_back({option.address, converter});
        announce.Line("udp " + option.address + ":" + std::to_string(EthernetUdpPort) + " " + option.key + " " +
                      EscapeText(option.idText));
    }
    // One UdpWayIn serves every UDP endpoint on EthernetUdpPort, and it is created only when at
    // least one exists.
    if (!endpoints.empty())
        ways.udp = std::make_unique<UdpWayIn>(endpoints, EthernetUdpPort, options.broadcast);
    std::vector<TcpListenerSpec> listeners;
    for (const TcpWayInOption& option : options.tcpWaysIn) {
        listeners.push_back({option.address, option.port, TcpRole::Exchange, converters.at(option.key)});
        announce.Line("tcp " + option.address + ":" + std::to_string(option.port) + " exchange " + option.key);
    }
    // Each --tunnel gives two listeners on one address, one for RS-232 and one for RS-485, each on
    // the port TunnelPort picks for its role.
    for (const TunnelOption& option : options.tunnels)
        for (TcpRole role : {TcpRole::Rs232Tunnel, TcpRole::Rs485Tunnel}) {
            listeners.push_back({option.address, TunnelPort(role), role, converters.at(option.key)});
            announce.Line("tcp " + option.address + ":" + std::to_string(TunnelPort(role)) + " " + TcpRoleName(role) +
                          " " + option.key);
        }
    for (const RawEchoOption& option : options.rawEchoes) {
        // A raw-echo listener has no converter behind it.
        listeners.push_back({option.address, option.port, TcpRole::RawEcho, nullptr});
        announce.Line("tcp " + option.address + ":" + std::to_string(option.port) + " raw-echo");
    }
    if (!listeners.empty())
        ways.tcp = std::make_unique<TcpWayIn>(listeners);
    return ways;
}

// sigwait takes these signals only because main blocks them before any thread starts; whichever
// signal arrives, the result is 0.
int WaitForStop()
{
    sigset_t stop;
    sigemptyset(&stop);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&stop, signal);
    int signal = 0;
    sigwait(&stop, &signal);
    return 0;
}

// The child's LD_PRELOAD is rebuilt for the child's own executable and the caller's saved value;
// the two restart markers and, without serial lines, the modem socket get std::nullopt in place of
// a value.
int RunCommand(const EmulatorOptions& options, const std::string& controlPath, const std::string& modemSocketPath)
{
    // The command list is not empty here, since Serve calls this only when it is not serve-only.
    const std::string executable = ResolveExecutable(options.command.front());
    const char* original = std::getenv(OriginalPreloadVariable);
    const char* asanOptions = std::getenv("ASAN_OPTIONS");
    // With serial lines, the modem-line shim goes between the sanitizer runtime and umockdev.
    const std::string preload =
        modemSocketPath.empty()
            ? ComposePreload(AsanRuntimeFor(executable), original ? original : "")
            : ComposePreloadWithModemShim(AsanRuntimeFor(executable), RD6EMU_MODEM_SHIM, original ? original : "");
    std::vector<EnvironmentChange> changes{
        {"LD_PRELOAD", preload},
        {ModemSocketVariable, modemSocketPath.empty() ? std::nullopt : std::optional(modemSocketPath)},
        {"ASAN_OPTIONS", WithRelaxedAsanLinkOrder(asanOptions ? asanOptions : "")},
        {ControlVariable, controlPath},
        {OriginalPreloadVariable, std::nullopt},
        {RestartedVariable, std::nullopt},
    };
    return RunChildProcess(executable, options.command, changes);
}

// The objects are built in dependency order (bus number, bus, devices, Ethernet, control path,
// serial lines, interpreter, server) and destroyed in reverse; the result is the command's exit
// status, or 0 after a stop signal.
int Serve(const EmulatorOptions& options)
{
    const Announcer announce(options.quiet, !options.command.empty());
    BusNumberReservation busNumber(options.bus);
    UsbBus bus(busNumber.Number());
    ConverterMap converters = PlugInDevices(options, bus, announce);
    EthernetWaysIn ethernet = OpenEthernetWaysIn(options, converters, announce);

    std::optional<TemporaryDirectory> controlDirectory;
    std::string controlPath = options.controlPath;
    // Without --control the socket is "<tmpdir>/control", and the modem socket sits beside it as
    // "<tmpdir>/control.modem".
    if (controlPath.empty()) {
        controlDirectory.emplace();
        controlPath = controlDirectory->Path() + "/control";
    }
    SerialWaysIn serial(options.serial, converters, controlPath + ".modem",
                        [&announce](const std::string& line) { announce.Line(line); });
    const bool serveOnly = options.command.empty();
    ControlCommandInterpreter interpreter(converters, &bus, serveOnly);
    interpreter.AddCommandFamily("serial", [&serial](const std::vector<std::string>& words, std::string_view) {
        return serial.Execute(words);
    });
    // The server's stop callback raises SIGTERM in this process, and WaitForStop's sigwait takes
    // it.
    ControlServer server(controlPath, interpreter, serveOnly, [] { kill(getpid(), SIGTERM); });
    announce.Line("control " + controlPath);
    if (!serial.Empty())
        announce.Line("modem " + serial.ModemSocketPath());
    server.Start();
    // Serve-only runs block until a stop signal; otherwise the command runs under the preload and
    // its exit status is returned.
    return serveOnly ? WaitForStop() : RunCommand(options, controlPath, serial.ModemSocketPath());
}

}  // namespace

// Exit codes: 2 for bad options (with usage on stderr), 0 for --help, 1 for any error thrown while
// serving.
int main(int argc, char** argv)
{
    EmulatorOptions options;
    try {
        options = ParseEmulatorOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "rd6emu: %s\n%s", e.what(), EmulatorUsage().c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(EmulatorUsage().c_str(), stdout);
        return 0;
    }
    try {
        // On the first run this exec's the program again and does not come back unless that fails.
        RestartUnderPreload(argv);
        // Before any thread exists (umockdev starts one), so that only sigwait sees these signals.
        signal(SIGPIPE, SIG_IGN);
        sigset_t signals = ChildProcessSignals();
        // A mask set before threads exist is inherited by every thread umockdev and the servers
        // start later.
        pthread_sigmask(SIG_BLOCK, &signals, nullptr);
        return Serve(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "rd6emu: %s\n", e.what());
        return 1;
    }
}
