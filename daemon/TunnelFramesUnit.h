#pragma once
// Frames of the converter's TCP data tunnel: a 4-byte little-endian payload length, then the
// payload. Length 0 is a keep-alive. The stream may split or join frames anywhere, so the
// receive side is a streaming reassembler: it keeps only the header bytes seen so far and the
// count still due for the current frame, and never allocates by the announced length.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr size_t CTunnelFrameHeaderSize = 4;
// The most payload this side puts into one frame.
inline constexpr size_t CTunnelMaxFramePayload = 1024;
inline constexpr size_t CTunnelMaxFrameSize = CTunnelFrameHeaderSize + CTunnelMaxFramePayload;

using TTunnelFrameBuffer = std::array<uint8_t, CTunnelMaxFrameSize>;

// Writes one frame of at most CTunnelMaxFramePayload bytes into aFrame and returns its size;
// an empty payload gives a keep-alive. A longer payload is a caller's error: std::length_error.
size_t EncodeTunnelFrame(std::span<const uint8_t> aPayload, TTunnelFrameBuffer& aFrame);

class TTunnelFrameReassembler {
public:
    // Takes the next bytes of the stream and writes the payload bytes among them, in order,
    // to aPayload; returns how many. The payload is never longer than the input, so an
    // aPayload of aInput's size always suffices (a shorter one: std::length_error, nothing
    // taken). aPayload may be aInput itself: payload bytes only ever move forward.
    size_t Feed(std::span<const uint8_t> aInput, std::span<uint8_t> aPayload);
    // Forgets a partly received frame: a new connection starts at a header.
    void Reset();

    // Payload bytes still due for the frame in progress.
    uint32_t PayloadDue() const { return FPayloadDue; }
    // Header bytes of the next frame received so far (0..3).
    size_t HeaderBytes() const { return FHeaderFill; }
    bool AtFrameBoundary() const { return FHeaderFill == 0 && FPayloadDue == 0; }
    uint64_t KeepAlives() const { return FKeepAlives; }
    uint64_t Frames() const { return FFrames; }  // keep-alives included

private:
    std::array<uint8_t, CTunnelFrameHeaderSize> FHeader {};
    size_t FHeaderFill = 0;
    uint32_t FPayloadDue = 0;
    uint64_t FKeepAlives = 0;
    uint64_t FFrames = 0;
};
