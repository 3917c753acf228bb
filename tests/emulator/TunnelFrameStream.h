#pragma once
// The converter's side of a TCP data tunnel: frames of a 4-byte little-endian payload length
// and the payload; length 0 is a keep-alive. The reader takes the byte stream in any pieces
// and reports every frame it completes, so the journal can show what the host sent frame by
// frame (sizes, keep-alives, where they fell).

#include "EmulatorBytes.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace rd6emu {

constexpr std::size_t TunnelHeaderSize = 4;

// The header of a frame announcing `length` payload bytes.
Bytes TunnelHeader(std::uint32_t length);
// A whole frame.
Bytes TunnelFrame(std::span<const std::uint8_t> payload);

class TunnelFrameReader {
public:
    // Takes the next bytes of the stream; payload bytes are appended to `payload` and the size
    // of every frame completed here to `completedFrames`.
    void Take(std::span<const std::uint8_t> bytes, Bytes& payload, std::vector<std::uint32_t>& completedFrames);
    // Header bytes or payload of an unfinished frame are held.
    bool MidFrame() const { return headerFill_ != 0 || due_ != 0; }

private:
    std::uint8_t header_[TunnelHeaderSize] = {};
    std::size_t headerFill_ = 0;
    std::uint32_t length_ = 0;
    std::uint32_t due_ = 0;
};

}  // namespace rd6emu
