#pragma once
// What every serial end-to-end test needs: the process's exchange context, the rd6emu that
// serves the serial lines, boxes and USB converters (see CMakeLists.txt for what it serves),
// the lines' pseudo-terminal paths, their journals, and the emulated devices' images.
#include "EmulatorControlClient.h"
#include "ExchangeContextUnit.h"
#include "ExchangeInterfaceLinuxUnit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Serial lines served for this binary.
inline constexpr const char* CLineCOM = "com";    // dev1 at 1, dev2 at 0x2A
inline constexpr const char* CLine485 = "r485";   // RS-485 box: a1 a8 a9 a16 on channels 1 8 9 16;
                                                  // p10 at 0x10 on the line itself
inline constexpr const char* CLine232 = "r232";   // RS-232 box: b1 b6 b16 on channels 1 6 16
inline constexpr const char* CLineVCP = "vcp";    // USB tunnel box 55550001: c3 c4 on channels 3 4
inline constexpr const char* CUSBDevice = "12345678";
inline constexpr const char* CUSBTunnel = "55550001";
constexpr uint32_t CSerialSpeed = 115200;

// One entry of a serial line's journal.
struct TSerialRecord {
    uint64_t Sequence = 0;
    std::string Kind;     // "frame" "modem" "select"
    std::string Device;   // frame: who answered ("-" nobody); select: the channel's device
    unsigned Channel = 0;
    std::string Request;  // frame: the text received, without its CR
    std::string Answer;   // frame: the bytes written back
    std::string Fault;
    std::string Signal;   // modem: "dtr" "rts"
    int Level = 0;
};

// The identification text a device was given (UTF-8), and in code page 1251 as it arrives.
std::string DeviceIDText(const std::string& aKey);
std::string DeviceIDBytes(const std::string& aKey);
// "$" frame text of a request as the device sees it: text + checksum (no CR).
std::string RequestFrame(const std::string& aText);

class SerialEmulatorTest : public ::testing::Test {
protected:
    SerialEmulatorTest();

    std::string LinePath(const std::string& aLine) const { return FLinePaths.at(aLine); }
    std::vector<TSerialRecord> Journal(const std::string& aLine);
    // The request texts of the frames a line received, in order.
    std::vector<std::string> Frames(const std::string& aLine);
    void ClearJournal(const std::string& aLine);
    // Gives a device its own image: 64 bytes in area R from 0, distinct per key.
    std::vector<uint8_t> GiveImage(const std::string& aKey);
    static std::vector<uint8_t> ImageOf(const std::string& aKey);

    // A serial-based link on a served line.
    TExchangeInterface SerialLink(int32_t aKind, const std::string& aLine, uint16_t aAddress) const;

    TExchangeContext Context;
    rd6emu::EmulatorControlClient Emulator;

private:
    std::map<std::string, std::string> FLinePaths;
};

// 127.a.b.c and a TCP port derived from the running test's name, so parallel tests never meet.
std::string TestLoopbackAddress();
uint16_t TestTCPPort();
