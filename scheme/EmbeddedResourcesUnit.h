#pragma once
// Data compiled into the program. The build turns each file of resources/ that is listed in
// scheme/CMakeLists.txt into a byte array (EmbedResource.cmake) and rebuilds it when the file
// changes, so the program needs no data files at run time.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

// The configuration scheme of the РД-6 converter (resources/rd6cmscheme.ini).
inline constexpr std::string_view CRD6SchemeResourceName = "rd6cmscheme";

// The bytes of the resource named aName (exact name, letter case counts), exactly as the file
// holds them; std::nullopt for a name the program does not carry.
std::optional<std::span<const uint8_t>> FindEmbeddedResource(std::string_view aName);
