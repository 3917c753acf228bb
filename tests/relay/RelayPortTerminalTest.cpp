// The pseudo-terminal side of a port on its own: a program's open, write and close that come
// while the relay is busy elsewhere are never taken for the service's own.
#include "RelayTestSupport.h"

#include "PortTerminalUnit.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>

namespace {

class RelayPortTerminalTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Terminal.Create(Port, CTestAccessGroup)); }

    // A quick program: opens the port, writes aText, closes, all before the relay looks.
    void ProgramWritesAndCloses(const std::string& aText)
    {
        const int handle = ::open(Port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(handle, 0);
        ASSERT_EQ(::write(handle, aText.data(), aText.size()), static_cast<ssize_t>(aText.size()));
        ::close(handle);
    }

    TPortDirectory Directory;
    std::string Port = Directory.Port();
    TRelayLog Log {TServiceLogTarget::StdOut};
    TPortTerminal Terminal {Log};
};

// After a session the service opens the slave itself to drop what its program left unread; a
// program that opened, wrote and closed just before must still have its bytes relayed.
TEST_F(RelayPortTerminalTest, AProgramsSessionQueuedBeforeTheDropOfUnreadBytesIsStillRelayed)
{
    Terminal.Check();
    Terminal.RelayPassDone();
    ASSERT_FALSE(Terminal.ClosedSessionOwed());
    ProgramWritesAndCloses("written");
    Terminal.DropUnread();
    Terminal.Check();
    EXPECT_TRUE(Terminal.ClosedSessionOwed()) << "the program's bytes wait in the master";
    std::array<uint8_t, 64> buffer;
    uint32_t count = 0;
    ASSERT_TRUE(Terminal.ReadInput(buffer, count));
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + count), "written");
}

}  // namespace
