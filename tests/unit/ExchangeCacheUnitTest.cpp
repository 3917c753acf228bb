/*
 * Tests the memory cache. TUlvasMemoryCache keeps one area's bytes as address-sorted, disjoint
 * blocks, merging on Add and through Normalize. TUlvasMemoryCaches keys caches by area letter.
 * Read copies cached bytes into a request's buffer and lists the uncached ranges as gap requests
 * pointing into that same buffer. ReadThrough hands each gap to a reader callback and caches what
 * it gets back. The tables describe blocks and buffers as runs of one byte value. A journal
 * fixture records each gap asked of a fake device image, showing which reads reach the device.
 */
#include "ExchangeCacheUnit.h"

#include <gtest/gtest.h>

#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A run of one byte value: the tables describe blocks and buffers with these.
struct TFill {
    uint32_t Address;
    uint32_t Size;
    uint8_t Value;
};

// Concatenates (count, value) runs: {{4, 0x11}, {8, 0xCC}} gives 12 bytes, four 0x11 followed by
// eight 0xCC.
std::vector<uint8_t> Bytes(std::initializer_list<std::pair<uint32_t, uint8_t>> aRuns)
{
    std::vector<uint8_t> bytes;
    for (const auto& [count, value] : aRuns)
        bytes.insert(bytes.end(), count, value);
    return bytes;
}

void AddFill(TUlvasMemoryCache& aCache, const TFill& aFill)
{
    const std::vector<uint8_t> bytes(aFill.Size, aFill.Value);
    aCache.Add(aFill.Address, bytes.data(), aFill.Size);
}

// ---- Storing ------------------------------------------------------------------------------

struct TAddCase {
    const char* Name;
    std::vector<TFill> Before;  // added in this order
    TFill Added;
    std::vector<TUlvasCacheBlock> After;
};

void PrintTo(const TAddCase& aCase, std::ostream* aStream)
{
    *aStream << aCase.Name;
}

class CacheAddTest : public testing::TestWithParam<TAddCase> {};

TEST_P(CacheAddTest, LeavesSortedDisjointBlocks)
{
    const TAddCase& c = GetParam();
    TUlvasMemoryCache cache;
    cache.FMemory = 'R';
    for (const auto& fill : c.Before)
        AddFill(cache, fill);
    AddFill(cache, c.Added);
    EXPECT_EQ(cache.FData, c.After);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CacheAddTest,
    testing::Values(
        TAddCase {"StartsAtBlockEnd", {{0x100, 16, 0xAA}}, {0x110, 8, 0xBB}, {{0x100, Bytes({{16, 0xAA}, {8, 0xBB}})}}},
        TAddCase {"JoinsFollowingBlock", {{0x100, 16, 0xAA}}, {0x0F0, 16, 0xBB}, {{0x0F0, Bytes({{16, 0xBB}, {16, 0xAA}})}}},
        TAddCase {"OverwritesTail", {{0x100, 8, 0xAA}}, {0x104, 8, 0xBB}, {{0x100, Bytes({{4, 0xAA}, {8, 0xBB}})}}},
        TAddCase {"OverlapsHead", {{0x104, 8, 0xBB}}, {0x100, 8, 0xAA}, {{0x100, Bytes({{8, 0xAA}, {4, 0xBB}})}}},
        TAddCase {"CoversBlock", {{0x104, 4, 0xBB}}, {0x100, 16, 0xAA}, {{0x100, Bytes({{16, 0xAA}})}}},
        TAddCase {"LeavesGap", {{0x100, 8, 0xAA}}, {0x110, 8, 0xBB},
                  {{0x100, Bytes({{8, 0xAA}})}, {0x110, Bytes({{8, 0xBB}})}}},
        // One new range over two older blocks: none of the old bytes may survive.
        TAddCase {"CoversTwoBlocks", {{0x104, 4, 0x11}, {0x110, 8, 0x22}}, {0x100, 32, 0xCC},
                  {{0x100, Bytes({{32, 0xCC}})}}},
        TAddCase {"GrowsOverNextBlocks", {{0x100, 4, 0x11}, {0x108, 4, 0x22}, {0x110, 4, 0x33}}, {0x102, 16, 0xCC},
                  {{0x100, Bytes({{2, 0x11}, {16, 0xCC}, {2, 0x33}})}}},
        TAddCase {"FillsGapBetweenBlocks", {{0x100, 4, 0x11}, {0x108, 4, 0x22}}, {0x104, 4, 0xCC},
                  {{0x100, Bytes({{4, 0x11}, {4, 0xCC}, {4, 0x22}})}}},
        TAddCase {"EmptyAddChangesNothing", {{0x100, 4, 0x11}}, {0x200, 0, 0xCC}, {{0x100, Bytes({{4, 0x11}})}}},
        TAddCase {"TopOfAddressSpace", {{0xFFFFFFF0, 8, 0x11}}, {0xFFFFFFF8, 8, 0x22},
                  {{0xFFFFFFF0, Bytes({{8, 0x11}, {8, 0x22}})}}}),
    [](const testing::TestParamInfo<TAddCase>& aInfo) { return std::string(aInfo.param.Name); });

TEST(CacheNormalizeTest, MergesEveryOverlapInOnePass)
{
    TUlvasMemoryCache cache;
    cache.FData = {{0x110, Bytes({{8, 0x22}})},
                   {0x100, Bytes({{32, 0xCC}})},
                   {0x104, Bytes({{4, 0x11}})},
                   {0x200, {}},
                   {0x120, Bytes({{4, 0x33}})}};
    // The input is unsorted, holds blocks nested in the 0xCC block, an empty block, and a block
    // adjacent at 0x120. The expected result keeps the 0xCC bytes over the nested blocks, drops
    // the empty one, and joins the adjacent one.
    cache.Normalize();
    const std::vector<TUlvasCacheBlock> expected {{0x100, Bytes({{32, 0xCC}, {4, 0x33}})}};
    EXPECT_EQ(cache.FData, expected);
}

// ---- Reading ------------------------------------------------------------------------------

struct TGap {
    char Memory;
    uint32_t Address;
    uint32_t Size;
    size_t Offset;  // into the request's buffer

    friend bool operator==(const TGap&, const TGap&) = default;
};

// Lets googletest print a gap in failure messages, with the address in hex.
std::ostream& operator<<(std::ostream& aStream, const TGap& aGap)
{
    return aStream << aGap.Memory << ":0x" << std::hex << aGap.Address << "+" << std::dec << aGap.Size << "@"
                   << aGap.Offset;
}

struct TReadCase {
    const char* Name;
    std::vector<TFill> Cached;  // area "R"
    char Memory;
    uint32_t Address;
    uint32_t Size;
    std::vector<uint8_t> Buffer;  // after the read; 0xEE where nothing was copied
    std::vector<TGap> Gaps;
};

void PrintTo(const TReadCase& aCase, std::ostream* aStream)
{
    *aStream << aCase.Name;
}

class CacheReadTest : public testing::TestWithParam<TReadCase> {};

TEST_P(CacheReadTest, CopiesCachedBytesAndListsGaps)
{
    const TReadCase& c = GetParam();
    TUlvasMemoryCaches caches;
    for (const auto& fill : c.Cached) {
        std::vector<uint8_t> bytes(fill.Size, fill.Value);
        caches.Add(TUlvasReadRequest::Create('R', fill.Address, fill.Size, bytes.data()));
    }
    // The extra 0xEE byte past the range shows any copy that runs over its end.
    std::vector<uint8_t> buffer(c.Size + 1, 0xEE);  // one guard byte past the range
    // missing is preloaded with an 'X' entry that never appears in the expected gaps, so Read must
    // replace the list rather than append to it.
    TUlvasReadRequests missing {TUlvasReadRequest::Create('X', 1, 1, nullptr)};
    caches.Read(TUlvasReadRequest::Create(c.Memory, c.Address, c.Size, buffer.data()), missing);

    std::vector<uint8_t> expected = c.Buffer;
    expected.push_back(0xEE);
    EXPECT_EQ(buffer, expected);
    std::vector<TGap> gaps;
    for (const auto& gap : missing)
        gaps.push_back({gap.FMemory, gap.FAddress, gap.FSize, static_cast<size_t>(gap.FPData - buffer.data())});
    EXPECT_EQ(gaps, c.Gaps);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CacheReadTest,
    testing::Values(
        TReadCase {"EmptyCache", {}, 'R', 0x100, 16, Bytes({{16, 0xEE}}), {{'R', 0x100, 16, 0}}},
        TReadCase {"TailMissing", {{0x100, 16, 0xAA}}, 'R', 0x108, 16, Bytes({{8, 0xAA}, {8, 0xEE}}),
                   {{'R', 0x110, 8, 8}}},
        TReadCase {"HeadMissing", {{0x100, 16, 0xAA}}, 'R', 0x0F8, 16, Bytes({{8, 0xEE}, {8, 0xAA}}),
                   {{'R', 0x0F8, 8, 0}}},
        TReadCase {"FullyCached", {{0x100, 16, 0xAA}}, 'R', 0x104, 8, Bytes({{8, 0xAA}}), {}},
        TReadCase {"SizeZero", {}, 'R', 0x100, 0, {}, {}},
        TReadCase {"SizeZeroWithCache", {{0x100, 16, 0xAA}}, 'R', 0x100, 0, {}, {}},
        TReadCase {"LettersDiffer", {{0x100, 16, 0xAA}}, 'r', 0x100, 16, Bytes({{16, 0xEE}}), {{'r', 0x100, 16, 0}}},
        TReadCase {"SpansTwoBlocks", {{0x100, 8, 0xAA}, {0x110, 8, 0xBB}}, 'R', 0x100, 24,
                   Bytes({{8, 0xAA}, {8, 0xEE}, {8, 0xBB}}), {{'R', 0x108, 8, 8}}},
        TReadCase {"GapsAroundTwoBlocks", {{0x100, 8, 0xAA}, {0x110, 8, 0xBB}}, 'R', 0x0FC, 32,
                   Bytes({{4, 0xEE}, {8, 0xAA}, {8, 0xEE}, {8, 0xBB}, {4, 0xEE}}),
                   {{'R', 0x0FC, 4, 0}, {'R', 0x108, 8, 12}, {'R', 0x118, 4, 28}}},
        TReadCase {"NoOverlap", {{0x100, 8, 0xAA}}, 'R', 0x200, 4, Bytes({{4, 0xEE}}), {{'R', 0x200, 4, 0}}}),
    [](const testing::TestParamInfo<TReadCase>& aInfo) { return std::string(aInfo.param.Name); });

TEST(CacheCopyTest, CopiesShareNothing)
{
    std::vector<uint8_t> bytes(4, 0xAA);
    TUlvasMemoryCaches first;
    first.Add(TUlvasReadRequest::Create('R', 0, 4, bytes.data()));
    // Adding to the copy must not change first, which still reads 0xAA afterwards.
    TUlvasMemoryCaches second = first;
    std::vector<uint8_t> other(4, 0xBB);
    second.Add(TUlvasReadRequest::Create('R', 0, 4, other.data()));
    bytes.assign(4, 0);  // the cache keeps its own copy
    std::vector<uint8_t> buffer(4);
    TUlvasReadRequests missing;
    first.Read(TUlvasReadRequest::Create('R', 0, 4, buffer.data()), missing);
    EXPECT_EQ(buffer, Bytes({{4, 0xAA}}));
    EXPECT_TRUE(first.Contains('R'));
    EXPECT_FALSE(first.Contains('r'));
}

// ---- Reading through a device -------------------------------------------------------------

// A device image behind the cache, with a journal of the ranges asked for.
class CacheJournalTest : public testing::Test {
protected:
    // The image holds the values 0 to 255 repeating over 0x1000 bytes, so Matches can catch bytes
    // taken from the wrong address within any 256-byte window.
    CacheJournalTest() : Image(0x1000) { std::iota(Image.begin(), Image.end(), uint8_t {0}); }

    TUlvasGapReader Reader()
    {
        // Each gap is journaled before anything else, so a failing call still shows up. The
        // FailingCall-th call fails; every other call copies from the image.
        return [this](const TUlvasReadRequest& aGap) {
            Journal.push_back({aGap.FAddress, aGap.FSize});
            if (static_cast<int>(Journal.size()) == FailingCall)
                return false;
            std::copy_n(Image.begin() + aGap.FAddress, aGap.FSize, aGap.FPData);
            return true;
        };
    }

    bool ReadRange(uint32_t aAddress, uint32_t aSize, std::vector<uint8_t>& aBuffer)
    {
        // The buffer is filled with 0xEE so bytes the read never filled are easy to see.
        aBuffer.assign(aSize, 0xEE);
        return Caches.ReadThrough(TUlvasReadRequest::Create('R', aAddress, aSize, aBuffer.data()), Reader());
    }

    bool Matches(uint32_t aAddress, const std::vector<uint8_t>& aBuffer) const
    {
        return std::equal(aBuffer.begin(), aBuffer.end(), Image.begin() + aAddress);
    }

    std::vector<uint8_t> Image;
    std::vector<std::pair<uint32_t, uint32_t>> Journal;
    int FailingCall = 0;  // 1-based call that fails, 0 for none
    TUlvasMemoryCaches Caches;
};

TEST_F(CacheJournalTest, PreReadServesLaterReads)
{
    std::vector<uint8_t> buffer;
    // The 256-byte read reaches the device once. Every sub-range read after it is served from the
    // cache, so the journal stays at one entry.
    ASSERT_TRUE(ReadRange(0x100, 256, buffer));
    ASSERT_EQ(Journal.size(), 1u);
    for (auto [address, size] : {std::pair {0x100u, 4u}, {0x180u, 16u}, {0x1FCu, 4u}}) {
        ASSERT_TRUE(ReadRange(address, size, buffer));
        EXPECT_TRUE(Matches(address, buffer));
    }
    EXPECT_EQ(Journal.size(), 1u);

    // After Clear the same range goes back to the device.
    Caches.Clear();
    ASSERT_TRUE(ReadRange(0x180, 16, buffer));
    EXPECT_EQ(Journal.back(), (std::pair {0x180u, 16u}));
}

TEST_F(CacheJournalTest, FailedGapStopsAndRetryAsksOnlyWhatIsMissing)
{
    std::vector<uint8_t> buffer;
    ASSERT_TRUE(ReadRange(0x108, 8, buffer));
    // This caches 0x108–0x10F and 0x118–0x11F, so a read of 0x100 + 0x28 has three gaps: 0x100,
    // 0x110 and 0x120, each 8 bytes.
    ASSERT_TRUE(ReadRange(0x118, 8, buffer));
    Journal.clear();

    FailingCall = 2;  // of the gaps 0x100, 0x110 and 0x120, the second fails
    EXPECT_FALSE(ReadRange(0x100, 0x28, buffer));
    // ReadThrough stops at the failed second gap and never asks for the third.
    EXPECT_EQ(Journal, (std::vector<std::pair<uint32_t, uint32_t>> {{0x100, 8}, {0x110, 8}}));

    Journal.clear();
    FailingCall = 0;
    ASSERT_TRUE(ReadRange(0x100, 0x28, buffer));
    EXPECT_TRUE(Matches(0x100, buffer));
    // The first gap was cached before the failure, so the retry asks only for 0x110 and 0x120.
    EXPECT_EQ(Journal, (std::vector<std::pair<uint32_t, uint32_t>> {{0x110, 8}, {0x120, 8}}));
}

TEST_F(CacheJournalTest, SizeZeroAsksNothing)
{
    std::vector<uint8_t> buffer;
    EXPECT_TRUE(ReadRange(0x100, 0, buffer));
    EXPECT_TRUE(Journal.empty());
    // A size of zero returns true without calling the reader and without creating any cache.
    EXPECT_TRUE(Caches.FDatas.empty());
}

TEST_F(CacheJournalTest, ReaderErrorsArriveOnlyWithAGap)
{
    std::vector<uint8_t> buffer;
    ASSERT_TRUE(ReadRange(0x100, 16, buffer));
    auto throwing = [](const TUlvasReadRequest&) -> bool { throw std::runtime_error("no link"); };
    buffer.assign(8, 0);
    // 0x104 + 8 lies inside the cached 0x100–0x10F block, so the throwing reader is never called.
    // The 0x10C read runs past 0x10F, has a gap, and lets the exception out.
    EXPECT_TRUE(Caches.ReadThrough(TUlvasReadRequest::Create('R', 0x104, 8, buffer.data()), throwing));
    EXPECT_THROW(Caches.ReadThrough(TUlvasReadRequest::Create('R', 0x10C, 8, buffer.data()), throwing),
                 std::runtime_error);
}

}  // namespace
