#pragma once
// The status block: 128 bytes of POSIX shared memory per served port, in which rd6d publishes
// the port's live state and RD6L and "rd6d -s" read it. Both programs include this header.
//
// The block holds an unnamed process-shared semaphore at offset 0 that guards bytes 32..127;
// the owner holds an exclusive flock on the block for as long as it serves the port, which is
// how readers tell a served port from a block left behind.
//
// Every wait on the semaphore is bounded: a process that died holding it must not stop a port
// or a reader. Once a wait on a block has timed out, only bare tries follow until one succeeds,
// so a stuck semaphore costs no more waiting on every pass.
#include "TRD6ConfigUnit.h"

#include <semaphore.h>
#include <sys/types.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

struct TRD6Status {
    sem_t Semaphore;  // process-shared, guards everything after it
    TRD6Config RD6Config;
    int32_t RD6Count;   // use count of the port's line at the converter; not 0: busy
    int32_t CNCHandle;  // the owner's pseudo-terminal master, -1 when none
    int32_t VCPHandle;  // the owner's own descriptor on the slave, -1 when none
    uint8_t InfoConnected;  // flags: 0 or 1 when written, not 0 read as true
    uint8_t DataConnected;
    uint8_t COMEditAllowed;
    uint8_t VCPOpenByUser;
};
using PRD6Status = TRD6Status*;

// Bytes 32..127 of a block, as published and as copied out.
struct TRD6StatusSnapshot {
    TRD6Config RD6Config{};
    int32_t RD6Count = 0;
    int32_t CNCHandle = -1;
    int32_t VCPHandle = -1;
    uint8_t InfoConnected = 0;
    uint8_t DataConnected = 0;
    uint8_t COMEditAllowed = 0;
    uint8_t VCPOpenByUser = 0;
};

inline constexpr size_t CRD6StatusSize = 128;
inline constexpr size_t CRD6StatusDataOffset = 32;
// The longest any side waits for a block's semaphore.
inline constexpr int CStatusSemaphoreWaitMs = 100;

static_assert(std::endian::native == std::endian::little);
static_assert(sizeof(sem_t) == 32);
static_assert(std::is_standard_layout_v<TRD6Status> && std::is_trivially_copyable_v<TRD6Status>);
static_assert(sizeof(TRD6Status) == CRD6StatusSize);
static_assert(offsetof(TRD6Status, Semaphore) == 0);
static_assert(offsetof(TRD6Status, RD6Config) == CRD6StatusDataOffset);
static_assert(offsetof(TRD6Status, RD6Count) == 112);
static_assert(offsetof(TRD6Status, CNCHandle) == 116);
static_assert(offsetof(TRD6Status, VCPHandle) == 120);
static_assert(offsetof(TRD6Status, InfoConnected) == 124);
static_assert(offsetof(TRD6Status, DataConnected) == 125);
static_assert(offsetof(TRD6Status, COMEditAllowed) == 126);
static_assert(offsetof(TRD6Status, VCPOpenByUser) == 127);
static_assert(std::is_standard_layout_v<TRD6StatusSnapshot> && std::is_trivially_copyable_v<TRD6StatusSnapshot>);
static_assert(sizeof(TRD6StatusSnapshot) == CRD6StatusSize - CRD6StatusDataOffset);
static_assert(offsetof(TRD6StatusSnapshot, RD6Config) + CRD6StatusDataOffset == offsetof(TRD6Status, RD6Config));
static_assert(offsetof(TRD6StatusSnapshot, RD6Count) + CRD6StatusDataOffset == offsetof(TRD6Status, RD6Count));
static_assert(offsetof(TRD6StatusSnapshot, CNCHandle) + CRD6StatusDataOffset == offsetof(TRD6Status, CNCHandle));
static_assert(offsetof(TRD6StatusSnapshot, VCPHandle) + CRD6StatusDataOffset == offsetof(TRD6Status, VCPHandle));
static_assert(offsetof(TRD6StatusSnapshot, InfoConnected) + CRD6StatusDataOffset ==
              offsetof(TRD6Status, InfoConnected));
static_assert(offsetof(TRD6StatusSnapshot, DataConnected) + CRD6StatusDataOffset ==
              offsetof(TRD6Status, DataConnected));
static_assert(offsetof(TRD6StatusSnapshot, COMEditAllowed) + CRD6StatusDataOffset ==
              offsetof(TRD6Status, COMEditAllowed));
static_assert(offsetof(TRD6StatusSnapshot, VCPOpenByUser) + CRD6StatusDataOffset ==
              offsetof(TRD6Status, VCPOpenByUser));

// "/RD6SharedMemory" followed by the port path with every "/" made "-":
// /dev/rd6/ttyS1 gives /RD6SharedMemory-dev-rd6-ttyS1.
std::string StatusBlockName(std::string_view aVCP);

// How the next wait on one block's semaphore goes; one per block and side.
struct TStatusSemaphoreGate {
    bool TryOnly = false;  // a wait timed out: bare tries until one succeeds
    int LastError = 0;     // errno of the last skipped transfer
};

// Writes the snapshot into bytes 32..127 under the semaphore. False when the semaphore could
// not be taken (the block is left as it was; aGate says why).
[[nodiscard]] bool PublishStatus(TRD6Status& aBlock, const TRD6StatusSnapshot& aSnapshot,
                                 TStatusSemaphoreGate& aGate);
// Copies bytes 32..127 into the snapshot under the semaphore. False when the semaphore could
// not be taken (the snapshot is left as it was; aGate says why).
[[nodiscard]] bool CopyStatus(TRD6Status& aBlock, TRD6StatusSnapshot& aSnapshot, TStatusSemaphoreGate& aGate);

// The step of setting up a block that failed.
enum class TRD6StatusStep { None, Open, Permissions, Truncate, Map, Semaphore, Lock };
const char* RD6StatusStepName(TRD6StatusStep aStep);

// The serving side of one port's block: creates it, keeps it locked while the port is served,
// publishes into it and removes it. Move-only; the destructor closes.
class TRD6StatusOwner {
public:
    TRD6StatusOwner() = default;
    ~TRD6StatusOwner();
    TRD6StatusOwner(TRD6StatusOwner&& aOther) noexcept;
    TRD6StatusOwner& operator=(TRD6StatusOwner&& aOther) noexcept;
    TRD6StatusOwner(const TRD6StatusOwner&) = delete;
    TRD6StatusOwner& operator=(const TRD6StatusOwner&) = delete;

    // Sets up the block of port aVCP: mode 0660, group aGroup ((gid_t)-1 leaves the group),
    // zeroed, semaphore posted, locked. A live block of another owner is left untouched and
    // refused at the Lock step with EWOULDBLOCK; a stale or planted one is replaced.
    // False: FailedStep() and FailedErrno() say where and why; nothing is kept.
    bool Create(std::string_view aVCP, gid_t aGroup);
    // False when nothing is set up or the semaphore could not be taken (the update is skipped).
    bool Publish(const TRD6StatusSnapshot& aSnapshot);
    // Removes the name while still holding the lock, then unlocks, unmaps and closes. The
    // semaphore stays as it is: readers may still map the block or wait on it.
    void Close();

    bool Active() const { return FBlock != nullptr; }
    TRD6Status* Block() const { return FBlock; }
    int Descriptor() const { return FDescriptor; }
    const std::string& Name() const { return FName; }
    TRD6StatusStep FailedStep() const { return FFailedStep; }
    int FailedErrno() const { return FFailedErrno; }
    const TStatusSemaphoreGate& Gate() const { return FGate; }

private:
    enum class TExisting { Removed, Live, Failed };

    bool Fail(TRD6StatusStep aStep, int aErrno);
    TExisting ReclaimExisting(int& aErrno) const;
    bool SetUp(int aDescriptor, gid_t aGroup);
    void Release();

    std::string FName;
    int FDescriptor = -1;
    TRD6Status* FBlock = nullptr;
    TStatusSemaphoreGate FGate;
    TRD6StatusStep FFailedStep = TRD6StatusStep::None;
    int FFailedErrno = 0;
};
