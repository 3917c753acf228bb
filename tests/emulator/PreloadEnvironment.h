#pragma once
// The environment under which programs see the emulated USB devices: the umockdev preload library in
// LD_PRELOAD (after the AddressSanitizer runtime when the program needs one, since ASan insists on
// coming first) and UMOCKDEV_DIR.

#include <string>
#include <vector>

namespace rd6emu {

inline constexpr const char* UmockdevPreloadLibrary = "libumockdev-preload.so.0";
// Overrides the ASan runtime put first in LD_PRELOAD.
inline constexpr const char* AsanRuntimeVariable = "RD6EMU_ASAN_RUNTIME";

// True when this process runs with the umockdev preload library.
bool UmockdevPreloaded();

// RD6EMU_ASAN_RUNTIME when set; else the libasan the executable needs (e.g. "libasan.so.8"); else "".
std::string AsanRuntimeFor(const std::string& executable);

// "asan:libumockdev-preload.so.0:rest", leaving out empty parts and an older umockdev entry of rest.
std::string ComposePreload(const std::string& asanRuntime, const std::string& rest);

// ASAN_OPTIONS plus verify_asan_link_order=0, for programs further down that the check above misses
// (a test started by a shell script).
std::string WithRelaxedAsanLinkOrder(const std::string& asanOptions);

// The file execvp would run; throws std::runtime_error when there is none.
std::string ResolveExecutable(const std::string& command);

}  // namespace rd6emu
