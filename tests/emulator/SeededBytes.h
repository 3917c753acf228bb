#pragma once
// Pseudo-random bytes that every test program can reproduce from a seed: the emulator's line
// scripts ("r<count>:<seed>") and the relay tests' local programs use the same stream. A plain
// 64-bit LCG, not <random>'s distributions, whose output may differ between library versions.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rd6emu {

class SeededBytes {
public:
    explicit SeededBytes(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}

    std::uint8_t Next()
    {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::uint8_t>(state_ >> 56);
    }

    std::vector<std::uint8_t> Take(std::size_t count)
    {
        std::vector<std::uint8_t> bytes(count);
        for (std::uint8_t& byte : bytes)
            byte = Next();
        return bytes;
    }

private:
    std::uint64_t state_;
};

}  // namespace rd6emu
