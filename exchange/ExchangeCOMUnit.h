#pragma once
// Serial ASCII transport: devices on a serial line answer text frames addressed to them.
// Each entry point is one whole exchange: the port's named lock, open, frames, close, unlock.
//
// Request: "$", device address as 4 hex digits, body, checksum as 2 hex digits, CR.
// Answer:  "!" (or "?" for a refusal), text, checksum as 2 upper-case hex digits, CR.
// The checksum is the 8-bit sum of every byte before it, start character included.
//
// The frame functions below do no I/O, so tests and the fuzzer call them directly.
#include "ExchangeUtilityUnit.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

constexpr int CCOMNoHandle = -1;
constexpr int CCOMOpenTries = 3;
constexpr int CCOMOpenRetryDelayMs = 25;
constexpr int CCOMAttempts = 3;
constexpr int CCOMPolls = 12;
constexpr int CCOMPollDelayMs = 25;
// A memory call carries a 16-bit address and count: it must stay inside 0 .. 0xFFFF.
constexpr uint32_t CCOMAddressSpace = 0x10000;
constexpr size_t CCOMMaxTransfer = 0xFFFF;

// ---- Frames -------------------------------------------------------------------------------

// The 8-bit sum of the bytes taken as unsigned (identification text is code page 1251).
uint8_t COMChecksum(std::string_view aText);
// The checksum as two upper-case hex digits.
std::string COMChecksumText(std::string_view aText);
// "$" + device address + body, without checksum and CR.
std::string COMRequestText(uint16_t aDeviceAddress, std::string_view aBody);
// The request text with its checksum and CR: what goes on the wire.
std::string COMFrame(std::string_view aRequestText);
// "R" M ADDR NN: M upper-cased, ADDR 4 hex digits, NN at least 2 ("12C" for 300 bytes).
std::string COMReadBody(char aMemory, uint16_t aAddress, uint16_t aCount);
// "W" M ADDR NN and two hex digits per data byte.
std::string COMWriteBody(char aMemory, uint16_t aAddress, std::span<const uint8_t> aData);

enum class TCOMFrameStatus {
    Incomplete,   // no start character with a CR after it yet: keep reading
    BadChecksum,  // a frame, but its last two characters are not its checksum
    Found,
};

// Looks for an answer frame in what the port gave so far. The start is the first "!", or the
// first "?" when there is no "!"; the end is the first CR after the start (a CR before it,
// an echo or noise, does not count). Once both exist, aBuffer is cut to the characters
// from the start up to the CR, and on Found aAnswer is that text without its checksum:
// "!0001RR..." with the start character and without checksum and CR.
TCOMFrameStatus COMFindAnswerFrame(std::string& aBuffer, std::string& aAnswer);

// A read answer: "!", 6 characters not examined, then two hex digits (either case) per
// byte, exactly aData.size() bytes. Bytes before a bad pair stay written to aData.
bool COMDecodeReadAnswer(std::string_view aAnswer, std::span<uint8_t> aData);
// The text of a good answer from its 8th character on (empty when shorter).
std::string COMAnswerText(std::string_view aAnswer);

// ---- Port ---------------------------------------------------------------------------------

// True for the 30 speeds a port can be opened at (50 .. 4000000 bit/s).
bool IsCOMSpeed(uint32_t aSpeed);
// Opens the path non-blocking, without becoming its controlling terminal, and sets the
// speed and raw 8N1. A speed outside the table gives False at once, aHandle untouched.
bool OpenCOMPort(const std::string& aPath, uint32_t aSpeed, int& aHandle);
// Closes a valid handle and sets it to CCOMNoHandle.
void CloseCOMPort(int& aHandle);
// One byte when one waits (the port is non-blocking).
bool COMReadByte(int aHandle, uint8_t& aByte);

// The port's named lock (the path) and the open port, for one exchange; both are released
// by the destructor on every path. When not Opened(), the thread's exchange failure says why.
class TCOMPortSession {
public:
    TCOMPortSession(const std::string& aPath, uint32_t aSpeed, int aOpenTries);
    ~TCOMPortSession();
    TCOMPortSession(const TCOMPortSession&) = delete;
    TCOMPortSession& operator=(const TCOMPortSession&) = delete;

    bool Opened() const { return FHandle != CCOMNoHandle; }
    int Handle() const { return FHandle; }

private:
    TDeviceLockGuard FLock;
    int FHandle = CCOMNoHandle;
};

// ---- Steps on an open port ----------------------------------------------------------------

// Up to CCOMAttempts of: discard both queues, send the request (checksum and CR added), wait
// up to aPolls polls for a frame with a right checksum. A "?" frame ends it too: aAnswer
// starts with the start character, and the caller judges it.
bool COMTransaction(int aHandle, std::string_view aRequestText, int aPolls, std::string& aAnswer);
// aData cut into blocks of aBlockSize bytes, the last one shorter. A block size of 0 raises
// Exception; an empty buffer gives False and sends nothing; the range must end by 0x10000.
bool COMReadBlocks(int aHandle, uint16_t aDeviceAddress, char aMemory, uint16_t aAddress, std::span<uint8_t> aData,
                   uint16_t aBlockSize);
bool COMWriteBlocks(int aHandle, uint16_t aDeviceAddress, char aMemory, uint16_t aAddress,
                    std::span<const uint8_t> aData, uint16_t aBlockSize);
// "$" + device address + aText; on a "!" answer aAnswer gets the text from its 8th character.
bool COMTextCommand(int aHandle, uint16_t aDeviceAddress, std::string_view aText, std::string& aAnswer);

// ---- Entry points -------------------------------------------------------------------------
// A block size of 0 raises Exception before the lock is taken or the port opened.

bool COMReadMemory(const std::string& aPort, uint32_t aSpeed, uint16_t aDeviceAddress, char aMemory,
                   uint16_t aAddress, std::span<uint8_t> aBuffer, uint16_t aBlockSize);
bool COMWriteMemory(const std::string& aPort, uint32_t aSpeed, uint16_t aDeviceAddress, char aMemory,
                    uint16_t aAddress, std::span<const uint8_t> aBuffer, uint16_t aBlockSize);
// aAnswer is set only on success.
bool COMCommand(const std::string& aPort, uint32_t aSpeed, uint16_t aDeviceAddress, const std::string& aText,
                std::string& aAnswer);
// The identification text in code page 1251; aID is set only on success.
bool COMReadID(const std::string& aPort, uint32_t aSpeed, uint16_t aDeviceAddress, std::string& aID);

// ---- Pseudo-terminal master of a served port (rd6d's relay) -------------------------------

// Reads what waits on the non-blocking descriptor, at most aMax bytes (and aBuffer's size),
// into aBuffer; aCount is how many. True when at least one byte came. On False, errno tells
// why (EAGAIN: nothing waits; EIO on a pseudo-terminal master: no program has the slave open).
bool ReadCOMData(int aHandle, std::span<uint8_t> aBuffer, uint32_t& aCount, int aMax);
// One write of aData; aWritten is how many bytes the descriptor took (a full non-blocking
// descriptor takes fewer or none, and the caller keeps the rest). True when it took them all.
bool WriteCOMData(int aHandle, std::span<const uint8_t> aData, size_t& aWritten);
