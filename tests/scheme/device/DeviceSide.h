#pragma once
// The converter a device test talks to, whichever way it is reached: in this process over UDP
// or under rd6emu over USB. The case table (VariableExchangeCases.cpp) runs against either.
#include "ExchangeInterfaceLinuxUnit.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One request the converter saw.
struct TDeviceRequest {
    std::string Kind;  // "read" "write" "command"
    uint8_t Code = 0;
    uint32_t Address = 0;
    size_t Count = 0;
    std::vector<uint8_t> Data;

    friend bool operator==(const TDeviceRequest&, const TDeviceRequest&) = default;
};

class TDeviceSide {
public:
    virtual ~TDeviceSide() = default;
    virtual TExchangeInterface Link() const = 0;
    // Memory of the area named by its letter ("R", "I", ...).
    virtual void WriteArea(const std::string& aArea, uint32_t aAddress, const std::vector<uint8_t>& aBytes) = 0;
    virtual std::vector<uint8_t> ReadArea(const std::string& aArea, uint32_t aAddress, size_t aCount) = 0;
    // Area "R".
    void WriteMemory(uint32_t aAddress, const std::vector<uint8_t>& aBytes) { WriteArea("R", aAddress, aBytes); }
    std::vector<uint8_t> ReadMemory(uint32_t aAddress, size_t aCount) { return ReadArea("R", aAddress, aCount); }
    // The picture that reads of area 'z' hand out from now on: 768000 SeededBytes(aSeed).
    virtual void LoadScreen(uint64_t aSeed) = 0;
    // Memory reads, writes and commands since the last clear, identification left out.
    virtual std::vector<TDeviceRequest> Requests() = 0;
    virtual void ClearRequests() = 0;
    // One-shot answer faults in order, e.g. "good,refuse".
    virtual void Script(const std::string& aFaults) = 0;
    // The script text that makes one exchange fail, retries included.
    virtual std::string Refusal() const = 0;
    // No answer to anything until ClearFaults.
    virtual void Silence() = 0;
    virtual void ClearFaults() = 0;
};

// Defined by each test program: the converter of the current test.
std::unique_ptr<TDeviceSide> MakeDeviceSide();
