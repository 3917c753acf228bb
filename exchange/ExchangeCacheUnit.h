#pragma once
// Device bytes already read in one pass over a device's variables, per memory area letter,
// so that neighbouring variables are read from the device once. The pass owner clears the
// cache before each pass; writes never touch it.
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

// A range of device memory and where its bytes go in the caller's buffer (never owned).
struct TUlvasReadRequest {
    char FMemory = 0;
    uint32_t FAddress = 0;
    uint32_t FSize = 0;
    uint8_t* FPData = nullptr;

    static TUlvasReadRequest Create(char aMemory, uint32_t aAddress, uint32_t aSize, uint8_t* aPData);
};

using TUlvasReadRequests = std::vector<TUlvasReadRequest>;

// A start address and the bytes from there on.
using TUlvasCacheBlock = std::pair<uint32_t, std::vector<uint8_t>>;

// The cached bytes of one memory area. After every change the blocks are sorted by start
// address and no two of them overlap or touch.
struct TUlvasMemoryCache {
    char FMemory = 0;
    std::vector<TUlvasCacheBlock> FData;

    static TUlvasMemoryCache Create(const TUlvasReadRequest& aReadRequest);
    // Stores aSize bytes at aAddress; they replace whatever was cached there.
    void Add(uint32_t aAddress, const uint8_t* aPData, uint32_t aSize);
    // The cached pieces that intersect [aAddress, aAddress + aSize), in address order.
    std::vector<TUlvasCacheBlock> Read(uint32_t aAddress, uint32_t aSize) const;
    // Sorts the blocks and merges every overlapping or touching run into one block; where two
    // overlap, the bytes of the one that starts first are kept.
    void Normalize();
};

// Called for each uncached range; True when it filled the range's bytes.
using TUlvasGapReader = std::function<bool(const TUlvasReadRequest&)>;

// One cache per area letter; letters compare exactly ("R" and "r" are different areas).
struct TUlvasMemoryCaches {
    std::vector<TUlvasMemoryCache> FDatas;

    bool Contains(char aMemory) const;
    void Add(const TUlvasReadRequest& aReadRequest);
    // Copies every cached byte of the range into the request's buffer; aMissingInCache gets
    // the uncached gaps, in address order, each pointing into the request's buffer. A request
    // of size 0 has no gaps.
    void Read(const TUlvasReadRequest& aReadRequest, TUlvasReadRequests& aMissingInCache) const;
    // Read, then aReader for each gap in address order, adding each gap read to the cache.
    // The first failed gap ends it with False; later gaps are not asked for. True when
    // nothing was missing.
    bool ReadThrough(const TUlvasReadRequest& aReadRequest, const TUlvasGapReader& aReader);
    void Clear();
};
