/*
 * Tests the signal recorder. SetUp installs it for SIGHUP, SIGTERM and SIGUSR1 and drains anything
 * pending, so each test starts empty. TakeRecordedSignals returns each waiting signal once, in
 * order of first arrival, and the recorder's descriptor polls readable while signals wait.
 * TSignalsBlockedScope blocks signals for threads started inside it and restores the mask on exit.
 */
#include "ServiceSignalsUnit.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <thread>
#include <vector>

namespace {

class ServiceSignalsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        InstallSignalRecorder({SIGHUP, SIGTERM, SIGUSR1});
        TakeRecordedSignals();
    }
    void TearDown() override { RemoveSignalRecorder({SIGHUP, SIGTERM, SIGUSR1}); }
};

TEST_F(ServiceSignalsTest, RepeatsMergeAndDifferentSignalsKeepTheirOrder)
{
    EXPECT_TRUE(TakeRecordedSignals().empty());
    for (int i = 0; i < 100; ++i)
        ::raise(SIGHUP);
    ::raise(SIGUSR1);
    ::raise(SIGHUP);
    // The last SIGHUP merges with the first hundred, so SIGHUP still comes before SIGUSR1.
    EXPECT_EQ(TakeRecordedSignals(), (std::vector<int>{SIGHUP, SIGUSR1}));
    EXPECT_TRUE(TakeRecordedSignals().empty());

    ::raise(SIGTERM);
    ::raise(SIGHUP);
    // Order follows arrival, not signal numbers.
    EXPECT_EQ(TakeRecordedSignals(), (std::vector<int>{SIGTERM, SIGHUP}));
}

TEST_F(ServiceSignalsTest, DescriptorIsReadableWhileSignalsWait)
{
    pollfd pending{SignalRecorderDescriptor(), POLLIN, 0};
    ASSERT_GE(pending.fd, 0);
    EXPECT_EQ(::poll(&pending, 1, 0), 0);
    ::raise(SIGTERM);
    EXPECT_EQ(::poll(&pending, 1, 0), 1);
    EXPECT_EQ(TakeRecordedSignals(), std::vector<int>{SIGTERM});
    // Taking the signals makes the descriptor quiet again.
    EXPECT_EQ(::poll(&pending, 1, 0), 0);
}

TEST_F(ServiceSignalsTest, ThreadsStartedInABlockedScopeKeepTheSignalsBlocked)
{
    bool blocked = false;
    {
        const TSignalsBlockedScope scope({SIGHUP, SIGTERM});
        // A new thread inherits its creator's signal mask, which is what this checks.
        std::thread([&] {
            sigset_t mask;
            pthread_sigmask(SIG_BLOCK, nullptr, &mask);
            blocked = sigismember(&mask, SIGHUP) == 1 && sigismember(&mask, SIGTERM) == 1;
        }).join();
    }
    EXPECT_TRUE(blocked);
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    EXPECT_EQ(sigismember(&mask, SIGHUP), 0) << "the calling thread gets its mask back";
}

} // namespace
