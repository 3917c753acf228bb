#pragma once
// The picture a converter with a large colour display hands out for a screenshot: one fixed
// frame read in order. Every read of area 'z' takes the next bytes, whatever its address; the
// command 0x79 (no data) starts over. A read that the rest of the frame cannot fill is refused
// and takes nothing. Not thread-safe; the owning converter serialises access.

#include "ConverterArea.h"
#include "EmulatorBytes.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace rd6emu {

inline constexpr AreaCode ScreenFrameArea = 0x7A;             // 'z'
inline constexpr std::uint8_t ScreenRestartCommand = 0x79;
inline constexpr std::size_t ScreenFrameSize = 800 * 480 * 2;  // 16-bit pixels, rows top first

class ScreenFrame {
public:
    // The frame to hand out from now on, from its start. Empty (the start-up state): every read is refused.
    void Load(Bytes frame);
    void Restart() { position_ = 0; }
    // The next count bytes, or nullopt (nothing taken) when fewer remain.
    std::optional<Bytes> Next(std::size_t count);
    std::size_t Position() const { return position_; }

private:
    Bytes frame_;
    std::size_t position_ = 0;
};

}  // namespace rd6emu
