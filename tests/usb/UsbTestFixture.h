#pragma once
// What every USB end-to-end test needs: the process's exchange context and the rd6emu that
// serves the emulated converters.
#include "EmulatorControlClient.h"
#include "ExchangeContextUnit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class UsbTest : public ::testing::Test {
protected:
    TExchangeContext Context;
    rd6emu::EmulatorControlClient Emulator;

    // Journal entries of one converter, requests the transport sent in order.
    std::vector<rd6emu::EmulatorJournalEntry> Journal(const std::string& aKey) { return Emulator.Journal(aKey); }

    // Polls until the condition holds or the deadline passes (emulator state settles asynchronously).
    static bool WaitUntil(const std::function<bool()>& aCondition,
                          std::chrono::milliseconds aDeadline = std::chrono::milliseconds(5000));
    static int OpenDescriptorCount();
};

std::vector<uint8_t> Bytes(std::initializer_list<int> aValues);
std::vector<uint8_t> Pattern(size_t aCount, uint8_t aSeed);
