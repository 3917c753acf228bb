/*
 * Caches device bytes per memory letter for one pass. Each TUlvasMemoryCache keeps its blocks
 * sorted, with no two overlapping or touching. Add writes into the block that holds the new start
 * or ends right at it, or else appends a new block, and then Normalize restores order and merges.
 * TUlvasMemoryCaches::Read copies the pieces that a cache's Read returns into the caller's buffer
 * and lists the uncached gaps as requests pointing into that same buffer. ReadThrough reads those
 * gaps through a callback and stores them back in the cache.
 */
#include "ExchangeCacheUnit.h"

#include <algorithm>
#include <cstring>

namespace {

// Ends are computed in 64 bits, so a range near the top of the address space never wraps.
uint64_t EndOf(const TUlvasCacheBlock& aBlock)
{
    return uint64_t {aBlock.first} + aBlock.second.size();
}

}  // namespace

TUlvasReadRequest TUlvasReadRequest::Create(char aMemory, uint32_t aAddress, uint32_t aSize, uint8_t* aPData)
{
    return TUlvasReadRequest {aMemory, aAddress, aSize, aPData};
}

TUlvasMemoryCache TUlvasMemoryCache::Create(const TUlvasReadRequest& aReadRequest)
{
    TUlvasMemoryCache cache;
    cache.FMemory = aReadRequest.FMemory;
    cache.Add(aReadRequest.FAddress, aReadRequest.FPData, aReadRequest.FSize);
    return cache;
}

void TUlvasMemoryCache::Add(uint32_t aAddress, const uint8_t* aPData, uint32_t aSize)
{
    if (aSize == 0)
        return;
    // A range that starts inside a block or right at its end goes into that block.
    auto block = std::find_if(FData.begin(), FData.end(), [&](const TUlvasCacheBlock& aBlock) {
        // The blocks neither overlap nor touch, so at most one matches; a block at 100 holding 10
        // bytes matches any start from 100 through 110.
        return aBlock.first <= aAddress && aAddress <= EndOf(aBlock);
    });
    if (block != FData.end()) {
        const size_t offset = aAddress - block->first;
        // Example: Add(105, 10 bytes) on that block gives offset 5, and the block grows to 15
        // bytes, covering 100..115.
        if (block->second.size() < offset + aSize)
            block->second.resize(offset + aSize);
        std::memcpy(block->second.data() + offset, aPData, aSize);
    } else {
        // Example: 10 bytes at 95 before a block at 100..110 become a new block; Normalize then
        // merges the two into 95..110 and keeps the new bytes for 95..105.
        FData.emplace_back(aAddress, std::vector<uint8_t>(aPData, aPData + aSize));
    }
    // The block that took the new bytes starts before every other block it now overlaps (a
    // range never starts inside another block without going into it), so keeping the
    // earlier block's bytes keeps the new ones.
    Normalize();
}

std::vector<TUlvasCacheBlock> TUlvasMemoryCache::Read(uint32_t aAddress, uint32_t aSize) const
{
    std::vector<TUlvasCacheBlock> pieces;
    const uint64_t end = uint64_t {aAddress} + aSize;
    for (const auto& [start, bytes] : FData) {
        const uint64_t blockEnd = uint64_t {start} + bytes.size();
        // A block that starts inside the range gives a piece from its start, cut at the range end:
        // block 112..130 read for 105..125 gives 13 bytes.
        if (aAddress <= start && start < end) {
            const size_t count = static_cast<size_t>(std::min<uint64_t>(bytes.size(), end - start));
            pieces.emplace_back(start, std::vector<uint8_t>(bytes.begin(), bytes.begin() + count));
        } else if (start <= aAddress && aAddress < blockEnd) {
            // A block that holds aAddress gives a piece from there: block 100..110 read for
            // 105..125 gives 5 bytes at 105.
            const size_t offset = aAddress - start;
            const size_t count = static_cast<size_t>(std::min<uint64_t>(blockEnd - aAddress, aSize));
            pieces.emplace_back(aAddress, std::vector<uint8_t>(bytes.begin() + offset, bytes.begin() + offset + count));
        }
    }
    return pieces;
}

void TUlvasMemoryCache::Normalize()
{
    std::stable_sort(FData.begin(), FData.end(),
                     [](const TUlvasCacheBlock& a, const TUlvasCacheBlock& b) { return a.first < b.first; });
    // One pass that keeps merging into the current block until a real gap follows, so no
    // overlap is left behind for a read to copy stale bytes from.
    std::vector<TUlvasCacheBlock> merged;
    merged.reserve(FData.size());
    for (auto& block : FData) {
        if (block.second.empty())
            continue;
        // Touching blocks merge too. Only the part past currentEnd is appended, so where two
        // blocks overlap, the bytes of the one that starts first win. Because the sort is stable,
        // blocks with equal starts keep their stored order.
        if (!merged.empty() && block.first <= EndOf(merged.back())) {
            auto& current = merged.back();
            const uint64_t currentEnd = EndOf(current);
            if (EndOf(block) > currentEnd)
                current.second.insert(current.second.end(), block.second.begin() + (currentEnd - block.first),
                                      block.second.end());
            continue;
        }
        merged.push_back(std::move(block));
    }
    FData = std::move(merged);
}

bool TUlvasMemoryCaches::Contains(char aMemory) const
{
    return std::any_of(FDatas.begin(), FDatas.end(), [&](const TUlvasMemoryCache& c) { return c.FMemory == aMemory; });
}

void TUlvasMemoryCaches::Add(const TUlvasReadRequest& aReadRequest)
{
    for (auto& cache : FDatas)
        if (cache.FMemory == aReadRequest.FMemory) {
            cache.Add(aReadRequest.FAddress, aReadRequest.FPData, aReadRequest.FSize);
            return;
        }
    FDatas.push_back(TUlvasMemoryCache::Create(aReadRequest));
}

void TUlvasMemoryCaches::Read(const TUlvasReadRequest& aReadRequest, TUlvasReadRequests& aMissingInCache) const
{
    aMissingInCache.clear();
    if (aReadRequest.FSize == 0)
        return;
    const auto cache = std::find_if(FDatas.begin(), FDatas.end(), [&](const TUlvasMemoryCache& c) {
        return c.FMemory == aReadRequest.FMemory;
    });
    // There is no cache for this letter, so the whole request is one gap.
    if (cache == FDatas.end()) {
        aMissingInCache.push_back(aReadRequest);
        return;
    }
    const uint64_t start = aReadRequest.FAddress;
    const uint64_t end = start + aReadRequest.FSize;
    auto gap = [&](uint64_t aFrom, uint64_t aTo) {
        aMissingInCache.push_back(TUlvasReadRequest::Create(aReadRequest.FMemory, static_cast<uint32_t>(aFrom),
                                                            static_cast<uint32_t>(aTo - aFrom),
                                                            aReadRequest.FPData + (aFrom - start)));
    };
    uint64_t position = start;
    // Example: a request for 100..140 with cached pieces 100..110 and 120..125 yields gaps
    // 110..120 and 125..140, which point at FPData + 10 and FPData + 25.
    for (const auto& [pieceStart, bytes] : cache->Read(aReadRequest.FAddress, aReadRequest.FSize)) {
        std::copy(bytes.begin(), bytes.end(), aReadRequest.FPData + (pieceStart - start));
        if (pieceStart > position)
            gap(position, pieceStart);
        position = std::max<uint64_t>(position, pieceStart + bytes.size());
    }
    if (position < end)
        gap(position, end);
}

bool TUlvasMemoryCaches::ReadThrough(const TUlvasReadRequest& aReadRequest, const TUlvasGapReader& aReader)
{
    TUlvasReadRequests gaps;
    Read(aReadRequest, gaps);
    for (const auto& gap : gaps) {
        if (!aReader(gap))
            return false;
        // A gap is cached only after its reader succeeds; gaps read before a failure stay cached
        // for later requests in the pass.
        Add(gap);
    }
    return true;
}

void TUlvasMemoryCaches::Clear()
{
    FDatas.clear();
}
