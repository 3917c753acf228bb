#include "ExchangeWiFiUnit.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {

using TBytes = std::vector<uint8_t>;

TBytes CommandAnswer(uint8_t aStatus, uint16_t aLength, size_t aDataBytes)
{
    TBytes answer {aStatus, 0, 0, 0, static_cast<uint8_t>(aLength), static_cast<uint8_t>(aLength >> 8), 0, 0};
    for (size_t i = 0; i < aDataBytes; ++i)
        answer.push_back(static_cast<uint8_t>(i));
    return answer;
}

// Feeds aStream in chunks of the given sizes (the last one repeated) the way the socket loop
// does: never more than the collector wants. Returns what was left unread.
size_t FeedInChunks(TTCPAnswerCollector& aCollector, const TBytes& aStream, std::vector<size_t> aChunks)
{
    size_t position = 0;
    size_t index = 0;
    while (position < aStream.size() && aCollector.Wanted() > 0) {
        const size_t chunk = std::min({aChunks[std::min(index++, aChunks.size() - 1)], aStream.size() - position,
                                       aCollector.Wanted()});
        EXPECT_EQ(aCollector.Feed(std::span(aStream).subspan(position, chunk)), chunk);
        position += chunk;
    }
    return aStream.size() - position;
}

TEST(TCPAnswerCollectorTest, MemoryAnswerTakesExactlyWhatIsWanted)
{
    TBytes stream(150);
    std::iota(stream.begin(), stream.end(), 0);
    auto collector = TTCPAnswerCollector::ForMemory(132);
    EXPECT_EQ(FeedInChunks(collector, stream, {7, 100}), 18u);  // the tail stays in the socket
    EXPECT_EQ(collector.Wanted(), 0u);
    EXPECT_EQ(TBytes(collector.Bytes().begin(), collector.Bytes().end()), TBytes(stream.begin(), stream.begin() + 132));
    // A chunk larger than wanted is cut, not stored.
    EXPECT_EQ(collector.Feed(stream), 0u);
}

TEST(TCPAnswerCollectorTest, CommandAnswerBounds)
{
    struct TCase {
        const char* Name;
        TBytes Stream;
        std::vector<size_t> Chunks;
        size_t Collected;
        size_t StillWanted;
    };
    const TCase cases[] = {
        // A short answer leaves the collector waiting (the read time-out then ends it).
        {"length 10 with 12 bytes", CommandAnswer(0, 10, 4), {100}, 12, 120},
        {"exactly 132", CommandAnswer(0, 124, 124), {1}, 132, 0},
        {"200-byte answer split after 140", CommandAnswer(0, 192, 192), {140, 100}, 200, 0},
        {"length field split", CommandAnswer(0, 300, 300), {5, 1, 1000}, 308, 0},
        {"trailing bytes stay", [] {
             TBytes s = CommandAnswer(0, 200, 200);
             s.resize(s.size() + 16, 0x55);
             return s;
         }(), {64}, 208, 0},
        // A refused answer is not collected past 132, whatever its length field says.
        {"refused with a big length", CommandAnswer(1, 60000, 200), {1000}, 132, 0},
        {"largest length", CommandAnswer(0, 0xFFFF, 0xFFFF), {4096}, 8 + 0xFFFF, 0},
    };
    for (const auto& c : cases) {
        auto collector = TTCPAnswerCollector::ForCommand();
        FeedInChunks(collector, c.Stream, c.Chunks);
        EXPECT_EQ(collector.Bytes().size(), c.Collected) << c.Name;
        EXPECT_EQ(collector.Wanted(), c.StillWanted) << c.Name;
        EXPECT_TRUE(std::equal(collector.Bytes().begin(), collector.Bytes().end(), c.Stream.begin())) << c.Name;
    }
}

TEST(TCPAnswerCollectorTest, CollectedAnswerPassesTheCommandCheck)
{
    const TBytes stream = CommandAnswer(0, 192, 192);
    auto collector = TTCPAnswerCollector::ForCommand();
    FeedInChunks(collector, stream, {140, 60});
    std::array<uint8_t, 256> buffer {};
    uint16_t length = 0;
    EXPECT_EQ(CheckCommandAnswer(collector.Bytes(), 0xFFFF, buffer, length), TAnswerVerdict::Good);
    EXPECT_EQ(length, 192);
    EXPECT_EQ(buffer[191], 191);
}

}  // namespace
