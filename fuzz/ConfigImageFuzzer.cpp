// Configuration images come from converters: any bytes must parse, describe and pack without
// a crash, and what Pack writes must parse back to the same record (the counts aside, which
// Pack leaves to the converter).
#include "TRD6ConfigUnit.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    TRD6Config first;
    const std::span<const uint8_t> input(aData, aSize);
    if (!first.Parse(input)) {
        if (aSize >= CRD6ConfigParseSize)
            __builtin_trap();
        return 0;
    }
    (void)first.CreateRS232Description();
    (void)first.CreateRS485Description();
    if (SerialNumberToString(first.FSerialNumber).size() != first.FSerialNumber.size())
        __builtin_trap();

    std::array<uint8_t, CRD6ConfigImageSize> image;
    first.Pack(image);
    TRD6Config second;
    if (!second.Parse(image))
        __builtin_trap();
    if (second.RS232Count != 0 || second.RS485Count != 0)
        __builtin_trap();
    second.RS232Count = first.RS232Count;
    second.RS485Count = first.RS485Count;
    if (std::memcmp(&first, &second, sizeof first) != 0)
        __builtin_trap();
    return 0;
}
