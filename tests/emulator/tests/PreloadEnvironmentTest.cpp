/*
 * Checks the helpers that prepare a child program's environment: building the preload list, adding
 * an ASan option, reading an executable's ELF needed libraries to find its ASan runtime, and
 * resolving a program name to a path. The first two are pure string functions, and the rest read
 * files, the environment and PATH.
 */
#include "ElfNeededLibraries.h"
#include "PreloadEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace rd6emu {
namespace {

TEST(PreloadEnvironmentTest, ComposePutsAsanFirstAndUmockdevOnce)
{
    // With no ASan runtime and no existing list, the result is the umockdev library alone.
    EXPECT_EQ(ComposePreload("", ""), "libumockdev-preload.so.0");
    EXPECT_EQ(ComposePreload("libasan.so.8", ""), "libasan.so.8:libumockdev-preload.so.0");
    // The ASan runtime goes first and the umockdev library second, and any existing copy of either
    // is dropped, even when written with a path; spaces and colons both separate the existing
    // entries that follow.
    EXPECT_EQ(ComposePreload("libasan.so.8", "libasan.so.8 libx.so:/usr/lib/libumockdev-preload.so.0"),
              "libasan.so.8:libumockdev-preload.so.0:libx.so");
    // Empty entries from a doubled colon are dropped.
    EXPECT_EQ(ComposePreload("", "libx.so::liby.so"), "libumockdev-preload.so.0:libx.so:liby.so");
}

TEST(PreloadEnvironmentTest, RelaxedLinkOrderIsAddedOnce)
{
    EXPECT_EQ(WithRelaxedAsanLinkOrder(""), "verify_asan_link_order=0");
    EXPECT_EQ(WithRelaxedAsanLinkOrder("detect_leaks=1"), "detect_leaks=1:verify_asan_link_order=0");
    // An option already present keeps its value and nothing is appended.
    EXPECT_EQ(WithRelaxedAsanLinkOrder("verify_asan_link_order=1"), "verify_asan_link_order=1");
}

TEST(PreloadEnvironmentTest, NeededLibrariesOfThisTest)
{
    std::vector<std::string> needed = ElfNeededLibraries("/proc/self/exe");
    EXPECT_NE(std::find(needed.begin(), needed.end(), "libc.so.6"), needed.end());
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_TRUE(AsanRuntimeFor("/proc/self/exe").starts_with("libasan.so"));
#else
    EXPECT_EQ(AsanRuntimeFor("/proc/self/exe"), "");
#endif
    // A missing file and a non-ELF file both give an empty list instead of an error.
    EXPECT_TRUE(ElfNeededLibraries("/nonexistent").empty());
    EXPECT_TRUE(ElfNeededLibraries("/etc/passwd").empty());
}

TEST(PreloadEnvironmentTest, AsanRuntimeCanBeForced)
{
    // Saved and restored afterwards, because setenv changes the environment for the whole process
    // and so for later tests.
    const char* old = std::getenv(AsanRuntimeVariable);
    const std::string saved = old ? old : "";
    setenv(AsanRuntimeVariable, "/opt/libasan.so.9", 1);
    // The forced runtime is returned even for a file that is not ELF.
    EXPECT_EQ(AsanRuntimeFor("/etc/passwd"), "/opt/libasan.so.9");
    if (old)
        setenv(AsanRuntimeVariable, saved.c_str(), 1);
    else
        unsetenv(AsanRuntimeVariable);
}

TEST(PreloadEnvironmentTest, ResolveExecutableLikeExecvp)
{
    EXPECT_EQ(ResolveExecutable("/bin/sh"), "/bin/sh");
    // A bare name is searched along PATH.
    EXPECT_TRUE(ResolveExecutable("sh").ends_with("/sh"));
    EXPECT_THROW(ResolveExecutable("no-such-program-here"), std::runtime_error);
    EXPECT_THROW(ResolveExecutable("/no/such/program"), std::runtime_error);
    EXPECT_THROW(ResolveExecutable(""), std::runtime_error);
}

}  // namespace
}  // namespace rd6emu
