/*
 * Linear searches over spans. Every IndexOf overload hands its own equality test to FirstIndex,
 * which returns the first matching position or -1. Intersects is built on the int32_t overload.
 */
#include "ArrayClassHelperUnit.h"

#include <bit>

namespace {

template <typename T, typename Equal>
int FirstIndex(std::span<const T> aArray, Equal aEqual)
{
    for (size_t i = 0; i < aArray.size(); ++i) {
        if (aEqual(aArray[i]))
            return static_cast<int>(i);
    }
    return -1;
}

} // namespace

int TArrayClassHelper::IndexOf(const TGUID& aElement, std::span<const TGUID> aArray)
{
    return FirstIndex(aArray, [&](const TGUID& aItem) { return aItem == aElement; });
}

int TArrayClassHelper::IndexOf(int32_t aElement, std::span<const int32_t> aArray)
{
    return FirstIndex(aArray, [&](int32_t aItem) { return aItem == aElement; });
}

int TArrayClassHelper::IndexOf(int64_t aElement, std::span<const int64_t> aArray)
{
    return FirstIndex(aArray, [&](int64_t aItem) { return aItem == aElement; });
}

int TArrayClassHelper::IndexOf(float aElement, std::span<const float> aArray)
{
    // The element's bit pattern is computed once, and each item's pattern is compared against it.
    const auto bits = std::bit_cast<uint32_t>(aElement);
    return FirstIndex(aArray, [&](float aItem) { return std::bit_cast<uint32_t>(aItem) == bits; });
}

int TArrayClassHelper::IndexOf(const std::string& aElement, std::span<const std::string> aArray)
{
    return FirstIndex(aArray, [&](const std::string& aItem) { return aItem == aElement; });
}

int TArrayClassHelper::IndexOf(const void* aElement, std::span<const void* const> aArray)
{
    return FirstIndex(aArray, [&](const void* aItem) { return aItem == aElement; });
}

bool TArrayClassHelper::Intersects(std::span<const int32_t> aLeftArray, std::span<const int32_t> aRightArray)
{
    // Each left element scans the whole right array, so the cost is left size times right size. An
    // empty left array returns false without reading the right one.
    for (int32_t left : aLeftArray) {
        if (IndexOf(left, aRightArray) >= 0)
            return true;
    }
    return false;
}
