#pragma once
// Single bits and bit ranges in byte buffers, as converter configuration images pack flags
// and small numbers. Bit N is bit N mod 8 of byte N div 8; bit 0 is the least significant
// bit of the first byte.
//
// Bit numbers may come from scheme files, so they are checked: a bit outside the buffer, or
// a range of more than 32 bits, throws Exception before anything is read or written.
// A range whose last bit comes before its first is empty (0 / no change), as before.
#include <cstdint>
#include <span>

// aCell with every bit of aMask cleared.
void ClearBitMask(uint32_t& aCell, uint32_t aMask);

bool GetBit(std::span<const uint8_t> aData, uint16_t aBit);
// Other bits of the byte stay as they were.
void SetBit(std::span<uint8_t> aData, uint16_t aBit, bool aValue);

// Bit i of the result is buffer bit aFromBit + i, for i = 0 .. aToBit - aFromBit; higher bits 0.
uint32_t GetBitField(std::span<const uint8_t> aData, uint16_t aFromBit, uint16_t aToBit);
// Buffer bit aFromBit + i := bit i of aValue; bits outside the range are never touched.
void SetBitField(std::span<uint8_t> aData, uint16_t aFromBit, uint16_t aToBit, uint32_t aValue);
