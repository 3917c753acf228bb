#pragma once
// Small POSIX helpers every layer shares: an owned descriptor, errno texts, little-endian
// stores and a plain sleep. One definition each, so no unit keeps a private copy.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

// One owned file descriptor: move-only, closed exactly once (on Close, Reset or destruction).
class TFileDescriptor {
public:
    TFileDescriptor() = default;
    explicit TFileDescriptor(int aDescriptor) : FDescriptor(aDescriptor) {}
    TFileDescriptor(TFileDescriptor&& aOther) noexcept : FDescriptor(aOther.Release()) {}
    TFileDescriptor& operator=(TFileDescriptor&& aOther) noexcept;
    TFileDescriptor(const TFileDescriptor&) = delete;
    TFileDescriptor& operator=(const TFileDescriptor&) = delete;
    ~TFileDescriptor() { Close(); }

    int Get() const { return FDescriptor; }
    bool IsOpen() const { return FDescriptor >= 0; }
    // Gives up ownership; the caller closes what it gets.
    int Release() { return std::exchange(FDescriptor, -1); }
    // Closes what is held (if anything) and takes aDescriptor.
    void Reset(int aDescriptor = -1);
    void Close() { Reset(); }

private:
    int FDescriptor = -1;
};

// The system's text for an errno value ("No such file or directory").
std::string ErrorText(int aErrorNumber);

// Little-endian words at aOffset of aBytes (the caller makes sure they fit).
uint16_t GetLE16(std::span<const uint8_t> aBytes, size_t aOffset);
uint32_t GetLE32(std::span<const uint8_t> aBytes, size_t aOffset);
void PutLE16(std::span<uint8_t> aBytes, size_t aOffset, uint16_t aValue);
void PutLE32(std::span<uint8_t> aBytes, size_t aOffset, uint32_t aValue);

// Blocks the calling thread for aMilliseconds (0 or less returns at once).
void SleepMilliseconds(int aMilliseconds);
