#include "StatusDisplayUnit.h"

#include "IniFilesUnit.h"
#include "PIDFileUnit.h"
#include "PosixUtilityUnit.h"
#include "ServiceLogUnit.h"
#include "ServiceSignalsUnit.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>

namespace {

// Any of these ends the display. SIGHUP too: a reload has no meaning here.
constexpr int CEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};
// With an ending signal waiting, how long the output may take nothing before the display
// gives up on it, and how much goes out per write meanwhile (a pipe with room takes it).
constexpr int CStuckOutputMs = 1000;
constexpr size_t CPendingSignalWriteSize = 512;

enum class TOutputResult { Written, Failed, Stuck };

bool EndingSignalPending()
{
    pollfd recorded{SignalRecorderDescriptor(), POLLIN, 0};
    return ::poll(&recorded, 1, 0) > 0;
}

bool OutputReadyWithin(int aTimeoutMs)
{
    pollfd output{STDOUT_FILENO, POLLOUT, 0};
    int ready = 0;
    do
        ready = ::poll(&output, 1, aTimeoutMs);
    while (ready < 0 && errno == EINTR);
    return ready > 0;
}

// Writes all of aText on standard output. A blocked write is interrupted by the ending
// signals (they do not restart it); from then on each write waits a bounded time for room, so
// an unread pipe or a stopped terminal cannot keep the display from ending.
TOutputResult WriteOutput(std::string_view aText)
{
    size_t done = 0;
    while (done < aText.size()) {
        size_t size = aText.size() - done;
        if (EndingSignalPending()) {
            if (!OutputReadyWithin(CStuckOutputMs))
                return TOutputResult::Stuck;
            size = std::min(size, CPendingSignalWriteSize);
        }
        const ssize_t written = ::write(STDOUT_FILENO, aText.data() + done, size);
        if (written > 0)
            done += static_cast<size_t>(written);
        else if (written < 0 && errno == EINTR)
            continue;
        else
            return TOutputResult::Failed;
    }
    return TOutputResult::Written;
}

void RecordEndingSignals()
{
    InstallSignalRecorder({SIGINT, SIGTERM, SIGHUP});
    for (const int signal : CEndingSignals) {
        struct sigaction action{};
        ::sigaction(signal, nullptr, &action);
        action.sa_flags &= ~SA_RESTART;
        ::sigaction(signal, &action, nullptr);
    }
}

bool EndingSignalRecorded()
{
    for (const int signal : TakeRecordedSignals()) {
        if (std::find(std::begin(CEndingSignals), std::end(CEndingSignals), signal) != std::end(CEndingSignals))
            return true;
    }
    return false;
}

// A block that exists but is closed to this user would show as a port that is not served:
// say so instead.
void CheckBlockReadable(const TRD6Item& aItem)
{
    const TFileDescriptor block(::shm_open(StatusBlockName(aItem.RD6Settings.VCP).c_str(), O_RDWR | O_CLOEXEC, 0));
    if (block.IsOpen())
        return;
    if (errno == EACCES || errno == EPERM)
        RaiseError(FormatText(RSCannotReadPortStatus, {aItem.RD6Settings.VCP, ErrorText(errno)}));
}

std::vector<TRD6Item> LoadItems(const std::string& aRD6DConfigFile)
{
    const TMemIniFile iniFile(aRD6DConfigFile);
    std::vector<std::string> sections;
    iniFile.ReadSections(sections);
    std::vector<TRD6Item> items;
    for (const std::string& section : sections) {
        TRD6Item item;
        item.Load(iniFile, section);
        if (!item.InitializeSharedMemory())
            CheckBlockReadable(item);
        items.push_back(std::move(item));
    }
    return items;
}

// The configuration file's bytes; empty when there is none, nullopt when it cannot be read.
std::optional<std::string> ReadConfigurationText(const std::string& aRD6DConfigFile)
{
    std::ifstream file(aRD6DConfigFile, std::ios::binary);
    if (!file) {
        struct stat status{};
        return ::stat(aRD6DConfigFile.c_str(), &status) != 0 && errno == ENOENT ? std::optional<std::string>("")
                                                                                 : std::nullopt;
    }
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad())
        return std::nullopt;
    return text.str();
}

// The ports as the configuration file lists them now: rebuilt when its bytes changed since
// aLastText. A file that cannot be read, or a rebuild that fails, keeps the list shown.
void FollowConfiguration(const std::string& aRD6DConfigFile, std::string& aLastText, std::vector<TRD6Item>& aItems)
{
    const std::optional<std::string> text = ReadConfigurationText(aRD6DConfigFile);
    if (!text || *text == aLastText)
        return;
    try {
        aItems = LoadItems(aRD6DConfigFile);
        aLastText = *text;
    } catch (const std::exception&) {
        // tried again at the next refresh
    }
}

TStatusRow Row(TRD6Item& aItem)
{
    // A port that is not served may be served by now under a new block (a restarted service,
    // a port that started late): the block is opened again.
    if (!aItem.CheckSharedMemoryAlive() && !(aItem.InitializeSharedMemory() && aItem.CheckSharedMemoryAlive()))
        return FormatStatusRow(aItem, std::nullopt);
    // Copied under the semaphore and formatted after it is posted.
    TRD6StatusSnapshot status;
    if (aItem.CopyStatus(status))
        return FormatStatusRow(aItem, status);
    // The port may have stopped between the two looks.
    if (!aItem.CheckSharedMemoryAlive())
        return FormatStatusRow(aItem, std::nullopt);
    return std::nullopt;
}

[[noreturn]] void EndDisplay(std::vector<TRD6Item>& aItems, int aStatus)
{
    for (TRD6Item& item : aItems)
        item.FinalizeSharedMemory();
    RaiseSilentAbort(aStatus);
}

} // namespace

std::string ConnectionText(const TRD6StatusSnapshot& aStatus)
{
    if (aStatus.CNCHandle == -1)
        return {};
    if (aStatus.VCPOpenByUser)
        return aStatus.DataConnected ? RSStatusOpened : RSStatusDisconnected;
    if (aStatus.InfoConnected)
        return aStatus.RD6Count == 0 ? RSStatusReady : RSStatusBusy;  // a negative count is a busy line too
    return RSStatusUnknown;
}

std::string FormatStatusHeader()
{
    return FormatText(RSStatusColumns, {RSStatusColumnConnection, RSStatusColumnPort, RSStatusColumnLocal,
                                        RSStatusColumnRD6, RSStatusColumnCommunication, RSStatusColumnInterface});
}

std::string FormatStatusRow(const TRD6Item& aItem, const std::optional<TRD6StatusSnapshot>& aServed)
{
    const TRD6Settings& port = aItem.RD6Settings;
    const std::string communication = port.CreateBriefExchangeInterfaceDescription();
    const std::string interface = aItem.CreateRD6InterfaceDescription(aServed);
    if (!aServed)
        return FormatText(RSStatusColumns, {"", "", port.VCP, "", communication, interface});
    const TRD6StatusSnapshot& status = *aServed;
    const std::string serialNumber =
        status.InfoConnected ? PrintableDeviceText(SerialNumberToString(status.RD6Config.FSerialNumber)) : "";
    return FormatText(RSStatusColumns,
                      {ConnectionText(status), status.CNCHandle != -1 ? RSStatusPortOk : RSStatusPortError, port.VCP,
                       serialNumber, communication, interface});
}

std::string FormatStatusScreen(const std::vector<TStatusRow>& aRows)
{
    std::string screen = RSStatusScreenStart + FormatStatusHeader() + "\n";
    for (const TStatusRow& row : aRows)
        screen += RSStatusRowStart + row.value_or("") + "\n";
    return screen;
}

void StatusCommand(const TCommandLine& aCommandLine, const TServicePaths& aPaths)
{
    aCommandLine.CheckArguments(true, RSCommandLineStatusHelp);
    if (GetRD6DPID(aPaths.PIDFile) < 0)
        RaiseError(RSRD6DNotRunning);
    RecordEndingSignals();
    std::string configurationText = ReadConfigurationText(aPaths.RD6DConfigFile).value_or("");
    std::vector<TRD6Item> items = LoadItems(aPaths.RD6DConfigFile);

    while (!EndingSignalRecorded()) {
        FollowConfiguration(aPaths.RD6DConfigFile, configurationText, items);
        std::vector<TStatusRow> rows;
        for (TRD6Item& item : items)
            rows.push_back(Row(item));
        // One write per screen: a terminal never shows half of one.
        switch (WriteOutput(FormatStatusScreen(rows))) {
        case TOutputResult::Written:
            break;
        case TOutputResult::Stuck:
            EndDisplay(items, CExitSuccess);
        case TOutputResult::Failed:
            EndDisplay(items, CExitFailure);
        }
        WaitForRecordedSignal(-1, CStatusRefreshMs);
    }
    // Attributes off first: with no row, nothing after the bold header has reset them.
    WriteOutput(std::string(RSStatusAttributesOff) + RSShuttingDown + "\n");
    EndDisplay(items, CExitSuccess);
}
