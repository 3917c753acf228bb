// Status blocks shared by two processes: the owner runs in rd6_status_owner, the reader is
// this test through TRD6Item.
#include "../support/StatusBlockLeftovers.h"
#include "StatusOwnerProcess.h"
#include "TRD6ItemUnit.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

extern char** environ;

namespace {

// A served RS-485 line: 9600 bit/s, no parity, one stop bit, buffer 512, delimiter 1 0x0D.
TRD6StatusSnapshot ServedSnapshot(bool aInfoConnected)
{
    // Fields not set here keep the snapshot's default values, and the byte comparison in
    // SameSnapshot covers them as well.
    TRD6StatusSnapshot snapshot;
    snapshot.RD6Config.RS232Speed = 115200;
    snapshot.RD6Config.RS232FlowControl = 2;
    snapshot.RD6Config.RS232TxTimeout = 50;
    snapshot.RD6Config.RS485Speed = 9600;
    snapshot.RD6Config.RS485BufferSize = 512;
    snapshot.RD6Config.RS485Delimiter1Use = 1;
    snapshot.RD6Config.RS485Delimiter1 = 0x0D;
    snapshot.RD6Count = 3;
    snapshot.CNCHandle = 7;
    snapshot.InfoConnected = aInfoConnected;
    snapshot.COMEditAllowed = 1;
    return snapshot;
}

bool SameSnapshot(const TRD6StatusSnapshot& aLeft, const TRD6StatusSnapshot& aRight)
{
    return std::memcmp(&aLeft, &aRight, sizeof aLeft) == 0;
}

// Port paths unique to this process and test; a test that leaves a block behind fails.
class StatusBlockProcessTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Runs after every test, failing ones included, and fails the test if a status block under
        // this process's prefix is still there.
        FailOnStatusBlocksLeftBehind(Prefix());
    }

    // The pid keeps parallel runs apart: pid 4321 gives /rd6-records-4321-.
    static std::string Prefix() { return "/rd6-records-" + std::to_string(getpid()) + "-"; }
    static std::string UniqueVCP(const std::string& aName = "ttyS1")
    {
        static int counter = 0;
        // The counter lives across tests, so each call gives a fresh directory part, e.g.
        // /rd6-records-4321-1/ttyS1 then /rd6-records-4321-2/ttyS1, and no two cases share a
        // block.
        return Prefix() + std::to_string(++counter) + "/" + aName;
    }
    static TRD6Item ItemFor(const std::string& aVCP, int aLine)
    {
        TRD6Item item;
        item.RD6Settings.VCP = aVCP;
        item.RD6Settings.RD6Interface = aLine;
        return item;
    }
    // What a reader shows for the item now: liveness, then a copy under the semaphore.
    static std::string Describe(TRD6Item& aItem)
    {
        std::optional<TRD6StatusSnapshot> served;
        TRD6StatusSnapshot snapshot;
        // The copy is tried only on a live block; otherwise served stays empty and the description
        // shows just the line.
        if (aItem.CheckSharedMemoryAlive() && aItem.CopyStatus(snapshot))
            served = snapshot;
        return aItem.CreateRD6InterfaceDescription(served);
    }
    static bool NameExists(const std::string& aVCP)
    {
        // A read-only open only probes the name; any failure, not just a missing name, counts as
        // absent.
        const int descriptor = shm_open(StatusBlockName(aVCP).c_str(), O_RDONLY | O_CLOEXEC, 0);
        if (descriptor >= 0)
            close(descriptor);
        return descriptor >= 0;
    }
};

TEST_F(StatusBlockProcessTest, ReadersDescribeEachSituation)
{
    struct TCase {
        const char* Name;
        bool Served;
        bool InfoConnected;
        int Line;
        const char* Text;
    };
    const TCase cases[] = {
        {"no block, RS-485", false, false, 1, "RS-485"},
        {"no block, line 2", false, false, 2, "---"},
        {"served, RS-485", true, true, 1, "RS-485 (9600, none, 1, 512, 0D)"},
        {"served, RS-232", true, true, 0, "RS-232 (115200, none, 1, xon/xoff, 50ms)"},
        {"served, converter not read", true, false, 1, "RS-485"},
        {"served, line 2", true, true, 2, "---"},
        {"served, line -1", true, true, -1, "---"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string vcp = UniqueVCP();
        // In the unserved cases the helper runs but never creates a block, so nothing exists under
        // this VCP.
        TOwnerProcess owner;
        if (c.Served) {
            // A group of -1 leaves the block's group as it is.
            ASSERT_EQ(owner.Send("create " + vcp + " -1"), "ok");
            ASSERT_EQ(owner.Send("publish " + SnapshotHex(ServedSnapshot(c.InfoConnected))), "ok");
        }
        TRD6Item item = ItemFor(vcp, c.Line);
        EXPECT_EQ(item.InitializeSharedMemory(), c.Served);
        EXPECT_EQ(item.CheckSharedMemoryAlive(), c.Served);
        EXPECT_EQ(Describe(item), c.Text);
        if (!c.Served) {
            // A failed initialization leaves neither a descriptor nor a mapping behind.
            EXPECT_EQ(item.SharedMemory(), -1);
            EXPECT_EQ(item.PRD6Status(), nullptr);
        }
    }
}

TEST_F(StatusBlockProcessTest, AKilledOwnersBlockMapsAsNotServedAndIsReclaimed)
{
    const std::string vcp = UniqueVCP();
    auto owner = std::make_unique<TOwnerProcess>();
    ASSERT_EQ(owner->Send("create " + vcp + " -1"), "ok");
    ASSERT_EQ(owner->Send("publish " + SnapshotHex(ServedSnapshot(true))), "ok");
    // SIGKILL gives the owner no chance to close, so its block keeps its name.
    owner->Kill();

    TRD6Item item = ItemFor(vcp, 1);
    // The leftover object still opens and maps, but with its owner gone it no longer reads as
    // alive.
    ASSERT_TRUE(item.InitializeSharedMemory());
    EXPECT_FALSE(item.CheckSharedMemoryAlive());
    EXPECT_EQ(Describe(item), "RS-485");

    TOwnerProcess next;
    // A new owner takes over the same VCP; the reader's existing mapping still points at the
    // replaced object.
    ASSERT_EQ(next.Send("create " + vcp + " -1"), "ok");
    EXPECT_FALSE(item.CheckSharedMemoryAlive());  // the old object, now nameless
    // Initializing again maps the object that now holds the name.
    ASSERT_TRUE(item.InitializeSharedMemory());
    EXPECT_TRUE(item.CheckSharedMemoryAlive());
    TRD6StatusSnapshot snapshot = ServedSnapshot(true);
    ASSERT_TRUE(item.CopyStatus(snapshot));
    // CopyStatus overwrote the pre-filled served snapshot with the new block's contents, which
    // nobody has published yet.
    EXPECT_TRUE(SameSnapshot(snapshot, TRD6StatusSnapshot{.CNCHandle = 0, .VCPHandle = 0}));  // zeroed
    EXPECT_EQ(next.Send("close"), "closed");
}

TEST_F(StatusBlockProcessTest, ASecondOwnerIsRefusedAndTheBlockStaysAsItWas)
{
    const std::string vcp = UniqueVCP("a-b");
    TOwnerProcess first;
    ASSERT_EQ(first.Send("create " + vcp + " -1"), "ok");
    ASSERT_EQ(first.Send("publish " + SnapshotHex(ServedSnapshot(true))), "ok");

    // Turns .../a-b into .../a/b, e.g. /rd6-records-4321-3/a-b into /rd6-records-4321-3/a/b; both
    // attempts get as far as the lock step, so both paths name the first owner's block.
    const std::string colliding = vcp.substr(0, vcp.size() - 3) + "a/b";
    for (const std::string& path : {vcp, colliding}) {
        SCOPED_TRACE(path);
        TOwnerProcess second;
        // A refused owner fails at the lock step with EWOULDBLOCK instead of waiting.
        EXPECT_EQ(second.Send("create " + path + " -1"), "fail lock " + std::to_string(EWOULDBLOCK));
    }
    TRD6Item item = ItemFor(vcp, 1);
    ASSERT_TRUE(item.InitializeSharedMemory());
    EXPECT_TRUE(item.CheckSharedMemoryAlive());
    TRD6StatusSnapshot snapshot;
    ASSERT_TRUE(item.CopyStatus(snapshot));
    // Neither refused owner changed the published snapshot.
    EXPECT_TRUE(SameSnapshot(snapshot, ServedSnapshot(true)));
    EXPECT_EQ(first.Send("close"), "closed");
}

TEST_F(StatusBlockProcessTest, ReadersMapOnlyAWholeBlockOfRootOrThisUser)
{
    struct TCase {
        const char* Name;
        off_t Size;
        uid_t Owner;
    };
    // Three sizes owned by root, and one object owned by uid 65534.
    const TCase cases[] = {
        {"0-byte object", 0, 0},
        {"shorter object", 64, 0},
        {"longer object", 4096, 0},
        {"planted by another user", 128, 65534},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string vcp = UniqueVCP();
        // O_EXCL makes the planted object a fresh one under the name the reader will look up.
        const int planted = shm_open(StatusBlockName(vcp).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        ASSERT_GE(planted, 0);
        ASSERT_EQ(ftruncate(planted, c.Size), 0);
        ASSERT_EQ(fchown(planted, c.Owner, c.Owner), 0);
        // Holding the lock makes the object look served, so a refusal can only come from its size
        // or owner.
        ASSERT_EQ(flock(planted, LOCK_EX), 0);  // as if served

        TRD6Item item = ItemFor(vcp, 1);
        EXPECT_FALSE(item.InitializeSharedMemory());
        EXPECT_EQ(item.SharedMemory(), -1);
        EXPECT_EQ(item.PRD6Status(), nullptr);
        EXPECT_FALSE(item.CheckSharedMemoryAlive());
        EXPECT_EQ(Describe(item), "RS-485");

        // The service replaces what was planted there.
        TOwnerProcess owner;
        // Creating the block succeeds over the planted object, and the reader then maps the new
        // one.
        EXPECT_EQ(owner.Send("create " + vcp + " -1"), "ok");
        EXPECT_TRUE(item.InitializeSharedMemory());
        EXPECT_TRUE(item.CheckSharedMemoryAlive());
        EXPECT_EQ(owner.Send("close"), "closed");
        // The planted descriptor, and with it its lock, stays open until the owner has closed.
        close(planted);
    }
}

TEST_F(StatusBlockProcessTest, OnlyTheAccessGroupOpensTheBlock)
{
    constexpr gid_t CAccessGroup = 20;
    const std::string vcp = UniqueVCP();
    TOwnerProcess owner;
    ASSERT_EQ(owner.Send("create " + vcp + " " + std::to_string(CAccessGroup)), "ok");
    struct stat object;
    const int descriptor = shm_open(StatusBlockName(vcp).c_str(), O_RDONLY | O_CLOEXEC, 0);
    ASSERT_GE(descriptor, 0);
    ASSERT_EQ(fstat(descriptor, &object), 0);
    close(descriptor);
    // 07777 masks off the file type bits, leaving read and write for the owner and the group only.
    EXPECT_EQ(object.st_mode & 07777, 0660u);
    EXPECT_EQ(object.st_gid, CAccessGroup);

    // Opened read-write, as a reader does, by uid 65534 with and without the group.
    const std::string name = StatusBlockName(vcp);
    // The open runs in a forked child that drops to uid 65534 with a single group; setgroups and
    // setgid come before setuid because they need the privilege that setuid gives up.
    auto openAs = [&](gid_t aGroup) {
        const pid_t child = fork();
        if (child == 0) {
            if (setgroups(1, &aGroup) != 0 || setgid(aGroup) != 0 || setuid(65534) != 0)
                _exit(255);
            const int block = shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
            _exit(block >= 0 ? 0 : errno);
        }
        int status = -1;
        waitpid(child, &status, 0);
        // A child ended by a signal reads as -1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(openAs(CAccessGroup), 0);
    EXPECT_EQ(openAs(65534), EACCES);
    EXPECT_EQ(owner.Send("close"), "closed");
}

TEST_F(StatusBlockProcessTest, ANameOver255BytesFailsAtOpen)
{
    TOwnerProcess owner;
    // The prefix plus 250 bytes exceeds 255; only the start of the reply is checked, so any errno
    // at the open step passes.
    EXPECT_EQ(owner.Send("create " + Prefix() + std::string(250, 'x') + " -1").rfind("fail open ", 0), 0u);
}

TEST_F(StatusBlockProcessTest, AfterCloseNoNameIsLeftAndOldMappingsReadNotServed)
{
    const std::string vcp = UniqueVCP();
    TOwnerProcess owner;
    ASSERT_EQ(owner.Send("create " + vcp + " -1"), "ok");
    ASSERT_EQ(owner.Send("publish " + SnapshotHex(ServedSnapshot(true))), "ok");
    TRD6Item item = ItemFor(vcp, 1);
    ASSERT_TRUE(item.InitializeSharedMemory());
    EXPECT_TRUE(item.CheckSharedMemoryAlive());

    EXPECT_EQ(owner.Send("close"), "closed");
    // Closing removes the name, yet the reader's mapping stays in place.
    EXPECT_FALSE(NameExists(vcp));
    EXPECT_FALSE(item.CheckSharedMemoryAlive());
    EXPECT_EQ(Describe(item), "RS-485");
    TRD6StatusSnapshot snapshot;
    EXPECT_TRUE(item.CopyStatus(snapshot));  // the semaphore was left usable
    // With the name gone there is nothing left to map again.
    EXPECT_FALSE(item.InitializeSharedMemory());

    // Finalizing resets the descriptor to -1 and the pointer to null, after which the item reads
    // as not served.
    item.FinalizeSharedMemory();
    EXPECT_EQ(item.SharedMemory(), -1);
    EXPECT_EQ(item.PRD6Status(), nullptr);
    EXPECT_FALSE(item.CheckSharedMemoryAlive());
}

// The owner publishes snapshots whose every word is one counter; each copy the reader takes
// in the meantime holds one value.
TEST_F(StatusBlockProcessTest, CopiesUnderAConcurrentWriterAreNeverTorn)
{
    const std::string vcp = UniqueVCP();
    TOwnerProcess owner;
    ASSERT_EQ(owner.Send("create " + vcp + " -1"), "ok");
    TRD6Item item = ItemFor(vcp, 1);
    ASSERT_TRUE(item.InitializeSharedMemory());

    // 200000 updates give the reader a long window in which to catch a half-written snapshot.
    constexpr uint32_t CUpdates = 200000;
    const pid_t reader = fork();
    // The forked reader copies through the mapping it inherits from item, while the owner writes
    // from its own process.
    if (reader == 0) {
        // Copies until the last update shows; exit status 1 on a torn copy, 2 on a skip.
        uint32_t last = 0;
        while (last != CUpdates) {
            TRD6StatusSnapshot snapshot;
            if (!item.CopyStatus(snapshot))
                _exit(2);
            // A 96-byte snapshot gives 24 words; any word that differs from the first means the
            // copy mixed two publications.
            uint32_t words[sizeof snapshot / 4];
            std::memcpy(words, &snapshot, sizeof snapshot);
            for (const uint32_t word : words) {
                if (word != words[0])
                    _exit(1);
            }
            last = words[0];
        }
        _exit(0);
    }
    // "ok 0" means the owner skipped no publication, so the counter reaches 200000 in the block
    // and the reader's loop can end.
    EXPECT_EQ(owner.Send("churn " + std::to_string(CUpdates)), "ok 0");
    int status = -1;
    waitpid(reader, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(owner.Send("close"), "closed");
}

// A process takes the semaphore and never posts: the owner's updates and the reader's copies
// are skipped instead of hanging, and the owner still closes.
TEST_F(StatusBlockProcessTest, ANeverPostingHolderSkipsTransfers)
{
    const std::string vcp = UniqueVCP();
    TOwnerProcess owner;
    ASSERT_EQ(owner.Send("create " + vcp + " -1"), "ok");
    ASSERT_EQ(owner.Send("publish " + SnapshotHex(ServedSnapshot(true))), "ok");
    TOwnerProcess holder;
    // A separate process now holds the semaphore and never posts it.
    ASSERT_EQ(holder.Send("grab " + vcp), "held");

    TRD6Item item = ItemFor(vcp, 1);
    ASSERT_TRUE(item.InitializeSharedMemory());
    TRD6StatusSnapshot snapshot;
    // The first failed copy switches the gate to TryOnly, and the copy after it fails too.
    EXPECT_FALSE(item.CopyStatus(snapshot));
    EXPECT_TRUE(item.Gate().TryOnly);
    EXPECT_FALSE(item.CopyStatus(snapshot));
    EXPECT_EQ(Describe(item), "RS-485");

    // The owner's first publish times out with ETIMEDOUT and leaves it only trying, so the second
    // fails at once with EAGAIN.
    EXPECT_EQ(owner.Send("publish " + SnapshotHex(TRD6StatusSnapshot{})), "skipped " + std::to_string(ETIMEDOUT));
    EXPECT_EQ(owner.Send("publish " + SnapshotHex(TRD6StatusSnapshot{})), "skipped " + std::to_string(EAGAIN));
    // Close still completes and removes the name while the semaphore is held.
    EXPECT_EQ(owner.Send("close"), "closed");
    EXPECT_FALSE(NameExists(vcp));
}

} // namespace
