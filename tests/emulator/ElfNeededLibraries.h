#pragma once
// The DT_NEEDED entries of a 64-bit ELF file, read from its section table. Used to tell whether a
// program was built with AddressSanitizer (it then needs libasan.so.N) without running ldd.

#include <string>
#include <vector>

namespace rd6emu {

// Empty for anything that is not a readable little-endian 64-bit ELF file with a dynamic section.
std::vector<std::string> ElfNeededLibraries(const std::string& path);

}  // namespace rd6emu
