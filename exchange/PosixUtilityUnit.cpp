/*
 * Implements the shared POSIX helpers. Descriptor ownership moves through Release and Reset, and
 * the byte helpers read and write little-endian words at offsets the caller has checked.
 */
#include "PosixUtilityUnit.h"

#include <unistd.h>

#include <chrono>
#include <system_error>
#include <thread>

TFileDescriptor& TFileDescriptor::operator=(TFileDescriptor&& aOther) noexcept
{
    // A self-move leaves the object exactly as it was.
    if (this != &aOther)
        Reset(aOther.Release());
    return *this;
}

// Resetting to the descriptor already held closes nothing, so a number still kept is never closed.
void TFileDescriptor::Reset(int aDescriptor)
{
    // close() is not retried on EINTR: on Linux the descriptor is gone either way.
    if (FDescriptor >= 0 && FDescriptor != aDescriptor)
        ::close(FDescriptor);
    FDescriptor = aDescriptor;
}

std::string ErrorText(int aErrorNumber)
{
    return std::system_category().message(aErrorNumber);
}

uint16_t GetLE16(std::span<const uint8_t> aBytes, size_t aOffset)
{
    // The bytes 0x34, 0x12 give 0x1234; the high byte is promoted to int before the shift.
    return static_cast<uint16_t>(aBytes[aOffset] | aBytes[aOffset + 1] << 8);
}

uint32_t GetLE32(std::span<const uint8_t> aBytes, size_t aOffset)
{
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
        value |= uint32_t {aBytes[aOffset + i]} << (8 * i);
    return value;
}

void PutLE16(std::span<uint8_t> aBytes, size_t aOffset, uint16_t aValue)
{
    aBytes[aOffset] = static_cast<uint8_t>(aValue);
    aBytes[aOffset + 1] = static_cast<uint8_t>(aValue >> 8);
}

void PutLE32(std::span<uint8_t> aBytes, size_t aOffset, uint32_t aValue)
{
    // 0x12345678 is stored as the bytes 78 56 34 12.
    for (size_t i = 0; i < 4; ++i)
        aBytes[aOffset + i] = static_cast<uint8_t>(aValue >> (8 * i));
}

void SleepMilliseconds(int aMilliseconds)
{
    if (aMilliseconds > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(aMilliseconds));
}
