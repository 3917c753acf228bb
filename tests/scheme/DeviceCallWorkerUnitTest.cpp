// The hand-off of one device call to a worker thread while the caller keeps pumping events.
// Runs in the ThreadSanitizer tree: the data the call and the caller share is touched by one
// thread at a time, and the sanitizer checks that the hand-offs order those touches.
#include "DeviceCallWorkerUnit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// A pump that sleeps until woken, as an event loop waits for its next event.
class TWaitingPump {
public:
    TEventPump Pump()
    {
        return {[this] {
                    std::unique_lock lock(FMutex);
                    FWoken.wait(lock, [this] { return FWakeups > FSeenWakeups; });
                    FSeenWakeups = FWakeups;
                    ++FPumps;
                },
                [this] {
                    std::lock_guard lock(FMutex);
                    ++FWakeups;
                    FWoken.notify_all();
                }};
    }
    int Pumps()
    {
        std::lock_guard lock(FMutex);
        return FPumps;
    }

private:
    std::mutex FMutex;
    std::condition_variable FWoken;
    int FWakeups = 0;
    int FSeenWakeups = 0;
    int FPumps = 0;
};

class TDeviceFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace

TEST(DeviceCallWorker, CallRunsOnAnotherThreadAndHandsItsResultAndDataBack)
{
    // Plain data the caller prepares, the call changes and the caller reads again.
    std::vector<int> memory{1, 2, 3};
    const auto caller = std::this_thread::get_id();
    std::thread::id callThread;
    TWaitingPump pump;

    const std::string result = RunDeviceCallFor(
        [&] {
            callThread = std::this_thread::get_id();
            memory.push_back(4);
            return std::string("РД-6 r1.004");
        },
        pump.Pump());

    EXPECT_EQ(result, "РД-6 r1.004");
    EXPECT_NE(callThread, caller);
    EXPECT_EQ(memory, (std::vector<int>{1, 2, 3, 4}));
    // Only the finished call wakes the pump: it waited once at most (not at all when the call
    // ended before the first wait).
    EXPECT_LE(pump.Pumps(), 1);
}

TEST(DeviceCallWorker, CallerKeepsPumpingOnItsOwnThreadWhileTheCallRuns)
{
    // The call ends only after the caller has pumped three times: a caller that waited for
    // the call without pumping would hang here.
    std::atomic<int> pumps{0};
    std::atomic<bool> pumpedElsewhere{false};
    const auto caller = std::this_thread::get_id();
    std::mutex mutex;
    std::condition_variable pumped;

    const bool read = RunDeviceCallFor(
        [&] {
            std::unique_lock lock(mutex);
            pumped.wait(lock, [&] { return pumps >= 3; });
            return true;
        },
        {[&] {
             if (std::this_thread::get_id() != caller)
                 pumpedElsewhere = true;
             std::lock_guard lock(mutex);
             ++pumps;
             pumped.notify_all();
         },
         {}});

    EXPECT_TRUE(read);
    EXPECT_GE(pumps, 3);
    EXPECT_FALSE(pumpedElsewhere);
}

TEST(DeviceCallWorker, FailuresOfTheCallAreRethrownOnTheCaller)
{
    TWaitingPump pump;
    try {
        RunDeviceCall([] { throw TDeviceFailure("Чтение: ошибка!"); }, pump.Pump());
        FAIL() << "the call's failure was lost";
    } catch (const TDeviceFailure& failure) {
        EXPECT_STREQ(failure.what(), "Чтение: ошибка!");
    }

    // A value-returning call that fails returns nothing.
    EXPECT_THROW(RunDeviceCallFor([]() -> int { throw std::out_of_range("address"); }, pump.Pump()),
                 std::out_of_range);
}

TEST(DeviceCallWorker, WithoutAPumpTheCallerOnlyWaits)
{
    int value = 0;
    RunDeviceCall([&] { value = 7; }, {});
    EXPECT_EQ(value, 7);
}

TEST(DeviceCallWorker, PumpFailureWaitsForTheCallAndGivesWayToTheCallsOwn)
{
    struct TCase {
        const char* Name;
        bool CallFails;
        const char* Expected;
    };
    const TCase cases[] = {
        {"only the pump fails", false, "pump"},
        {"both fail", true, "call"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.Name);
        std::atomic<bool> pumpFailed{false};
        bool callEnded = false;
        try {
            RunDeviceCall(
                [&] {
                    // The call outlives the pump's failure: the caller must still wait for it.
                    while (!pumpFailed)
                        std::this_thread::yield();
                    callEnded = true;
                    if (test.CallFails)
                        throw std::runtime_error("call");
                },
                {[&] {
                     pumpFailed = true;
                     throw std::runtime_error("pump");
                 },
                 {}});
            ADD_FAILURE() << "no failure came back";
        } catch (const std::runtime_error& failure) {
            EXPECT_STREQ(failure.what(), test.Expected);
        }
        EXPECT_TRUE(callEnded);
    }
}
