#pragma once
// Support for tests that put traffic on loopback: the check that nothing can leave the
// machine, a loopback address and port per test (so tests run in parallel), and a fixture
// with one emulated converter served over UDP and TCP in this process.
#include "ExchangeContextUnit.h"
#include "ExchangeFailureUnit.h"

#include "EmulatedConverter.h"
#include "TcpWayIn.h"
#include "UdpWayIn.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// True when lo is the only network interface; else false with the reason in aWhy.
bool OnlyLoopbackInterface(std::string& aWhy);
// 127.a.b.c derived from the running test's full name: distinct tests, distinct addresses.
std::string TestAddress(const std::string& aSalt = "");
// A high TCP port derived from the running test's full name.
uint16_t TestPort(const std::string& aSalt = "");
// Moves this process into a fresh network namespace with lo up and the broadcast route, as the
// suite's wrapper does; false with the reason when it cannot.
bool EnterFreshNetworkNamespace(std::string& aWhy);

std::vector<uint8_t> PatternBytes(size_t aCount, uint8_t aSeed);
std::string Hex(const std::vector<uint8_t>& aBytes);
std::string FailureText();

class NetTest : public ::testing::Test {
protected:
    void SetUp() override;

    std::shared_ptr<rd6emu::EmulatedConverter> NewConverter(const std::string& aTechNumber, const std::string& aID);
    void ServeUdp();
    void ServeTcp();

    // Journal entries of the converter without TCP connections, and the connections alone.
    std::vector<rd6emu::JournalEntry> Requests() const;
    int Connections() const;

    TExchangeContext Context;
    std::string Address;
    uint16_t Port = 0;
    std::shared_ptr<rd6emu::EmulatedConverter> Converter;
    std::unique_ptr<rd6emu::UdpWayIn> Udp;
    std::unique_ptr<rd6emu::TcpWayIn> Tcp;
};
