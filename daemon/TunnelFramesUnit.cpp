/*
 * Builds and parses the tunnel's length-prefixed frames. EncodeTunnelFrame writes the header one
 * byte at a time, least significant first, and copies the payload behind it. The reassembler's
 * Feed strips headers out of the arriving stream. It keeps a partial header and the count of
 * payload still due between calls.
 */
#include "TunnelFramesUnit.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

size_t EncodeTunnelFrame(std::span<const uint8_t> aPayload, TTunnelFrameBuffer& aFrame)
{
    if (aPayload.size() > CTunnelMaxFramePayload)
        throw std::length_error("tunnel frame payload of " + std::to_string(aPayload.size()) + " bytes");
    const auto length = static_cast<uint32_t>(aPayload.size());
    for (size_t i = 0; i < CTunnelFrameHeaderSize; ++i)
        aFrame[i] = static_cast<uint8_t>(length >> (8 * i));
    if (!aPayload.empty())
        std::memcpy(aFrame.data() + CTunnelFrameHeaderSize, aPayload.data(), aPayload.size());
    return CTunnelFrameHeaderSize + aPayload.size();
}

size_t TTunnelFrameReassembler::Feed(std::span<const uint8_t> aInput, std::span<uint8_t> aPayload)
{
    if (aPayload.size() < aInput.size())
        throw std::length_error("tunnel reassembler: payload buffer smaller than the input");
    size_t in = 0;
    size_t out = 0;
    while (in < aInput.size()) {
        if (FPayloadDue > 0) {
            const size_t take = std::min<size_t>(FPayloadDue, aInput.size() - in);
            // out <= in always, so this also works in place.
            std::memmove(aPayload.data() + out, aInput.data() + in, take);
            in += take;
            out += take;
            FPayloadDue -= static_cast<uint32_t>(take);
            continue;
        }
        // A header split across two Feed calls resumes here, because FHeaderFill and FHeader
        // survive between calls.
        FHeader[FHeaderFill++] = aInput[in++];
        if (FHeaderFill < CTunnelFrameHeaderSize)
            continue;
        FHeaderFill = 0;
        uint32_t length = 0;
        for (size_t i = 0; i < CTunnelFrameHeaderSize; ++i)
            length |= static_cast<uint32_t>(FHeader[i]) << (8 * i);
        ++FFrames;
        if (length == 0)
            ++FKeepAlives;
        // A keep-alive leaves FPayloadDue at 0, so the next input byte starts another header.
        FPayloadDue = length;
    }
    return out;
}

void TTunnelFrameReassembler::Reset()
{
    FHeaderFill = 0;
    FPayloadDue = 0;
}
