/*
 * Builds descriptor test inputs: DescriptorArea puts a six-byte header in front of a block,
 * DescriptorBlock turns a JSON document into such a block, and TTestTextDescriptor fills its text
 * with letters from a seeded generator.
 */
#include "DescriptorTestSupport.h"

#include <algorithm>
#include <random>

std::vector<uint8_t> DescriptorArea(const std::vector<uint8_t>& aBlock, uint8_t aMajor, uint8_t aMinor)
{
    // Six header bytes come before the block. A 300-byte block gives length bytes 0x2C and then
    // 0x01.
    std::vector<uint8_t> area(6 + aBlock.size());
    area[0] = 'Q';
    area[1] = 'K';
    area[2] = aMajor;
    area[3] = aMinor;
    area[4] = static_cast<uint8_t>(aBlock.size() & 0xFF);
    area[5] = static_cast<uint8_t>(aBlock.size() >> 8);
    std::copy(aBlock.begin(), aBlock.end(), area.begin() + 6);
    return area;
}

std::vector<uint8_t> DescriptorBlock(const std::string& aJSON)
{
    return CompressDescriptorText(Utf8ToUtf16LE(aJSON));
}

TTestTextDescriptor::TTestTextDescriptor(size_t aLength)
{
    // The fixed seed gives the same letters each time, so sizes measured from this text stay
    // stable.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> letter('a', 'z');
    FText.reserve(aLength);
    for (size_t i = 0; i < aLength; ++i)
        FText += static_cast<char>(letter(random));
}
