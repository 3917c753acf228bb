#pragma once
// Bytes waiting to move on, taken from the front: what the pseudo-terminal has not taken yet,
// and on USB what the converter has not accepted yet.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

class TByteQueue {
public:
    bool Empty() const { return FHead == FBytes.size(); }
    size_t Size() const { return FBytes.size() - FHead; }
    std::span<const uint8_t> Front() const { return std::span<const uint8_t>(FBytes).subspan(FHead); }
    void Append(std::span<const uint8_t> aBytes);
    void Consume(size_t aCount);
    void Clear();

private:
    std::vector<uint8_t> FBytes;
    size_t FHead = 0;
};
