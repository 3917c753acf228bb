#pragma once
// Descriptor bytes and documents for tests: area-D images built by hand, and a descriptor
// whose document does not compress.
#include "DescriptorUnit.h"

#include <cstdint>
#include <string>
#include <vector>

// "QK", aMajor, aMinor, the block's length (16 bits, little endian), then the block.
std::vector<uint8_t> DescriptorArea(const std::vector<uint8_t>& aBlock, uint8_t aMajor = 1, uint8_t aMinor = 0);
// The block of a document: its UTF-16LE text compressed.
std::vector<uint8_t> DescriptorBlock(const std::string& aJSON);

// A descriptor packing "text": aLength random small Latin letters (a fixed seed), which
// compress to about 0.6 bytes a letter.
class TTestTextDescriptor : public TDescriptor {
public:
    explicit TTestTextDescriptor(size_t aLength);
    void PackJSON(nlohmann::ordered_json& aJSONObject) const override { aJSONObject["text"] = FText; }
    void CollectVariables(std::vector<TVariable*>&, bool) const override {}

private:
    std::string FText;
};
