/*
 * Reads a port's status block: it opens the existing shared-memory object named after the port
 * path and maps it only after checking its type, size and owner. The item keeps the descriptor,
 * the mapping and a semaphore gate together, so that one teardown releases all three. Liveness is
 * probed with a non-blocking flock on that same descriptor, and status copies go through the free
 * CopyStatus using the item's gate. Settings persistence is passed on to RD6Settings.
 */
#include "TRD6ItemUnit.h"

#include "IniFilesUnit.h"
#include "RD6ClassesUnit.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

TRD6Item::~TRD6Item()
{
    FinalizeSharedMemory();
}

TRD6Item::TRD6Item(TRD6Item&& aOther) noexcept
    : RD6Settings(std::move(aOther.RD6Settings)),
      FSharedMemory(std::move(aOther.FSharedMemory)),
      FPRD6Status(std::exchange(aOther.FPRD6Status, nullptr)),
      FGate(std::exchange(aOther.FGate, {}))
{
}

TRD6Item& TRD6Item::operator=(TRD6Item&& aOther) noexcept
{
    if (this != &aOther) {
        // This item's own block is released before it takes the other's, so its mapping and
        // descriptor are not leaked.
        FinalizeSharedMemory();
        RD6Settings = std::move(aOther.RD6Settings);
        FSharedMemory = std::move(aOther.FSharedMemory);
        FPRD6Status = std::exchange(aOther.FPRD6Status, nullptr);
        FGate = std::exchange(aOther.FGate, {});
    }
    return *this;
}

bool TRD6Item::InitializeSharedMemory()
{
    // Initializing again drops any earlier mapping first, so after a false return the item holds
    // no block at all.
    FinalizeSharedMemory();
    // No O_CREAT: a reader never makes a block.
    TFileDescriptor descriptor(shm_open(StatusBlockName(RD6Settings.VCP).c_str(), O_RDWR | O_CLOEXEC, 0));
    if (!descriptor.IsOpen())
        return false;
    struct stat object;
    const bool usable = fstat(descriptor.Get(), &object) == 0 && S_ISREG(object.st_mode) &&
                        object.st_size == off_t(CRD6StatusSize) && (object.st_uid == 0 || object.st_uid == geteuid());
    // Mapped read-write: waiting on and posting the semaphore writes to the block.
    void* address =
        usable ? mmap(nullptr, CRD6StatusSize, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor.Get(), 0) : MAP_FAILED;
    // On any failure nothing has been stored in the members, so the item stays unmapped.
    if (address == MAP_FAILED)
        return false;
    // The descriptor stays open after mapping because CheckSharedMemoryAlive locks it.
    FSharedMemory = std::move(descriptor);
    FPRD6Status = static_cast<TRD6Status*>(address);
    return true;
}

void TRD6Item::FinalizeSharedMemory()
{
    if (FPRD6Status != nullptr)
        munmap(FPRD6Status, CRD6StatusSize);
    FPRD6Status = nullptr;
    FSharedMemory.Close();
    // The gate belongs to the block just unmapped; resetting it keeps its state from carrying over
    // to a later mapping.
    FGate = {};
}

bool TRD6Item::CheckSharedMemoryAlive() const
{
    if (!FSharedMemory.IsOpen() || FPRD6Status == nullptr)
        return false;
    // Served exactly while the owner holds the lock; the probe takes it only for an instant.
    if (flock(FSharedMemory.Get(), LOCK_EX | LOCK_NB) == 0) {
        flock(FSharedMemory.Get(), LOCK_UN);
        return false;
    }
    // Any error other than EWOULDBLOCK, such as a bad descriptor, also reads as not served.
    return errno == EWOULDBLOCK;
}

bool TRD6Item::CopyStatus(TRD6StatusSnapshot& aSnapshot)
{
    // The qualified name calls the free function, not this member; this member is not const
    // because FGate is handed over by reference.
    return FPRD6Status != nullptr && ::CopyStatus(*FPRD6Status, aSnapshot, FGate);
}

std::string TRD6Item::CreateRD6InterfaceDescription(const std::optional<TRD6StatusSnapshot>& aServedSnapshot) const
{
    const int line = RD6Settings.RD6Interface;
    std::string text = RemoteInterfaceName(line);
    // With no snapshot, or one whose InfoConnected is false, only the line name is returned, for
    // example "RS-485".
    if (!aServedSnapshot || !aServedSnapshot->InfoConnected)
        return text;
    if (line == 0)
        return text + " (" + aServedSnapshot->RD6Config.CreateRS232Description() + ")";
    if (line == 1)
        return text + " (" + aServedSnapshot->RD6Config.CreateRS485Description() + ")";
    // For any line other than 0 and 1, RemoteInterfaceName's text is returned unchanged.
    return text;
}

void TRD6Item::Save(const std::string& aRD6DConfigFile) const
{
    RD6Settings.Save(aRD6DConfigFile);
}

void TRD6Item::Load(const std::string& aRD6DConfigFile, const std::string& aVCPNumber)
{
    RD6Settings.Load(aRD6DConfigFile, aVCPNumber);
}

void TRD6Item::Load(const TCustomIniFile& aMemIniFile, const std::string& aVCPNumber)
{
    RD6Settings.Load(aMemIniFile, aVCPNumber);
}
