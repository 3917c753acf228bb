/*
 * Looks a resource up by name in a fixed table. Each entry holds a name, a pointer to a byte array
 * defined in generated sources, and the address of its size. A match comes back as a span over
 * those bytes.
 */
#include "EmbeddedResourcesUnit.h"

#include <array>
#include <cstddef>

// Defined by the sources that EmbedResource.cmake writes into the build tree.
namespace rd6resources {
extern const std::uint8_t rd6cmscheme[];
extern const std::size_t rd6cmschemeSize;
}  // namespace rd6resources

namespace {

struct TEmbeddedResource {
    std::string_view Name;
    const uint8_t* Bytes;
    const std::size_t* Size;
};

// The size is held by address and read at each lookup, so the table needs only the generated
// symbols, not their values.
const std::array<TEmbeddedResource, 1> CEmbeddedResources = {{
    {CRD6SchemeResourceName, rd6resources::rd6cmscheme, &rd6resources::rd6cmschemeSize},
}};

}  // namespace

std::optional<std::span<const uint8_t>> FindEmbeddedResource(std::string_view aName)
{
    // A linear search that compares names byte by byte: letter case counts, and the first equal
    // entry wins.
    for (const TEmbeddedResource& resource : CEmbeddedResources)
        if (resource.Name == aName)
            return std::span<const uint8_t>(resource.Bytes, *resource.Size);
    return std::nullopt;
}
