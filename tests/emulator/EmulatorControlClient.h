#pragma once
// Test-side client of rd6emu's control socket (no glib, no umockdev). A test run under
// "rd6emu ... -- test" finds the socket in $RD6EMU_CONTROL.
//
//   EmulatorControlClient emulator;                      // connects to $RD6EMU_CONTROL
//   emulator.Send("fault 12345678 busy 2");               // throws EmulatorControlError on "error ..."
//   auto entries = emulator.Journal("12345678");

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace rd6emu {

class EmulatorControlError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One journal line of rd6emu, parsed.
struct EmulatorJournalEntry {
    std::uint64_t sequence = 0;
    std::string device;
    int connection = 0;       // client descriptor that sent the request
    int fetchConnection = 0;  // client descriptor that fetched the answer; 0: not fetched
    std::string kind;         // "read" "write" "command" "bad"
    std::uint8_t code = 0;
    std::uint32_t address = 0;
    std::size_t count = 0;
    std::vector<std::uint8_t> data;
    std::vector<std::uint8_t> request;
    std::size_t asked = 0;
    std::vector<std::uint8_t> answer;
    std::string fault;        // "good", "busy", "refuse:2", ...
    std::uint64_t timeMs = 0; // when the converter journalled it (ms since the epoch)
    std::string source;       // Ethernet sender "ip:port"; "-" on USB
};

// Throws EmulatorControlError for a line that is not a journal entry.
EmulatorJournalEntry ParseEmulatorJournalLine(const std::string& line);

class EmulatorControlClient {
public:
    // $RD6EMU_CONTROL; throws EmulatorControlError when it is not set.
    static std::string SocketPathFromEnvironment();

    EmulatorControlClient() : EmulatorControlClient(SocketPathFromEnvironment()) {}
    explicit EmulatorControlClient(std::string socketPath);  // connects on first use
    ~EmulatorControlClient();
    EmulatorControlClient(const EmulatorControlClient&) = delete;
    EmulatorControlClient& operator=(const EmulatorControlClient&) = delete;

    // Sends one command line and returns every reply line, the final "ok ..." included.
    // Throws EmulatorControlError with the reply text on "error ...", or when the socket fails.
    std::vector<std::string> Send(const std::string& command);
    // The text after "ok " of the final line ("" for a bare "ok").
    std::string Ask(const std::string& command);

    void SetFault(const std::string& key, const std::string& mode, std::optional<unsigned> count = std::nullopt,
                  std::optional<unsigned> argument = std::nullopt);
    // A standing fault ("silent", "refuse:3") from the first read or write ("read", "write")
    // of area ("I") that covers address on.
    void SetFaultFrom(const std::string& key, const std::string& fault, const std::string& kind,
                      const std::string& area, std::uint32_t address);
    void Script(const std::string& key, const std::string& faults);  // "badsum,badsum,busy,good"
    void ClearFaults(const std::string& key);
    void Unplug(const std::string& key);
    std::string Replug(const std::string& key);  // new bus:address
    void SetId(const std::string& key, const std::string& utf8Text);
    void WriteMemory(const std::string& key, const std::string& area, std::uint32_t address,
                     const std::vector<std::uint8_t>& bytes);
    std::vector<std::uint8_t> ReadMemory(const std::string& key, const std::string& area, std::uint32_t address,
                                         std::size_t count);
    // The screen frame read through area 'z' becomes 768000 SeededBytes(seed), read from its start.
    void LoadScreen(const std::string& key, std::uint64_t seed);
    std::vector<EmulatorJournalEntry> Journal(const std::string& key);
    void ClearJournal(const std::string& key);
    // From "status": descriptors the device has open, interfaces they hold claimed.
    int OpenConnections(const std::string& key);
    int HeldClaims(const std::string& key);

private:
    void Connect();
    std::string ReadLine();

    std::string socketPath_;
    int fd_ = -1;
    std::string buffer_;
};

}  // namespace rd6emu
