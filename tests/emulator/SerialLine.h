#pragma once
// A serial line with devices on it, reached through a pseudo-terminal: the transport under test
// opens SlavePath() as its port, the line reads request frames on the master and the device
// addressed answers (devices share the line by address). A channel switch (SerialBox) may sit in
// front of more devices, reached at address 0xFFFF. The line keeps its own slave descriptor open,
// or the master would hang up whenever the transport closes the port.
//
// The modem lines (DTR, RTS) are set through Modem(), which the LD_PRELOAD shim reaches over a
// Unix socket (ModemLineServer), since a pseudo-terminal has none.
//
// The journal keeps every frame received (and what was answered), every modem request and every
// channel selection, in order. Thread-safe.

#include "EmulatedConverter.h"
#include "SerialBox.h"
#include "SerialFaults.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace rd6emu {

struct SerialDeviceSetup {
    std::string key;     // control name
    std::uint16_t address = 0;  // on the line; unused behind a box
    std::shared_ptr<EmulatedConverter> converter;  // memory and identification text
};

struct SerialBoxSetup {
    SerialBoxKind kind = SerialBoxKind::Rs485;
    std::shared_ptr<EmulatedConverter> tunnel;        // usb box
    std::map<unsigned, SerialDeviceSetup> channels;   // channel 1..16
};

enum class SerialJournalKind { Frame, Modem, Select };

struct SerialJournalEntry {
    std::uint64_t sequence = 0;
    SerialJournalKind kind = SerialJournalKind::Frame;
    std::string device = "-";  // Frame: who answered ("-" nobody); Select: the channel's device
    unsigned channel = 0;      // Select; Frame: the channel a $FFFF frame went to
    std::string request;       // Frame: the received text without its CR
    Bytes answer;              // Frame: the bytes written back
    std::string fault = "good";
    std::string signal;        // Modem: "dtr" or "rts"
    int level = 0;             // Modem: the line's level after the request
};

// "seq=1 kind=frame dev=dev1 channel=0 req=<hex> ans=<hex> fault=good",
// "seq=2 kind=modem signal=rts level=1", "seq=3 kind=select channel=5 dev=dev5".
std::string SerialJournalLine(const SerialJournalEntry& entry);

enum class ModemRequest { Set, Clear, Get };
constexpr int ModemDtr = 0x002;  // TIOCM_DTR
constexpr int ModemRts = 0x004;  // TIOCM_RTS

class SerialLine {
public:
    // Opens the pseudo-terminal and starts serving. Throws std::runtime_error / invalid_argument.
    SerialLine(std::string name, std::vector<SerialDeviceSetup> devices, std::optional<SerialBoxSetup> box);
    ~SerialLine();
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;

    const std::string& Name() const { return name_; }
    const std::string& SlavePath() const { return slavePath_; }
    std::optional<SerialBoxKind> BoxKind() const;
    // Keys of the devices on the line and behind its box, and the line's own name (its box).
    std::vector<std::string> Keys() const;

    // Sets or clears the lines of mask (RTS before DTR); returns the lines now set.
    int Modem(ModemRequest request, int mask);

    // key: a device of this line, or the line's name for its RS-485 box. Throws std::invalid_argument.
    void SetFault(const std::string& key, const SerialFault& fault, std::optional<unsigned> count,
                  std::optional<SerialAddressRange> range);
    void ClearFaults(const std::string& key);

    std::vector<SerialJournalEntry> Journal() const;
    void ClearJournal();

private:
    struct Write {
        unsigned delayMs = 0;
        std::string bytes;
    };

    void Run();
    std::vector<Write> Handle(const std::string& text);
    std::vector<Write> Answer(const SerialDeviceSetup& device, std::uint16_t address, const std::string& body,
                              SerialJournalEntry& entry);
    std::vector<Write> BoxAnswer(const std::string& body, SerialJournalEntry& entry, std::optional<unsigned>& selected);
    std::vector<Write> Shape(std::string frame, const SerialFault& fault, SerialJournalEntry& entry);
    SerialFaultPlan& Faults(const std::string& key);
    void AddEntry(SerialJournalEntry entry);
    std::string RandomBytes(std::size_t count);

    const std::string name_;
    std::map<std::uint16_t, SerialDeviceSetup> devices_;
    std::optional<SerialBox> box_;
    std::map<unsigned, SerialDeviceSetup> channels_;

    mutable std::mutex mutex_;
    std::map<std::string, SerialFaultPlan> faults_;
    std::deque<SerialJournalEntry> journal_;
    std::uint64_t nextSequence_ = 1;
    int modem_ = 0;
    std::uint64_t randomState_ = 1;

    int master_ = -1;
    int slave_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::string slavePath_;
    std::thread thread_;
};

}  // namespace rd6emu
