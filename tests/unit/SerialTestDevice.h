#pragma once
// A serial device for unit tests on a bare pseudo-terminal pair: the transport opens the
// slave path as its port, the device reads request frames on the master and answers as its
// script says. Serial tests that need boxes, faults or modem lines use the emulator instead.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// One write of the device, after a pause.
struct TDeviceWrite {
    int DelayMs = 0;
    std::string Bytes;
};
// Given a request frame without its CR, what the device writes back.
using TDeviceScript = std::function<std::vector<TDeviceWrite>(const std::string& aFrame)>;

// An answer frame: text, checksum, CR.
std::string AnswerFrame(const std::string& aText);

class TPtyDevice {
public:
    // The device keeps a slave descriptor open itself, or the master would hang up whenever
    // the transport closes the port.
    TPtyDevice();
    ~TPtyDevice();
    TPtyDevice(const TPtyDevice&) = delete;
    TPtyDevice& operator=(const TPtyDevice&) = delete;

    const std::string& Path() const { return FSlavePath; }
    void Start(TDeviceScript aScript);
    // Ends the device after it has read everything the transport wrote so far.
    void Stop();
    // Frames received so far, each without its CR.
    std::vector<std::string> Frames();

private:
    void Run();

    int FMaster = -1;
    int FSlave = -1;
    std::string FSlavePath;
    TDeviceScript FScript;
    std::thread FThread;
    std::atomic<bool> FStop {false};
    std::mutex FMutex;
    std::vector<std::string> FFrames;
};

// A device with 64 KiB per area letter that answers read, write and text commands at any
// device address as a real one does ("IR" with IDText). Calls from the device thread only.
class TSerialMemoryDevice {
public:
    std::vector<uint8_t>& Area(char aLetter);
    std::vector<TDeviceWrite> operator()(const std::string& aFrame);

    std::string IDText = "\xD0\xC4-6 r1.004 12345678";  // "РД-6 ..." in cp1251

private:
    std::map<char, std::vector<uint8_t>> FAreas;
};

// Descriptors this process holds: a port left open shows here.
int OpenDescriptorCount();
