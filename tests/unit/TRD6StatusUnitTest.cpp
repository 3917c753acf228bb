/*
 * Tests the shared-memory status block kept for each port path. TRD6StatusOwner creates a named
 * POSIX shared-memory object, marks it live with a flock, and publishes snapshots under a
 * semaphore inside the block. CopyStatus reads them back through a TStatusSemaphoreGate. The
 * StatusBlockTest fixture gives every test fresh port paths under a prefix made from this
 * process's id, and after each test it fails if any name under that prefix still exists. The tests
 * cover how block names are formed, the attributes of a new block, refusal of a live block,
 * replacement of leftovers, moves, and behaviour when the semaphore is stuck or contended.
 */
#include "../support/StatusBlockLeftovers.h"
#include "TRD6StatusUnit.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

namespace {

// Port paths unique to this process and test; a test that leaves a block behind fails.
class StatusBlockTest : public ::testing::Test {
protected:
    // This runs after the test body has returned, so owners declared in the body are already
    // destroyed by then; any block name left under this process's prefix fails the test.
    void TearDown() override
    {
        FailOnStatusBlocksLeftBehind(Prefix());
    }

    // With pid 4242 this gives "/rd6-unit-4242-", so two runs of this binary at the same time
    // never share names.
    static std::string Prefix() { return "/rd6-unit-" + std::to_string(getpid()) + "-"; }
    static std::string UniqueVCP(const std::string& aName = "ttyS1")
    {
        // The counter is shared by all tests in the process, so no two calls return the same path:
        // the first call gives "/rd6-unit-4242-1/ttyS1", the next "/rd6-unit-4242-2/ttyS1".
        static int counter = 0;
        return Prefix() + std::to_string(++counter) + "/" + aName;
    }
    static bool NameExists(const std::string& aVCP)
    {
        // Without O_CREAT this only probes for the name; a failed open for any reason counts as
        // absent.
        const int descriptor = shm_open(StatusBlockName(aVCP).c_str(), O_RDONLY | O_CLOEXEC, 0);
        if (descriptor < 0)
            return false;
        close(descriptor);
        return true;
    }
    // Whether someone else holds the block's liveness lock.
    static bool HeldByAnother(const std::string& aVCP)
    {
        const int descriptor = shm_open(StatusBlockName(aVCP).c_str(), O_RDONLY | O_CLOEXEC, 0);
        if (descriptor < 0)
            return false;
        // flock locks belong to open file descriptions, so this fresh open conflicts with the
        // owner's lock even within this process. Any error other than EWOULDBLOCK counts as not
        // held, and a lock taken here is dropped by the close below.
        const bool held = flock(descriptor, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        close(descriptor);
        return held;
    }
};

// Every 32-bit word of the snapshot holds aCounter, so a torn copy shows two values.
TRD6StatusSnapshot CounterSnapshot(uint32_t aCounter)
{
    // CounterSnapshot(7) fills every word with 7 and then copies those bytes over the snapshot.
    TRD6StatusSnapshot snapshot;
    uint32_t words[sizeof snapshot / 4];
    std::fill(std::begin(words), std::end(words), aCounter);
    std::memcpy(&snapshot, words, sizeof snapshot);
    return snapshot;
}

bool HoldsOneCounter(const TRD6StatusSnapshot& aSnapshot, uint32_t& aCounter)
{
    uint32_t words[sizeof aSnapshot / 4];
    std::memcpy(words, &aSnapshot, sizeof aSnapshot);
    aCounter = words[0];
    // aCounter always receives the first word, even when the result is false, so a caller can
    // report what it saw.
    return std::all_of(std::begin(words), std::end(words), [&](uint32_t w) { return w == words[0]; });
}

TEST(StatusBlockNameTest, SlashesBecomeDashes)
{
    // The path's leading slash becomes the dash after the fixed prefix.
    EXPECT_EQ(StatusBlockName("/dev/rd6/ttyS1"), "/RD6SharedMemory-dev-rd6-ttyS1");
    // "a-b" and "a/b" give the same block name; the refusal test relies on this collision.
    EXPECT_EQ(StatusBlockName("/dev/rd6/a-b"), StatusBlockName("/dev/rd6/a/b"));
    // Non-ASCII bytes pass through unchanged.
    EXPECT_EQ(StatusBlockName("/tmp/порт/ttyS0"), "/RD6SharedMemory-tmp-порт-ttyS0");
}

TEST_F(StatusBlockTest, CreateMakesALockedZeroedBlockOfTheGivenGroup)
{
    const std::string vcp = UniqueVCP();
    // A 077 mask would strip the group bits from a creation mode, so getting 0660 below shows that
    // Create sets the mode itself. The mask is restored before the assertion so a failure cannot
    // leak it into later tests.
    const mode_t oldMask = umask(077);
    TRD6StatusOwner owner;
    const bool created = owner.Create(vcp, 20);
    umask(oldMask);
    ASSERT_TRUE(created) << RD6StatusStepName(owner.FailedStep()) << " " << owner.FailedErrno();

    struct stat object;
    ASSERT_EQ(fstat(owner.Descriptor(), &object), 0);
    EXPECT_EQ(object.st_mode & 07777, 0660u);
    EXPECT_EQ(object.st_gid, 20u);
    // The object is sized to 128 bytes.
    EXPECT_EQ(object.st_size, 128);
    EXPECT_NE(fcntl(owner.Descriptor(), F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_TRUE(HeldByAnother(vcp));
    int value = -1;
    ASSERT_EQ(sem_getvalue(&owner.Block()->Semaphore, &value), 0);
    // The semaphore starts at 1, so the first publish or copy can take it at once.
    EXPECT_EQ(value, 1);
    const auto* data = reinterpret_cast<const uint8_t*>(owner.Block()) + CRD6StatusDataOffset;
    EXPECT_TRUE(std::all_of(data, data + sizeof(TRD6StatusSnapshot), [](uint8_t b) { return b == 0; }));

    // Close must both unlink the name and leave the owner inactive.
    owner.Close();
    EXPECT_FALSE(NameExists(vcp));
    EXPECT_FALSE(owner.Active());
}

TEST_F(StatusBlockTest, ALiveBlockIsRefusedAndLeftAsItWas)
{
    // The name ends in "a-b" so that the loop below can build the colliding "a/b" path from it.
    const std::string vcp = UniqueVCP("a-b");
    TRD6StatusOwner first;
    ASSERT_TRUE(first.Create(vcp, gid_t(-1)));
    ASSERT_TRUE(first.Publish(CounterSnapshot(7)));

    // The same path, and a path whose block name collides with it.
    const std::string colliding = vcp.substr(0, vcp.size() - 3) + "a/b";
    // If vcp is "/rd6-unit-4242-2/a-b", dropping three characters and appending "a/b" gives
    // "/rd6-unit-4242-2/a/b", which maps to the same block.
    for (const std::string& path : {vcp, colliding}) {
        SCOPED_TRACE(path);
        TRD6StatusOwner second;
        EXPECT_FALSE(second.Create(path, gid_t(-1)));
        // Failing at Lock with EWOULDBLOCK means Create found the existing object and saw its
        // liveness lock taken.
        EXPECT_EQ(second.FailedStep(), TRD6StatusStep::Lock);
        EXPECT_EQ(second.FailedErrno(), EWOULDBLOCK);
        EXPECT_FALSE(second.Active());
    }
    TRD6StatusSnapshot copy;
    TStatusSemaphoreGate gate;
    // Reading back 7 shows that neither refused Create truncated or zeroed the live block.
    ASSERT_TRUE(CopyStatus(*first.Block(), copy, gate));
    uint32_t counter = 0;
    EXPECT_TRUE(HoldsOneCounter(copy, counter));
    EXPECT_EQ(counter, 7u);
    EXPECT_TRUE(HeldByAnother(vcp));
}

TEST_F(StatusBlockTest, StaleOrPlantedObjectsAreReplaced)
{
    struct TCase {
        const char* Name;
        off_t Size;
        uid_t Owner;
        bool Locked;  // someone holds its lock
    };
    const TCase cases[] = {
        {"left by a crashed owner", 128, 0, false},
        {"empty object", 0, 0, false},
        {"planted by another user, locked", 128, 65534, true},
        {"planted by another user, odd size", 4096, 65534, false},
    };
    // Each case expects Create to succeed with a new inode owned by the effective user and sized
    // 128. This includes the object of another uid whose lock is still held, unlike the live block
    // refused in the previous test.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string vcp = UniqueVCP();
        const int planted = shm_open(StatusBlockName(vcp).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        ASSERT_GE(planted, 0);
        ASSERT_EQ(ftruncate(planted, c.Size), 0);
        // Changing ownership to another uid succeeds only with privilege, so this test needs an
        // environment that allows it.
        ASSERT_EQ(fchown(planted, c.Owner, c.Owner), 0);
        if (c.Locked) {
            ASSERT_EQ(flock(planted, LOCK_EX), 0);
        }
        struct stat old;
        ASSERT_EQ(fstat(planted, &old), 0);

        TRD6StatusOwner owner;
        ASSERT_TRUE(owner.Create(vcp, gid_t(-1)))
            << RD6StatusStepName(owner.FailedStep()) << " " << owner.FailedErrno();
        struct stat fresh;
        ASSERT_EQ(fstat(owner.Descriptor(), &fresh), 0);
        // A different inode shows the old object was unlinked and a new one created, rather than
        // the old one being reused.
        EXPECT_NE(fresh.st_ino, old.st_ino);
        EXPECT_EQ(fresh.st_uid, geteuid());
        EXPECT_EQ(fresh.st_size, 128);
        // The planted object's name was already replaced, so only the descriptor remains to close.
        close(planted);
    }
}

TEST_F(StatusBlockTest, CloseRemovesOnlyItsOwnName)
{
    const std::string vcp = UniqueVCP();
    TRD6StatusOwner first;
    ASSERT_TRUE(first.Create(vcp, gid_t(-1)));
    // The name was taken away and made again by someone else meanwhile.
    ASSERT_EQ(shm_unlink(StatusBlockName(vcp).c_str()), 0);
    const int other = shm_open(StatusBlockName(vcp).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(other, 0);
    first.Close();
    // Close must leave the newcomer's name in place.
    EXPECT_TRUE(NameExists(vcp));
    close(other);
    // This cleanup is manual, because otherwise TearDown would find the name.
    shm_unlink(StatusBlockName(vcp).c_str());
}

TEST_F(StatusBlockTest, DescriptorZeroIsAValidBlock)
{
    const int savedInput = dup(STDIN_FILENO);
    ASSERT_GE(savedInput, 0);
    // With stdin closed, 0 is the lowest free descriptor, so shm_open inside Create receives 0.
    close(STDIN_FILENO);
    TRD6StatusOwner owner;
    const bool created = owner.Create(UniqueVCP(), gid_t(-1));
    const int descriptor = owner.Descriptor();
    owner.Close();
    // Stdin is restored before any expectation runs, so a failure cannot leave it closed for later
    // tests.
    dup2(savedInput, STDIN_FILENO);
    close(savedInput);
    EXPECT_TRUE(created);
    EXPECT_EQ(descriptor, 0);
}

TEST_F(StatusBlockTest, ANameTooLongFailsAtOpen)
{
    TRD6StatusOwner owner;
    // The 255 extra characters push the block name past the length shm_open accepts, so Create
    // stops at its first step.
    EXPECT_FALSE(owner.Create(Prefix() + std::string(255, 'x'), gid_t(-1)));
    EXPECT_EQ(owner.FailedStep(), TRD6StatusStep::Open);
    EXPECT_NE(owner.FailedErrno(), 0);  // glibc says EINVAL
}

TEST_F(StatusBlockTest, MovingTheOwnerKeepsOneBlock)
{
    const std::string vcp = UniqueVCP();
    TRD6StatusOwner first;
    ASSERT_TRUE(first.Create(vcp, gid_t(-1)));
    TRD6StatusOwner second(std::move(first));
    EXPECT_FALSE(first.Active());
    EXPECT_TRUE(second.Active());
    // Closing the moved-from owner must not release the lock that second now holds.
    first.Close();  // nothing left to close
    EXPECT_TRUE(HeldByAnother(vcp));
    TRD6StatusOwner third;
    third = std::move(second);
    // third is the only owner left at the end of the body, so its destruction is what TearDown
    // checks.
    EXPECT_TRUE(third.Publish(TRD6StatusSnapshot{}));
}

// A holder that never posts: transfers are skipped, not hung; after one timed-out wait only
// bare tries follow, until one succeeds.
TEST_F(StatusBlockTest, AStuckSemaphoreSkipsTransfersWithoutHanging)
{
    TRD6StatusOwner owner;
    ASSERT_TRUE(owner.Create(UniqueVCP(), gid_t(-1)));
    ASSERT_TRUE(owner.Publish(CounterSnapshot(1)));
    // Taking the semaphore here stands in for a holder that never posts.
    ASSERT_EQ(sem_wait(&owner.Block()->Semaphore), 0);

    // The first blocked publish waits with a timeout, fails with ETIMEDOUT and switches the gate
    // to bare tries.
    EXPECT_FALSE(owner.Publish(CounterSnapshot(2)));
    EXPECT_EQ(owner.Gate().LastError, ETIMEDOUT);
    EXPECT_TRUE(owner.Gate().TryOnly);
    // Now a single try fails at once with EAGAIN, with no further wait.
    EXPECT_FALSE(owner.Publish(CounterSnapshot(3)));
    EXPECT_EQ(owner.Gate().LastError, EAGAIN);

    TStatusSemaphoreGate reader;
    TRD6StatusSnapshot copy = CounterSnapshot(99);
    // A fresh reader gate also times out once and must leave the caller's snapshot untouched.
    EXPECT_FALSE(CopyStatus(*owner.Block(), copy, reader));
    EXPECT_TRUE(reader.TryOnly);
    uint32_t counter = 0;
    EXPECT_TRUE(HoldsOneCounter(copy, counter));
    EXPECT_EQ(counter, 99u);  // the snapshot is left as it was

    ASSERT_EQ(sem_post(&owner.Block()->Semaphore), 0);
    // The reader is still in try-only mode; its first successful try turns that mode off again.
    EXPECT_TRUE(CopyStatus(*owner.Block(), copy, reader));
    EXPECT_FALSE(reader.TryOnly);
    EXPECT_TRUE(HoldsOneCounter(copy, counter));
    EXPECT_EQ(counter, 1u);  // the skipped updates changed nothing
    EXPECT_TRUE(owner.Publish(CounterSnapshot(4)));
    EXPECT_FALSE(owner.Gate().TryOnly);
}

// Publish and copy from two threads on one mapping, so ThreadSanitizer sees one address.
TEST_F(StatusBlockTest, CopiesAreNeverTorn)
{
    TRD6StatusOwner owner;
    ASSERT_TRUE(owner.Create(UniqueVCP(), gid_t(-1)));
    TRD6Status& block = *owner.Block();
    // The writer publishes 1..20000 in order. The reader loops until it has seen 20000, or until a
    // copy is torn, goes backwards or is skipped.
    constexpr uint32_t CUpdates = 20000;
    std::atomic<bool> writerFailed = false, stop = false;
    std::thread writer([&] {
        TStatusSemaphoreGate gate;
        for (uint32_t counter = 1; counter <= CUpdates && !writerFailed && !stop; ++counter)
            writerFailed = !PublishStatus(block, CounterSnapshot(counter), gate);
    });
    TStatusSemaphoreGate gate;
    uint32_t last = 0;
    bool torn = false, backwards = false, skipped = false;
    while (last != CUpdates && !writerFailed && !torn && !backwards && !skipped) {
        TRD6StatusSnapshot copy;
        skipped = !CopyStatus(block, copy, gate);
        // Starting from last means a skipped copy leaves last as it was and cannot count as going
        // backwards.
        uint32_t counter = last;
        torn = !skipped && !HoldsOneCounter(copy, counter);
        backwards = counter < last;
        last = counter;
    }
    // This stops the writer early when the reader quit on a failure.
    stop = true;
    writer.join();
    EXPECT_FALSE(writerFailed);
    EXPECT_FALSE(torn) << "after " << last;
    EXPECT_FALSE(backwards);
    EXPECT_FALSE(skipped);
    EXPECT_EQ(last, CUpdates);
}

} // namespace
