#include "TRD6StatusUnit.h"

#include "RD6ClassesUnit.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

namespace {

constexpr mode_t CStatusBlockMode = 0660;
// An existing block of ours that stays locked this long belongs to a live owner: a reader's
// liveness probe holds the lock only for an instant.
constexpr int CLockAttempts = 50;
constexpr long CLockPauseNs = 2'000'000;
// Rounds of removing a stale block and creating afresh before giving up.
constexpr int CCreateRounds = 4;

void Pause(long aNanoseconds)
{
    timespec pause{0, aNanoseconds};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

// flock LOCK_EX | LOCK_NB, tried again while someone else holds the lock, a bounded number of
// times. On false errno says why (EWOULDBLOCK: still held by another).
bool LockWithRetries(int aDescriptor)
{
    for (int attempt = 1;; ++attempt) {
        if (flock(aDescriptor, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK || attempt == CLockAttempts)
            return false;
        Pause(CLockPauseNs);
    }
}

bool SameObject(const struct stat& aLeft, const struct stat& aRight)
{
    return aLeft.st_dev == aRight.st_dev && aLeft.st_ino == aRight.st_ino;
}

// True when the name still refers to the object aObject describes.
bool NameRefersTo(const std::string& aName, const struct stat& aObject)
{
    const int descriptor = shm_open(aName.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (descriptor < 0)
        return false;
    struct stat current;
    const bool same = fstat(descriptor, &current) == 0 && SameObject(current, aObject);
    close(descriptor);
    return same;
}

timespec DeadlineAfterMs(int aMilliseconds)
{
    timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += aMilliseconds / 1000;
    deadline.tv_nsec += long(aMilliseconds % 1000) * 1'000'000;
    if (deadline.tv_nsec >= 1'000'000'000) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1'000'000'000;
    }
    return deadline;
}

// Takes the semaphore: a bounded wait, or a bare try once a wait has timed out.
bool TakeSemaphore(sem_t& aSemaphore, TStatusSemaphoreGate& aGate)
{
    if (aGate.TryOnly) {
        while (sem_trywait(&aSemaphore) != 0) {
            if (errno != EINTR) {
                aGate.LastError = errno;
                return false;
            }
        }
        aGate.TryOnly = false;
        return true;
    }
    // sem_timedwait, not sem_clockwait: ThreadSanitizer of g++ 12 does not see the latter.
    const timespec deadline = DeadlineAfterMs(CStatusSemaphoreWaitMs);
    while (sem_timedwait(&aSemaphore, &deadline) != 0) {
        if (errno == EINTR)
            continue;
        aGate.LastError = errno;
        if (errno == ETIMEDOUT)
            aGate.TryOnly = true;
        return false;
    }
    return true;
}

uint8_t* StatusData(TRD6Status& aBlock)
{
    return reinterpret_cast<uint8_t*>(&aBlock) + CRD6StatusDataOffset;
}

} // namespace

std::string StatusBlockName(std::string_view aVCP)
{
    std::string name(CSharedMemoryString);
    name += aVCP;
    std::replace(name.begin() + CSharedMemoryString.size(), name.end(), '/', '-');
    return name;
}

bool PublishStatus(TRD6Status& aBlock, const TRD6StatusSnapshot& aSnapshot, TStatusSemaphoreGate& aGate)
{
    if (!TakeSemaphore(aBlock.Semaphore, aGate))
        return false;
    std::memcpy(StatusData(aBlock), &aSnapshot, sizeof aSnapshot);
    sem_post(&aBlock.Semaphore);
    return true;
}

bool CopyStatus(TRD6Status& aBlock, TRD6StatusSnapshot& aSnapshot, TStatusSemaphoreGate& aGate)
{
    if (!TakeSemaphore(aBlock.Semaphore, aGate))
        return false;
    std::memcpy(&aSnapshot, StatusData(aBlock), sizeof aSnapshot);
    sem_post(&aBlock.Semaphore);
    return true;
}

const char* RD6StatusStepName(TRD6StatusStep aStep)
{
    switch (aStep) {
    case TRD6StatusStep::None: return "none";
    case TRD6StatusStep::Open: return "open";
    case TRD6StatusStep::Permissions: return "permissions";
    case TRD6StatusStep::Truncate: return "truncate";
    case TRD6StatusStep::Map: return "map";
    case TRD6StatusStep::Semaphore: return "semaphore";
    case TRD6StatusStep::Lock: return "lock";
    }
    return "?";
}

TRD6StatusOwner::~TRD6StatusOwner()
{
    Close();
}

TRD6StatusOwner::TRD6StatusOwner(TRD6StatusOwner&& aOther) noexcept
    : FName(std::move(aOther.FName)),
      FDescriptor(std::exchange(aOther.FDescriptor, -1)),
      FBlock(std::exchange(aOther.FBlock, nullptr)),
      FGate(std::exchange(aOther.FGate, {})),
      FFailedStep(aOther.FFailedStep),
      FFailedErrno(aOther.FFailedErrno)
{
}

TRD6StatusOwner& TRD6StatusOwner::operator=(TRD6StatusOwner&& aOther) noexcept
{
    if (this != &aOther) {
        Close();
        FName = std::move(aOther.FName);
        FDescriptor = std::exchange(aOther.FDescriptor, -1);
        FBlock = std::exchange(aOther.FBlock, nullptr);
        FGate = std::exchange(aOther.FGate, {});
        FFailedStep = aOther.FFailedStep;
        FFailedErrno = aOther.FFailedErrno;
    }
    return *this;
}

bool TRD6StatusOwner::Create(std::string_view aVCP, gid_t aGroup)
{
    Close();
    FName = StatusBlockName(aVCP);
    FFailedStep = TRD6StatusStep::None;
    FFailedErrno = 0;
    for (int round = 0; round < CCreateRounds; ++round) {
        // Never O_TRUNC: an existing block may be alive. The mode is set by fchmod below, as
        // the umask would mask it here.
        const int descriptor = shm_open(FName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (descriptor >= 0)
            return SetUp(descriptor, aGroup);
        if (errno != EEXIST)
            return Fail(TRD6StatusStep::Open, errno);
        int error = 0;
        switch (ReclaimExisting(error)) {
        case TExisting::Live:
            return Fail(TRD6StatusStep::Lock, EWOULDBLOCK);
        case TExisting::Failed:
            return Fail(TRD6StatusStep::Open, error);
        case TExisting::Removed:
            break;
        }
    }
    return Fail(TRD6StatusStep::Open, EEXIST);
}

// An existing object under our name is live only when it is a whole block of this user that
// stays locked (an owner locks only once the block is sized); anything else, a crashed run or
// a name planted by someone else, is removed.
TRD6StatusOwner::TExisting TRD6StatusOwner::ReclaimExisting(int& aErrno) const
{
    const int descriptor = shm_open(FName.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (descriptor < 0) {
        if (errno == ENOENT)
            return TExisting::Removed;
        // Not a block that can be opened (a directory or symlink, say): remove the name.
        if (shm_unlink(FName.c_str()) != 0 && errno != ENOENT) {
            aErrno = errno;
            return TExisting::Failed;
        }
        return TExisting::Removed;
    }
    TExisting result = TExisting::Removed;
    struct stat object;
    if (fstat(descriptor, &object) != 0) {
        aErrno = errno;
        result = TExisting::Failed;
    } else if (S_ISREG(object.st_mode) && object.st_uid == geteuid() && object.st_size == off_t(CRD6StatusSize) &&
               !LockWithRetries(descriptor)) {
        // A whole block of ours, held by someone past a reader's instant: a live owner.
        aErrno = errno;
        result = errno == EWOULDBLOCK ? TExisting::Live : TExisting::Failed;
    } else {
        // Stale; removed only while the name still refers to the object just looked at.
        if (NameRefersTo(FName, object) && shm_unlink(FName.c_str()) != 0 && errno != ENOENT) {
            aErrno = errno;
            result = TExisting::Failed;
        }
    }
    close(descriptor);
    return result;
}

bool TRD6StatusOwner::SetUp(int aDescriptor, gid_t aGroup)
{
    FDescriptor = aDescriptor;
    if (fchmod(FDescriptor, CStatusBlockMode) != 0)
        return Fail(TRD6StatusStep::Permissions, errno);
    if (aGroup != gid_t(-1) && fchown(FDescriptor, uid_t(-1), aGroup) != 0)
        return Fail(TRD6StatusStep::Permissions, errno);
    if (ftruncate(FDescriptor, CRD6StatusSize) != 0)
        return Fail(TRD6StatusStep::Truncate, errno);
    void* address = mmap(nullptr, CRD6StatusSize, PROT_READ | PROT_WRITE, MAP_SHARED, FDescriptor, 0);
    if (address == MAP_FAILED)
        return Fail(TRD6StatusStep::Map, errno);
    FBlock = static_cast<TRD6Status*>(address);
    std::memset(address, 0, CRD6StatusSize);
    if (sem_init(&FBlock->Semaphore, 1, 1) != 0)
        return Fail(TRD6StatusStep::Semaphore, errno);
    // Locked last, so no reader takes the block for served before it is sized and set up.
    if (!LockWithRetries(FDescriptor))
        return Fail(TRD6StatusStep::Lock, errno);
    return true;
}

bool TRD6StatusOwner::Fail(TRD6StatusStep aStep, int aErrno)
{
    if (FDescriptor >= 0) {
        // Only what this call created is here; it never became live.
        shm_unlink(FName.c_str());
        Release();
    }
    FFailedStep = aStep;
    FFailedErrno = aErrno;
    return false;
}

bool TRD6StatusOwner::Publish(const TRD6StatusSnapshot& aSnapshot)
{
    return FBlock != nullptr && PublishStatus(*FBlock, aSnapshot, FGate);
}

void TRD6StatusOwner::Close()
{
    if (FDescriptor < 0)
        return;
    // Unlinked while still locked: once the lock goes, a new owner may create a block under
    // the same name, and that one must not be removed here.
    struct stat object;
    if (fstat(FDescriptor, &object) == 0 && NameRefersTo(FName, object))
        shm_unlink(FName.c_str());
    flock(FDescriptor, LOCK_UN);
    Release();
}

void TRD6StatusOwner::Release()
{
    if (FBlock != nullptr)
        munmap(FBlock, CRD6StatusSize);
    FBlock = nullptr;
    if (FDescriptor >= 0)
        close(FDescriptor);
    FDescriptor = -1;
    FGate = {};
}
