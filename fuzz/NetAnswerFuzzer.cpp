// Answers on Ethernet come from the network: whatever the bytes, the parsers must copy only
// bytes that arrived, never past the caller's buffer, and report a length that fits both.
//
// Input: byte 0 picks the parser, byte 1 the caller's buffer size (bit 6: no buffer), byte 2
// the chunk sizes of the TCP stream; the rest is the datagram or stream.
#include "ExchangeUDPUnit.h"
#include "ExchangeWiFiUnit.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace {

void Check(bool aCondition)
{
    if (!aCondition)
        __builtin_trap();
}

// Exactly aSize bytes on the heap, so the sanitizer sees any write past it.
std::vector<uint8_t> CallerBuffer(size_t aSize)
{
    return std::vector<uint8_t>(aSize, 0xEE);
}

void CheckRead(std::span<const uint8_t> aAnswer, size_t aCount)
{
    auto buffer = CallerBuffer(aCount);
    if (CheckReadAnswer(aAnswer, buffer) == TAnswerVerdict::Good) {
        Check(aAnswer.size() >= CPacketAnswerDataOffset + aCount);
        Check(std::equal(buffer.begin(), buffer.end(), aAnswer.begin() + CPacketAnswerDataOffset));
    } else {
        Check(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0xEE; }));
    }
}

void CheckCommand(std::span<const uint8_t> aAnswer, size_t aMaxLength, size_t aBufferSize, bool aWithBuffer)
{
    auto storage = CallerBuffer(aBufferSize);
    // An empty vector has no data pointer: that too means no buffer.
    aWithBuffer = aWithBuffer && storage.data() != nullptr;
    std::span<uint8_t> buffer = aWithBuffer ? std::span<uint8_t>(storage.data(), storage.size()) : std::span<uint8_t>();
    uint16_t length = 0xBEEF;
    if (CheckCommandAnswer(aAnswer, aMaxLength, buffer, length) == TAnswerVerdict::Good) {
        Check(length <= aMaxLength);
        Check(CPacketCommandDataOffset + length <= aAnswer.size());
        if (aWithBuffer) {
            Check(length <= storage.size());
            Check(std::equal(storage.begin(), storage.begin() + length, aAnswer.begin() + CPacketCommandDataOffset));
        }
    } else {
        Check(length == 0xBEEF);
    }
}

void CheckDiscovery(std::span<const uint8_t> aAnswer)
{
    std::string id;
    if (ParseDiscoveryAnswer(aAnswer, id)) {
        const size_t texts = aAnswer.size() > CPacketCommandDataOffset ? aAnswer.size() - CPacketCommandDataOffset : 0;
        Check(id.size() <= texts);
        Check(id.find('\0') == std::string::npos);
    }
}

// Feeds the stream in chunks as the socket loop does: at most what the collector wants.
void CheckCollector(std::span<const uint8_t> aStream, uint8_t aChunkSeed, size_t aBufferSize, size_t aMemoryCount)
{
    auto collector = aMemoryCount == 0 ? TTCPAnswerCollector::ForCommand()
                                       : TTCPAnswerCollector::ForMemory(CPacketAnswerDataOffset + aMemoryCount);
    size_t position = 0;
    size_t chunk = 1 + aChunkSeed % 17;
    while (position < aStream.size() && collector.Wanted() > 0) {
        const size_t size = std::min({chunk, aStream.size() - position, collector.Wanted()});
        Check(collector.Feed(aStream.subspan(position, size)) == size);
        position += size;
        chunk = 1 + (chunk * 7 + aChunkSeed) % 211;
    }
    Check(collector.Bytes().size() == position);
    Check(std::equal(collector.Bytes().begin(), collector.Bytes().end(), aStream.begin()));
    Check(collector.Bytes().size() <= std::max(CTCPCommandCollectSize, CTCPMaxAnswerSize));
    if (aMemoryCount == 0)
        CheckCommand(collector.Bytes(), 0xFFFF, aBufferSize, true);
    else
        CheckRead(collector.Bytes(), aMemoryCount);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    if (aSize < 3)
        return 0;
    const uint8_t mode = aData[0];
    const size_t size = aData[1] % 64;
    const uint8_t chunkSeed = aData[2];
    const std::span<const uint8_t> answer(aData + 3, aSize - 3);

    switch (mode % 6) {
    case 0: CheckRead(answer, size + 1); break;
    case 1: Check(CheckWriteAnswer(answer) != TAnswerVerdict::Good || (answer.size() >= 4 && answer[0] == 0)); break;
    case 2: CheckCommand(answer, CUDPMaxAnswerLength, size, (aData[1] & 0x40) == 0); break;
    case 3: CheckDiscovery(answer); break;
    case 4: CheckCollector(answer, chunkSeed, size, 0); break;
    case 5: CheckCollector(answer, chunkSeed, size, size + 1); break;
    }
    return 0;
}
