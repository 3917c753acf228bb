#pragma once
// Each test function of a Qt test runs as its own process, side by side with the others: each
// serves its converter on a loopback address of its own, taken from the function's name.
#include <QTest>

#include <cstdint>
#include <string>

inline std::string FunctionLoopbackAddress()
{
    uint32_t hash = 2166136261u;
    for (const char* c = QTest::currentTestFunction(); c != nullptr && *c != 0; ++c) {
        hash ^= static_cast<uint8_t>(*c);
        hash *= 16777619u;
    }
    return "127." + std::to_string(1 + hash % 254) + "." + std::to_string((hash >> 8) & 0xFF) + "." +
           std::to_string(2 + (hash >> 16) % 253);
}
