#pragma once
// The reading side of a port's status block, as RD6L's port list and "rd6d -s" use it: a
// port's settings paired with its mapped block.
//
// Calling order: Load, InitializeSharedMemory when the list is built; then, as often as
// wanted, CheckSharedMemoryAlive and, when served, CopyStatus into a snapshot that the texts
// are built from; FinalizeSharedMemory when the list is dropped. A reader never creates a
// block, and a block made after InitializeSharedMemory shows only when the list is rebuilt.
#include "PosixUtilityUnit.h"
#include "TRD6SettingsUnit.h"
#include "TRD6StatusUnit.h"

#include <optional>
#include <string>

class TRD6Item {
public:
    TRD6Settings RD6Settings;

    TRD6Item() = default;
    ~TRD6Item();
    TRD6Item(TRD6Item&& aOther) noexcept;
    TRD6Item& operator=(TRD6Item&& aOther) noexcept;
    TRD6Item(const TRD6Item&) = delete;
    TRD6Item& operator=(const TRD6Item&) = delete;

    // Opens and maps the existing block of RD6Settings.VCP. Only a regular object of exactly
    // 128 bytes, owned by root or by this user, is mapped (a shorter one would kill the reader
    // with SIGBUS; one planted by another user would show made-up state). False, with nothing
    // kept, for no block or any other object.
    bool InitializeSharedMemory();
    // Unmaps and closes what InitializeSharedMemory opened.
    void FinalizeSharedMemory();
    // True while some process holds the block's liveness lock: the port is served. Never blocks.
    bool CheckSharedMemoryAlive() const;
    // Copies bytes 32..127 into aSnapshot under the semaphore, waiting a bounded time (after a
    // timed-out wait, only tries until one succeeds). False, aSnapshot untouched, when not
    // mapped or when the semaphore could not be taken.
    bool CopyStatus(TRD6StatusSnapshot& aSnapshot);

    // The port's line with its live parameters, from a snapshot of a served port (nullopt when
    // not served): "RS-485 (9600, none, 1, 512, 0D)" while the converter was last read, else
    // "RS-232" or "RS-485"; "---" for any other line.
    std::string CreateRD6InterfaceDescription(const std::optional<TRD6StatusSnapshot>& aServedSnapshot) const;

    void Save(const std::string& aRD6DConfigFile) const;
    void Load(const std::string& aRD6DConfigFile, const std::string& aVCPNumber);
    void Load(const TCustomIniFile& aMemIniFile, const std::string& aVCPNumber);

    // The block's descriptor, -1 when none.
    int SharedMemory() const { return FSharedMemory.Get(); }
    // The mapped block, nullptr when not mapped.
    TRD6Status* PRD6Status() const { return FPRD6Status; }
    const TStatusSemaphoreGate& Gate() const { return FGate; }

private:
    TFileDescriptor FSharedMemory;
    TRD6Status* FPRD6Status = nullptr;
    TStatusSemaphoreGate FGate;
};
using PRD6Item = TRD6Item*;
