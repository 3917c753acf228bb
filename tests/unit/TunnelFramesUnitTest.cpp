/*
 * Tests the tunnel framing. EncodeTunnelFrame writes a four-byte little-endian length followed by
 * the payload into a fixed buffer. TTunnelFrameReassembler takes a frame stream in arbitrary
 * chunks, writes out only payload bytes, and counts empty frames as keep-alives. The helpers build
 * streams and collect output. A parameterised table splits streams in different ways and checks
 * the payload, the keep-alive count and the bytes still due.
 */
#include "TunnelFramesUnit.h"

#include <gtest/gtest.h>

#include <ostream>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using TBytes = std::vector<uint8_t>;
using TChunks = std::vector<TBytes>;

TBytes Frame(const TBytes& aPayload)
{
    TTunnelFrameBuffer frame;
    const size_t size = EncodeTunnelFrame(aPayload, frame);
    // Only the encoded size is copied out of the fixed-size buffer.
    return TBytes(frame.begin(), frame.begin() + static_cast<ptrdiff_t>(size));
}

TBytes Join(std::initializer_list<TBytes> aParts)
{
    TBytes all;
    for (const TBytes& part : aParts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

TBytes Feed(TTunnelFrameReassembler& aReassembler, const TBytes& aChunk)
{
    // Output never exceeds input, so a buffer the size of the chunk always suffices; the resize
    // then trims it to the count Feed returns.
    TBytes payload(aChunk.size());
    payload.resize(aReassembler.Feed(aChunk, payload));
    return payload;
}

TEST(TunnelFramesTest, EncodesLittleEndianLengthThenPayload)
{
    EXPECT_EQ(Frame({}), (TBytes {0, 0, 0, 0}));
    EXPECT_EQ(Frame({0xAA, 0xBB}), (TBytes {2, 0, 0, 0, 0xAA, 0xBB}));
    const TBytes full(CTunnelMaxFramePayload, 0x5A);
    const TBytes frame = Frame(full);
    ASSERT_EQ(frame.size(), CTunnelMaxFrameSize);
    // The header 00 04 00 00 reads as 0x400, so a full frame carries 1024 payload bytes after its
    // 4 header bytes.
    EXPECT_EQ(TBytes(frame.begin(), frame.begin() + 4), (TBytes {0x00, 0x04, 0, 0}));
}

TEST(TunnelFramesTest, RefusesOversizedPayload)
{
    TTunnelFrameBuffer frame;
    const TBytes tooLong(CTunnelMaxFramePayload + 1, 1);
    EXPECT_THROW(EncodeTunnelFrame(tooLong, frame), std::length_error);

    TTunnelFrameReassembler reassembler;
    const TBytes input = {1, 0, 0, 0, 7};
    TBytes small(4);
    // Four bytes of output for a five-byte input is refused, even though only one payload byte
    // would come out, and nothing of the header is consumed.
    EXPECT_THROW(reassembler.Feed(input, small), std::length_error);
    EXPECT_TRUE(reassembler.AtFrameBoundary()) << "a refused feed takes nothing";
}

struct TReassemblyCase {
    std::string Name;
    TChunks Chunks;
    TBytes Payload;
    // This counts the empty frames seen.
    uint64_t KeepAlives;
    // This is the number of bytes still owed to the frame in progress after the last chunk.
    uint32_t DueAfter;
};

// ctest's test names show the row's name, not its bytes.
void PrintTo(const TReassemblyCase& aRow, std::ostream* aStream)
{
    *aStream << aRow.Name;
}

class TunnelReassemblyTest : public testing::TestWithParam<TReassemblyCase> {};

TEST_P(TunnelReassemblyTest, DeliversEveryPayloadByteInOrder)
{
    const TReassemblyCase& row = GetParam();
    TTunnelFrameReassembler reassembler;
    TBytes payload;
    for (const TBytes& chunk : row.Chunks) {
        const TBytes part = Feed(reassembler, chunk);
        payload.insert(payload.end(), part.begin(), part.end());
    }
    EXPECT_EQ(payload, row.Payload);
    EXPECT_EQ(reassembler.KeepAlives(), row.KeepAlives);
    EXPECT_EQ(reassembler.PayloadDue(), row.DueAfter);
}

const TBytes CHello = {'h', 'e', 'l', 'l', 'o'};
const TBytes CWorld = {'w', 'o', 'r', 'l', 'd', '!'};

INSTANTIATE_TEST_SUITE_P(
    Table, TunnelReassemblyTest,
    testing::Values(
        TReassemblyCase {"KeepAliveCoalescedWithData", {Join({Frame({}), Frame(CHello), Frame({})})}, CHello, 2, 0},
        TReassemblyCase {"HeaderSplitOneAndThree", {{5}, {0, 0, 0}, CHello}, CHello, 0, 0},
        TReassemblyCase {"PayloadSplitAcrossReads", {{5, 0, 0, 0, 'h', 'e'}, {'l'}, {'l', 'o'}}, CHello, 0, 0},
        TReassemblyCase {"TwoFramesInOneRead", {Join({Frame(CHello), Frame(CWorld)})}, Join({CHello, CWorld}), 0, 0},
        TReassemblyCase {"SecondFrameHeaderSplitAfterFirst",
                         {Join({Frame(CHello), {6, 0}}), Join({{0, 0}, CWorld})},
                         Join({CHello, CWorld}),
                         0,
                         0},
        TReassemblyCase {"FrameAnnouncedLongerThanSent", {{10, 0, 0, 0, 1, 2, 3, 4, 5, 6}}, {1, 2, 3, 4, 5, 6}, 0, 4},
        TReassemblyCase {"HugeLengthStreamsWithoutAllocating",
                         {{0xFF, 0xFF, 0xFF, 0xFF, 9, 8, 7}, {6}},
                         {9, 8, 7, 6},
                         0,
                         0xFFFFFFFFu - 4},
        TReassemblyCase {"OnlyKeepAlivesByteByByte", {{0}, {0}, {0}, {0}, {0}, {0}, {0}, {0}}, {}, 2, 0}),
    [](const testing::TestParamInfo<TReassemblyCase>& aInfo) { return aInfo.param.Name; });

TEST(TunnelFramesTest, ResetMidFrameStartsAtAHeader)
{
    TTunnelFrameReassembler reassembler;
    // After 2 bytes, 7 of the 9 announced are still due; Reset drops them.
    EXPECT_EQ(Feed(reassembler, {9, 0, 0, 0, 1, 2}), (TBytes {1, 2}));
    reassembler.Reset();
    EXPECT_TRUE(reassembler.AtFrameBoundary());
    EXPECT_EQ(Feed(reassembler, Frame(CHello)), CHello);

    EXPECT_EQ(Feed(reassembler, {3, 0}), TBytes {});
    // Two bytes of a header are held, and Reset must discard them as well.
    EXPECT_EQ(reassembler.HeaderBytes(), 2u);
    reassembler.Reset();
    EXPECT_EQ(Feed(reassembler, Frame(CWorld)), CWorld) << "a half header is forgotten too";
}

TEST(TunnelFramesTest, DecodesInPlace)
{
    TTunnelFrameReassembler reassembler;
    TBytes stream = Join({Frame(CHello), Frame({}), Frame(CWorld)});
    // Decoding in place works because each payload byte is written at or before its own input
    // position, since header bytes are skipped.
    const size_t count = reassembler.Feed(stream, stream);
    stream.resize(count);
    EXPECT_EQ(stream, Join({CHello, CWorld}));
}

}  // namespace
