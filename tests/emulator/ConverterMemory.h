#pragma once
// Sparse memory of one converter: every area is 4 GiB of bytes that read 0 until written.
// Addresses wrap at 2^32. Not thread-safe; the owning converter serialises access.

#include "ConverterArea.h"
#include "EmulatorBytes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <utility>

namespace rd6emu {

class ConverterMemory {
public:
    void Write(AreaCode area, std::uint32_t address, std::span<const std::uint8_t> bytes);
    Bytes Read(AreaCode area, std::uint32_t address, std::size_t count) const;

private:
    static constexpr std::uint32_t PageSize = 4096;
    using Page = std::array<std::uint8_t, PageSize>;
    using PageKey = std::pair<AreaCode, std::uint32_t>;  // area, address / PageSize

    std::map<PageKey, Page> pages_;
};

}  // namespace rd6emu
