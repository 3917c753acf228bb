// The tunnel stream may be cut anywhere by TCP: whatever the cuts, the reassembler must give
// the same payload and end in the same state as when it sees the whole stream at once.
// The first bytes of the input choose the cuts, the rest is the stream.
#include "TunnelFramesUnit.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    if (aSize < 1)
        return 0;
    const size_t cutBytes = std::min<size_t>(aData[0] % 16, aSize - 1);
    const std::span<const uint8_t> cuts(aData + 1, cutBytes);
    const std::span<const uint8_t> stream(aData + 1 + cutBytes, aSize - 1 - cutBytes);

    TTunnelFrameReassembler whole;
    std::vector<uint8_t> expected(stream.size());
    expected.resize(whole.Feed(stream, expected));

    TTunnelFrameReassembler pieces;
    std::vector<uint8_t> got;
    std::vector<uint8_t> buffer;
    size_t offset = 0;
    size_t cut = 0;
    while (offset < stream.size()) {
        // Each cut byte is a chunk length (0 meaning an empty read); then 7-byte chunks.
        const size_t length = cut < cuts.size() ? cuts[cut++] : 7;
        const size_t take = std::min(length, stream.size() - offset);
        buffer.assign(stream.begin() + static_cast<ptrdiff_t>(offset),
                      stream.begin() + static_cast<ptrdiff_t>(offset + take));
        // Decode in place, as the relay does with its receive buffer.
        const size_t count = pieces.Feed(buffer, buffer);
        if (count > take)
            std::abort();
        got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(count));
        offset += take;
    }

    if (got != expected || pieces.PayloadDue() != whole.PayloadDue() ||
        pieces.HeaderBytes() != whole.HeaderBytes() || pieces.Frames() != whole.Frames() ||
        pieces.KeepAlives() != whole.KeepAlives())
        std::abort();
    return 0;
}
