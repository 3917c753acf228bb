/*
 * Consumed bytes stay ahead of FHead, so Front is a view with no copying; Consume resets or
 * compacts the vector.
 */
#include "ByteQueueUnit.h"

#include <algorithm>

void TByteQueue::Append(std::span<const uint8_t> aBytes)
{
    if (FHead > 0 && FHead == FBytes.size()) {
        FBytes.clear();
        FHead = 0;
    }
    FBytes.insert(FBytes.end(), aBytes.begin(), aBytes.end());
}

void TByteQueue::Consume(size_t aCount)
{
    FHead += std::min(aCount, Size());
    if (FHead == FBytes.size()) {
        FBytes.clear();
        FHead = 0;
    } else if (FHead >= 4096 && FHead * 2 >= FBytes.size()) {
        FBytes.erase(FBytes.begin(), FBytes.begin() + static_cast<ptrdiff_t>(FHead));
        FHead = 0;
    }
}

void TByteQueue::Clear()
{
    FBytes.clear();
    FHead = 0;
}
