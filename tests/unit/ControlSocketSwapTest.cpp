// The control socket's file between bind and listen: a symlink swapped in there must not pass
// the socket's mode or group on to the file it points to.
#include "ControlSocketUnit.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Armed by a test: a bind at this path is followed at once by the swap below.
std::string GSwapPath;
std::string GSwapTarget;

// Moves the fresh socket file aside and puts a symlink to GSwapTarget in its place, as a local
// user with write access to the directory could between two system calls.
void SwapIn(const sockaddr* aAddress, socklen_t aLength)
{
    if (GSwapPath.empty() || aAddress->sa_family != AF_UNIX)
        return;
    const auto* unixAddress = reinterpret_cast<const sockaddr_un*>(aAddress);
    const std::string path(unixAddress->sun_path, aLength - offsetof(sockaddr_un, sun_path));
    if (path != GSwapPath)
        return;
    std::filesystem::rename(path, path + ".moved");
    std::filesystem::create_symlink(GSwapTarget, path);
}

} // namespace

// Every bind of this test program passes here; only an armed path is swapped.
extern "C" int bind(int aSocket, const sockaddr* aAddress, socklen_t aLength)
{
    using TBind = int (*)(int, const sockaddr*, socklen_t);
    static const auto realBind = reinterpret_cast<TBind>(::dlsym(RTLD_NEXT, "bind"));
    const int result = realBind(aSocket, aAddress, aLength);
    if (result == 0)
        SwapIn(aAddress, aLength);
    return result;
}

namespace {

TEST(ControlSocketSwapTest, ModeAndGroupNeverFollowASymlinkSwappedInAfterBind)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving the socket a group needs root";
    std::string pattern = "/tmp/rd6-sw-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::string directory = pattern;
    const std::string victim = directory + "/victim";
    std::ofstream(victim) << "root's file";
    ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
    ASSERT_EQ(::chown(victim.c_str(), 0, 0), 0);

    GSwapPath = directory + "/rd6d.socket";
    GSwapTarget = victim;
    {
        TControlSocket server(GSwapPath);
        server.CreateControlSocket(4242);
        GSwapPath.clear();

        struct stat status{};
        ASSERT_EQ(::stat(victim.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0600u);
        EXPECT_EQ(status.st_gid, 0u);
        // The socket itself was born with its mode, before anything could take its place.
        ASSERT_EQ(::lstat((directory + "/rd6d.socket.moved").c_str(), &status), 0);
        EXPECT_TRUE(S_ISSOCK(status.st_mode));
        EXPECT_EQ(status.st_mode & 07777, 0660u);
    }
    // The swapped-in symlink is not the socket: closing leaves it.
    EXPECT_TRUE(std::filesystem::is_symlink(directory + "/rd6d.socket"));
    std::filesystem::remove_all(directory);
}

} // namespace
