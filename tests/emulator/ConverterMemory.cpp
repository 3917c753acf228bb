/*
 * Keeps written bytes in 4096-byte pages keyed by area and page index. A page is created
 * zero-filled on the first write that touches it. Reads copy byte by byte and leave 0 wherever no
 * page exists.
 */
#include "ConverterMemory.h"

namespace rd6emu {

void ConverterMemory::Write(AreaCode area, std::uint32_t address, std::span<const std::uint8_t> bytes)
{
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The cast wraps the address, so a write of two bytes at 0xFFFFFFFF puts its second byte
        // at address 0, on page 0.
        auto at = static_cast<std::uint32_t>(address + i);
        auto [page, inserted] = pages_.try_emplace(PageKey{area, at / PageSize});
        // A new page must be zeroed, so that its unwritten bytes read 0 like bytes on absent
        // pages.
        if (inserted)
            page->second.fill(0);
        page->second[at % PageSize] = bytes[i];
    }
}

Bytes ConverterMemory::Read(AreaCode area, std::uint32_t address, std::size_t count) const
{
    Bytes bytes(count, 0);
    for (std::size_t i = 0; i < count; ++i) {
        auto at = static_cast<std::uint32_t>(address + i);
        auto page = pages_.find(PageKey{area, at / PageSize});
        if (page != pages_.end())
            bytes[i] = page->second[at % PageSize];
    }
    return bytes;
}

}  // namespace rd6emu
