/*
 * Hands out a loaded frame piece by piece, from a position that Load and Restart set back to zero.
 */
#include "ScreenFrame.h"

#include <utility>

namespace rd6emu {

void ScreenFrame::Load(Bytes frame)
{
    frame_ = std::move(frame);
    position_ = 0;
}

std::optional<Bytes> ScreenFrame::Next(std::size_t count)
{
    // The position never passes the size, so this subtraction cannot wrap.
    if (count > frame_.size() - position_)
        return std::nullopt;
    const auto from = frame_.begin() + static_cast<std::ptrdiff_t>(position_);
    position_ += count;
    return Bytes(from, from + static_cast<std::ptrdiff_t>(count));
}

}  // namespace rd6emu
