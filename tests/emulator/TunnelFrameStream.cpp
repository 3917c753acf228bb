/*
 * Writes and reads the length-prefixed frames of a data tunnel. TunnelFrame puts a four-byte
 * little-endian length before the payload. TunnelFrameReader keeps a partial header and the bytes
 * still due across Take calls, so frames may arrive split at any byte.
 */
#include "TunnelFrameStream.h"

#include <algorithm>

namespace rd6emu {

Bytes TunnelHeader(std::uint32_t length)
{
    // Little-endian: a length of 300 (0x12C) gives the bytes 2C 01 00 00.
    return Bytes{static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
                 static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
}

Bytes TunnelFrame(std::span<const std::uint8_t> payload)
{
    Bytes frame = TunnelHeader(static_cast<std::uint32_t>(payload.size()));
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

void TunnelFrameReader::Take(std::span<const std::uint8_t> bytes, Bytes& payload,
                             std::vector<std::uint32_t>& completedFrames)
{
    std::size_t at = 0;
    while (at < bytes.size()) {
        // The header is filled one byte at a time, so a header split over two calls is resumed
        // where it stopped.
        if (headerFill_ < TunnelHeaderSize) {
            header_[headerFill_++] = bytes[at++];
            if (headerFill_ < TunnelHeaderSize)
                continue;
            length_ = static_cast<std::uint32_t>(header_[0]) | static_cast<std::uint32_t>(header_[1]) << 8 |
                      static_cast<std::uint32_t>(header_[2]) << 16 | static_cast<std::uint32_t>(header_[3]) << 24;
            due_ = length_;
        } else {
            const std::size_t take = std::min<std::size_t>(due_, bytes.size() - at);
            payload.insert(payload.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                           bytes.begin() + static_cast<std::ptrdiff_t>(at + take));
            at += take;
            due_ -= static_cast<std::uint32_t>(take);
        }
        // A zero length completes here, on the header's last byte, and reports a 0 (keep-alive).
        // Example: [03 00] then [00 00 AA] then [BB CC] reports the frame of 3 only in the third
        // call.
        if (headerFill_ == TunnelHeaderSize && due_ == 0) {
            completedFrames.push_back(length_);
            headerFill_ = 0;
        }
    }
}

}  // namespace rd6emu
