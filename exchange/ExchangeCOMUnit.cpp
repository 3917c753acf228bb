/*
 * Speaks a serial request/answer protocol with converters. A request is "$", a four-hex-digit
 * device address and a body, framed with a two-hex-digit additive checksum and a CR. An answer
 * starts with '!' (accepted) or '?' (refused) and ends with a CR. Each entry point checks its
 * arguments, then RunOnPort takes the port lock and opens the port through TCOMPortSession and
 * runs the operation. On failure it records the failure again with the port path in front. Memory
 * transfers are cut into blocks, and each block is one COMTransaction: flush, send, then poll for
 * a checksummed answer, with retries. Failures travel through the shared FailExchange and
 * LastExchangeFailure record. ReadCOMData and WriteCOMData are separate raw byte helpers for a
 * relayed port.
 */
#include "ExchangeCOMUnit.h"
#include "PosixUtilityUnit.h"

#include "ExceptionUnit.h"
#include "ExchangeFailureUnit.h"
#include "LogUnit.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

namespace {

// One read of what waits takes at most this much, so a device that never stops talking
// cannot hold a poll for ever.
constexpr size_t CCOMReadLimit = 64 * 1024;
// COMReadAvailable makes this many back-to-back read passes with no sleep between them before it
// reports nothing.
constexpr int CCOMReadPasses = 3;
// A write that makes no progress for this long (the port's output queue stays full) ends.
constexpr int CCOMWriteStallMs = 1000;

// IsCOMSpeed and OpenCOMPort both look up this table, so a speed passes the check only if the port
// can be set to it.
const std::array<std::pair<uint32_t, speed_t>, 30> CCOMSpeeds = {{
    {50, B50},         {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},       {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},     {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},   {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000}, {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
}};


// The serial traffic log (off unless a program switches it on).
void LogTraffic(const char* aDirection, std::string_view aText)
{
    // The flag is tested first so that no string copy is made while logging is off.
    if (COMTrafficLogEnabled)
        LogCOMExchange(aDirection, std::string(aText));
}

char HexDigit(unsigned aValue)
{
    // Only the low four bits are used: 0x3C gives 'C'.
    return "0123456789ABCDEF"[aValue & 0xF];
}

int HexValue(char aDigit)
{
    // Any character that is not a hex digit gives -1, and callers reject the answer.
    if (aDigit >= '0' && aDigit <= '9')
        return aDigit - '0';
    if (aDigit >= 'A' && aDigit <= 'F')
        return aDigit - 'A' + 10;
    if (aDigit >= 'a' && aDigit <= 'f')
        return aDigit - 'a' + 10;
    return -1;
}

// At least aDigits upper-case hex digits, more only when the value needs them.
std::string HexField(uint32_t aValue, int aDigits)
{
    char text[16];
    // The width is a minimum: HexField(0x1A, 4) gives "001A", but HexField(0x12345, 4) gives
    // "12345".
    std::snprintf(text, sizeof text, "%0*X", aDigits, aValue);
    return text;
}

char WireMemoryLetter(char aMemory)
{
    // Lower-case area letters are sent upper-case: 'd' goes out as 'D'. Other letters pass
    // unchanged.
    return aMemory >= 'a' && aMemory <= 'z' ? static_cast<char>(aMemory - 'a' + 'A') : aMemory;
}

// Steps on an open port know the device, not the path: the entry point adds the path.
std::string DeviceText(uint16_t aDeviceAddress)
{
    return "device " + HexField(aDeviceAddress, 4);
}

std::string AreaText(char aMemory, uint32_t aAddress, size_t aCount)
{
    char text[64];
    std::snprintf(text, sizeof text, "%c:0x%04X (%zu bytes)", aMemory, aAddress, aCount);
    return text;
}

// Writes the whole frame, waiting for room when the port's output queue is full.
bool COMWriteString(int aHandle, std::string_view aText)
{
    // The whole frame is logged before writing, even if the write then fails.
    LogTraffic(CLogSent, aText);
    size_t written = 0;
    while (written < aText.size()) {
        // The port is opened with O_NONBLOCK, so a full output queue shows up as EAGAIN instead of
        // blocking.
        const ssize_t count = ::write(aHandle, aText.data() + written, aText.size() - written);
        if (count > 0) {
            written += static_cast<size_t>(count);
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        pollfd entry {aHandle, POLLOUT, 0};
        // Each stall gets a fresh 1000 ms wait for room. Any progress restarts it, so only a queue
        // that stays full ends the write.
        if (::poll(&entry, 1, CCOMWriteStallMs) != 1 || (entry.revents & POLLOUT) == 0)
            return false;
    }
    return true;
}

// Reads what waits: up to 3 passes, stopping after the first that got something.
bool COMReadAvailable(int aHandle, std::string& aBuffer)
{
    std::array<char, 4096> chunk;
    for (int pass = 0; pass < CCOMReadPasses; ++pass) {
        size_t got = 0;
        while (got < CCOMReadLimit) {
            // Reads continue until the port has nothing waiting (EAGAIN or 0) or the per-pass
            // limit is reached.
            const ssize_t count = ::read(aHandle, chunk.data(), chunk.size());
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                break;
            LogTraffic(CLogReceived, std::string_view(chunk.data(), static_cast<size_t>(count)));
            aBuffer.append(chunk.data(), static_cast<size_t>(count));
            got += static_cast<size_t>(count);
        }
        // Stopping after the first pass that got bytes leaves later bytes for the next poll, after
        // the caller's delay.
        if (got > 0)
            return true;
    }
    return false;
}

bool COMSendFrame(int aHandle, std::string_view aRequestText)
{
    return COMWriteString(aHandle, COMFrame(aRequestText));
}

bool COMReceiveFrame(int aHandle, int aPolls, std::string& aAnswer)
{
    // The buffer collects bytes across polls, so an answer split over several reads is joined
    // before it is searched.
    std::string buffer;
    for (int poll = 0; poll < aPolls; ++poll) {
        if (COMReadAvailable(aHandle, buffer) && COMFindAnswerFrame(buffer, aAnswer) == TCOMFrameStatus::Found)
            return true;
        // No sleep follows the last poll, so the wait is about (aPolls - 1) × CCOMPollDelayMs plus
        // the reads.
        if (poll + 1 < aPolls)
            SleepMilliseconds(CCOMPollDelayMs);
    }
    return false;
}

bool IsWireLetter(char aMemory)
{
    // Accepts 0x21 to 0x7E: printable ASCII without the space.
    return aMemory > ' ' && aMemory < 0x7F;
}

// A memory call the wire can carry: a printable area letter, at most 0xFFFF bytes, all of
// them below 0x10000. Never truncated or wrapped.
bool CheckMemoryCall(const std::string& aWhere, char aMemory, uint16_t aAddress, size_t aCount)
{
    if (!IsWireLetter(aMemory))
        return FailExchange(TExchangeFailureKind::TooLarge,
                            aWhere + ": memory area code " + std::to_string(static_cast<unsigned char>(aMemory)) +
                                " cannot be sent in a frame");
    // The end is computed in 64 bits so it cannot wrap. For example, 0x20 bytes at 0xFFF0 end at
    // 0x10010 and are refused.
    if (aCount > CCOMMaxTransfer || aAddress + uint64_t {aCount} > CCOMAddressSpace)
        return FailExchange(TExchangeFailureKind::TooLarge,
                            aWhere + ": " + std::to_string(aCount) + " bytes at 0x" + HexField(aAddress, 4) +
                                " do not fit the 16-bit address space");
    return true;
}

void CheckBlockSize(uint16_t aBlockSize)
{
    // It throws instead of failing softly, because a block size of 0 would make COMBlocks advance
    // by 0 for ever.
    if (aBlockSize == 0)
        throw Exception("Serial memory transfer with a block size of 0");
}

// The request of one block; a good answer starts with "!". A "?" is a refusal, not retried.
bool BlockTransaction(int aHandle, uint16_t aDeviceAddress, const std::string& aBody, const std::string& aWhat,
                      std::string& aAnswer)
{
    // COMTransaction has already retried. Failure here means no frame with a matching checksum
    // arrived in any attempt.
    if (!COMTransaction(aHandle, COMRequestText(aDeviceAddress, aBody), CCOMPolls, aAnswer))
        return FailExchange(TExchangeFailureKind::NoAnswer, DeviceText(aDeviceAddress) + ": " + aWhat +
                                                               ": no answer with a right checksum");
    // A '?' answer has a valid checksum, so COMTransaction does not retry it; it is reported once
    // as a refusal.
    if (aAnswer.empty() || aAnswer.front() != '!')
        return FailExchange(TExchangeFailureKind::Refused,
                            DeviceText(aDeviceAddress) + ": " + aWhat + ": the device refused the request");
    return true;
}

bool COMReadBlock(int aHandle, uint16_t aDeviceAddress, char aMemory, uint16_t aAddress, std::span<uint8_t> aData)
{
    const std::string what = "read " + AreaText(aMemory, aAddress, aData.size());
    std::string answer;
    if (!BlockTransaction(aHandle, aDeviceAddress,
                          COMReadBody(aMemory, aAddress, static_cast<uint16_t>(aData.size())), what, answer))
        return false;
    // The answer must hold exactly two hex digits per requested byte, after its 7-character
    // header.
    if (!COMDecodeReadAnswer(answer, aData))
        return FailExchange(TExchangeFailureKind::BadAnswer,
                            DeviceText(aDeviceAddress) + ": " + what + ": malformed answer");
    return true;
}

bool COMWriteBlock(int aHandle, uint16_t aDeviceAddress, char aMemory, uint16_t aAddress,
                   std::span<const uint8_t> aData)
{
    std::string answer;
    // A write needs only the '!' answer; the rest of the answer is not examined.
    return BlockTransaction(aHandle, aDeviceAddress, COMWriteBody(aMemory, aAddress, aData),
                            "write " + AreaText(aMemory, aAddress, aData.size()), answer);
}

// Cuts a transfer into blocks of aBlockSize bytes, the rest last.
template <typename TSpan, typename TBlock>
bool COMBlocks(uint16_t aDeviceAddress, char aMemory, uint16_t aAddress, TSpan aData,
               uint16_t aBlockSize, TBlock aBlock)
{
    // The checks are repeated here because COMReadBlocks and COMWriteBlocks can be called on an
    // open port without going through the entry points.
    CheckBlockSize(aBlockSize);
    const std::string where = DeviceText(aDeviceAddress);
    if (!CheckMemoryCall(where, aMemory, aAddress, aData.size()))
        return false;
    // An empty transfer is a failure, not a quiet success.
    if (aData.empty())
        return FailExchange(TExchangeFailureKind::TooLarge, where + ": nothing to transfer");
    for (size_t offset = 0; offset < aData.size(); offset += aBlockSize) {
        // The last block takes the rest. For example, 300 bytes in blocks of 128 at 0x1000 go as
        // 0x1000 (128 bytes), 0x1080 (128) and 0x1100 (44). CheckMemoryCall has proved that each
        // block address fits 16 bits.
        const size_t size = std::min<size_t>(aBlockSize, aData.size() - offset);
        if (!aBlock(static_cast<uint16_t>(aAddress + offset), aData.subspan(offset, size)))
            return false;
    }
    return true;
}

// The frame of every entry point: checks that need no port, then lock and port for the
// operation, both released on every path.
template <typename TOperation>
bool RunOnPort(const std::string& aPort, uint32_t aSpeed, TOperation aOperation)
{
    // The speed is checked before locking, so an impossible speed never waits for the lock.
    if (!IsCOMSpeed(aSpeed))
        return FailExchange(TExchangeFailureKind::Gone,
                            "serial port " + aPort + ": " + std::to_string(aSpeed) + " bit/s is not a port speed");
    TCOMPortSession session(aPort, aSpeed, CCOMOpenTries);
    // The session has already recorded why it failed. Its destructor closes the port on every
    // return below.
    if (!session.Opened())
        return false;
    if (aOperation(session.Handle()))
        return true;
    const TExchangeFailure failure = LastExchangeFailure();
    // The failure is recorded again with the port in front, for example "serial port /dev/ttyS0,
    // device 0001: read …".
    return FailExchange(failure.Kind, "serial port " + aPort + ", " + failure.Text);
}

}  // namespace

uint8_t COMChecksum(std::string_view aText)
{
    uint8_t sum = 0;
    for (char c : aText)
        sum = static_cast<uint8_t>(sum + static_cast<unsigned char>(c));
    return sum;
}

std::string COMChecksumText(std::string_view aText)
{
    const uint8_t sum = COMChecksum(aText);
    // Two upper-case digits, high nibble first: 0x80 gives "80", so "$0001IR" is framed as
    // "$0001IR80\r".
    return {HexDigit(sum >> 4), HexDigit(sum)};
}

std::string COMRequestText(uint16_t aDeviceAddress, std::string_view aBody)
{
    std::string text = "$" + HexField(aDeviceAddress, 4);
    text.append(aBody);
    return text;
}

std::string COMFrame(std::string_view aRequestText)
{
    std::string frame(aRequestText);
    frame += COMChecksumText(aRequestText);
    frame += '\r';
    return frame;
}

std::string COMReadBody(char aMemory, uint16_t aAddress, uint16_t aCount)
{
    // For example, COMReadBody('d', 0x0100, 16) gives "RD010010".
    return std::string {'R', WireMemoryLetter(aMemory)} + HexField(aAddress, 4) + HexField(aCount, 2);
}

std::string COMWriteBody(char aMemory, uint16_t aAddress, std::span<const uint8_t> aData)
{
    // For example, bytes {0xAB, 0x01} at 0x0020 in area 'D' give "WD002002AB01".
    std::string body = std::string {'W', WireMemoryLetter(aMemory)} + HexField(aAddress, 4) +
                       HexField(static_cast<uint32_t>(aData.size()), 2);
    body.reserve(body.size() + 2 * aData.size());
    for (uint8_t byte : aData) {
        body += HexDigit(byte >> 4);
        body += HexDigit(byte);
    }
    return body;
}

TCOMFrameStatus COMFindAnswerFrame(std::string& aBuffer, std::string& aAnswer)
{
    // A '!' anywhere in the buffer is preferred over an earlier '?'.
    size_t start = aBuffer.find('!');
    if (start == std::string::npos)
        start = aBuffer.find('?');
    if (start == std::string::npos)
        return TCOMFrameStatus::Incomplete;
    // Only a CR after the start ends the frame: an echo or noise may put one before it.
    const size_t end = aBuffer.find('\r', start + 1);
    if (end == std::string::npos)
        return TCOMFrameStatus::Incomplete;
    // The buffer is replaced by the frame without its CR. Anything before the start or after the
    // CR is dropped.
    aBuffer = aBuffer.substr(start, end - start);
    // Start character and two checksum digits at least; the digits are compared as text, so a
    // lower-case checksum does not match.
    if (aBuffer.size() < 3)
        return TCOMFrameStatus::BadChecksum;
    const std::string_view text = std::string_view(aBuffer).substr(0, aBuffer.size() - 2);
    if (std::string_view(aBuffer).substr(aBuffer.size() - 2) != COMChecksumText(text))
        return TCOMFrameStatus::BadChecksum;
    aAnswer.assign(text);
    return TCOMFrameStatus::Found;
}

bool COMDecodeReadAnswer(std::string_view aAnswer, std::span<uint8_t> aData)
{
    constexpr size_t CHeader = 7;  // "!", device address, the two command letters
    // A read of 16 bytes needs an answer of exactly 7 + 32 = 39 characters.
    if (aAnswer.empty() || aAnswer.front() != '!' || aAnswer.size() != CHeader + 2 * aData.size())
        return false;
    for (size_t i = 0; i < aData.size(); ++i) {
        const int high = HexValue(aAnswer[CHeader + 2 * i]);
        const int low = HexValue(aAnswer[CHeader + 2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        aData[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return true;
}

std::string COMAnswerText(std::string_view aAnswer)
{
    // The 7-character header is dropped; a shorter answer gives an empty text.
    return aAnswer.size() > 7 ? std::string(aAnswer.substr(7)) : std::string();
}

bool IsCOMSpeed(uint32_t aSpeed)
{
    return std::any_of(CCOMSpeeds.begin(), CCOMSpeeds.end(), [&](const auto& entry) { return entry.first == aSpeed; });
}

bool OpenCOMPort(const std::string& aPath, uint32_t aSpeed, int& aHandle)
{
    // An unknown speed fails before open, and aHandle is left untouched.
    const auto speed = std::find_if(CCOMSpeeds.begin(), CCOMSpeeds.end(),
                                    [&](const auto& entry) { return entry.first == aSpeed; });
    if (speed == CCOMSpeeds.end())
        return false;
    // O_NOCTTY keeps the port from becoming the controlling terminal. O_NONBLOCK makes reads and
    // writes return at once.
    aHandle = ::open(aPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_DSYNC | O_CLOEXEC);
    if (aHandle < 0) {
        aHandle = CCOMNoHandle;
        return false;
    }
    // Raw 8N1 at the speed; every other setting stays as the port had it. A port that
    // refuses a setting is still used: failures here are not fatal.
    termios settings {};
    ::tcgetattr(aHandle, &settings);
    ::cfsetispeed(&settings, speed->second);
    ::cfsetospeed(&settings, speed->second);
    // 8 data bits, no parity, one stop bit, no hardware flow control. The receiver is on and the
    // modem lines are ignored.
    settings.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    settings.c_cflag |= CS8 | CREAD | CLOCAL;
    // No CR-to-NL translation, which would change the CR that ends a frame, and no software flow
    // control. Breaks and parity errors are ignored.
    settings.c_iflag &= ~(ICRNL | IXON | IXANY | IXOFF);
    settings.c_iflag |= IGNBRK | IGNPAR;
    // Raw input: no line editing, echo or signal characters, so bytes arrive as sent.
    settings.c_lflag &= ~(ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | EXTPROC);
    settings.c_oflag &= ~(OPOST | ONLCR);
    // VMIN 1 and VTIME 0 would block a read until a byte arrives, but O_NONBLOCK still returns at
    // once when nothing waits.
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    ::tcsetattr(aHandle, TCSANOW, &settings);
    return true;
}

void CloseCOMPort(int& aHandle)
{
    // Closing twice is harmless, because the handle is reset to CCOMNoHandle.
    if (aHandle >= 0)
        ::close(aHandle);
    aHandle = CCOMNoHandle;
}

bool COMReadByte(int aHandle, uint8_t& aByte)
{
    ssize_t count;
    do
        count = ::read(aHandle, &aByte, 1);
    while (count < 0 && errno == EINTR);
    // True only when one byte was read; an empty port or an error gives false.
    return count == 1;
}

TCOMPortSession::TCOMPortSession(const std::string& aPath, uint32_t aSpeed, int aOpenTries) : FLock(aPath)
{
    if (!FLock.Held()) {
        FailExchange(TExchangeFailureKind::LockTimeout, "serial port " + aPath + ": timed out waiting for the port lock");
        return;
    }
    for (int tries = 0; tries < aOpenTries; ++tries) {
        // The delay comes only between tries, never before the first.
        if (tries > 0)
            SleepMilliseconds(CCOMOpenRetryDelayMs);
        if (OpenCOMPort(aPath, aSpeed, FHandle))
            return;
    }
    FailExchange(TExchangeFailureKind::Gone, "serial port " + aPath + ": cannot open the port");
}

TCOMPortSession::~TCOMPortSession()
{
    CloseCOMPort(FHandle);
}

bool COMTransaction(int aHandle, std::string_view aRequestText, int aPolls, std::string& aAnswer)
{
    for (int attempt = 0; attempt < CCOMAttempts; ++attempt) {
        ::tcflush(aHandle, TCIOFLUSH);
        // A short write shows as no answer: the attempt is spent either way.
        COMSendFrame(aHandle, aRequestText);
        if (COMReceiveFrame(aHandle, aPolls, aAnswer))
            return true;
    }
    return false;
}

bool COMReadBlocks(int aHandle, uint16_t aDeviceAddress, char aMemory, uint16_t aAddress, std::span<uint8_t> aData,
                   uint16_t aBlockSize)
{
    return COMBlocks(aDeviceAddress, aMemory, aAddress, aData, aBlockSize,
                     [&](uint16_t aBlockAddress, std::span<uint8_t> aBlock) {
                         // The lambda receives each block's address and slice; the handle, device
                         // and area are the same for every block.
                         return COMReadBlock(aHandle, aDeviceAddress, aMemory, aBlockAddress, aBlock);
                     });
}

bool COMWriteBlocks(int aHandle, uint16_t aDeviceAddress, char aMemory, uint16_t aAddress,
                    std::span<const uint8_t> aData, uint16_t aBlockSize)
{
    return COMBlocks(aDeviceAddress, aMemory, aAddress, aData, aBlockSize,
                     [&](uint16_t aBlockAddress, std::span<const uint8_t> aBlock) {
                         return COMWriteBlock(aHandle, aDeviceAddress, aMemory, aBlockAddress, aBlock);
                     });
}

bool COMTextCommand(int aHandle, uint16_t aDeviceAddress, std::string_view aText, std::string& aAnswer)
{
    const std::string what = "command \"" + std::string(aText) + "\"";
    // A control character (a CR above all) would end or break the frame early.
    if (std::any_of(aText.begin(), aText.end(), [](char c) { return static_cast<unsigned char>(c) < ' '; }))
        return FailExchange(TExchangeFailureKind::TooLarge,
                            DeviceText(aDeviceAddress) + ": a command with control characters cannot be sent");
    std::string answer;
    if (!BlockTransaction(aHandle, aDeviceAddress, std::string(aText), what, answer))
        return false;
    // The 7-character header is stripped, so the caller gets only the answer's payload.
    aAnswer = COMAnswerText(answer);
    return true;
}

bool COMReadMemory(const std::string& aPort, uint32_t aSpeed, uint16_t aDeviceAddress, char aMemory,
                   uint16_t aAddress, std::span<uint8_t> aBuffer, uint16_t aBlockSize)
{
    CheckBlockSize(aBlockSize);
    if (!CheckMemoryCall("serial port " + aPort, aMemory, aAddress, aBuffer.size()))
        return false;
    return RunOnPort(aPort, aSpeed, [&](int aHandle) {
        return COMReadBlocks(aHandle, aDeviceAddress, aMemory, aAddress, aBuffer, aBlockSize);
    });
}

bool COMWriteMemory(const std::string& aPort, uint32_t aSpeed, uint16_t aDeviceAddress, char aMemory,
                    uint16_t aAddress, std::span<const uint8_t> aBuffer, uint16_t aBlockSize)
{
    CheckBlockSize(aBlockSize);
    if (!CheckMemoryCall("serial port " + aPort, aMemory, aAddress, aBuffer.size()))
        return false;
    return RunOnPort(aPort, aSpeed, [&](int aHandle) {
        return COMWriteBlocks(aHandle, aDeviceAddress, aMemory, aAddress, aBuffer, aBlockSize);
    });
}

bool COMCommand(const std::string& aPort, uint32_t aSpeed, uint16_t aDeviceAddress, const std::string& aText,
                std::string& aAnswer)
{
    return RunOnPort(aPort, aSpeed, [&](int aHandle) {
        // The answer goes through a local string, so aAnswer is left unchanged on failure.
        std::string answer;
        if (!COMTextCommand(aHandle, aDeviceAddress, aText, answer))
            return false;
        aAnswer = std::move(answer);
        return true;
    });
}

bool COMReadID(const std::string& aPort, uint32_t aSpeed, uint16_t aDeviceAddress, std::string& aID)
{
    return RunOnPort(aPort, aSpeed, [&](int aHandle) {
        std::string answer;
        // The identification is read with the text command "IR".
        if (!COMTextCommand(aHandle, aDeviceAddress, "IR", answer))
            return false;
        aID = std::move(answer);
        return true;
    });
}

// ---- Pseudo-terminal master of a served port (rd6d's relay) -------------------------------

bool ReadCOMData(int aHandle, std::span<uint8_t> aBuffer, uint32_t& aCount, int aMax)
{
    aCount = 0;
    // At most min(buffer size, aMax) bytes are read. An aMax of 0 or less reads nothing and
    // returns false.
    const size_t limit = aMax <= 0 ? 0 : std::min(aBuffer.size(), static_cast<size_t>(aMax));
    // One read takes everything that waits, as byte-by-byte reads until none is left would.
    while (aCount < limit) {
        // The loop ends when the limit is reached or the master has nothing more waiting.
        const ssize_t count = ::read(aHandle, aBuffer.data() + aCount, limit - aCount);
        if (count > 0) {
            aCount += static_cast<uint32_t>(count);
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        // A read that returns 0 is reported as EAGAIN, the same as nothing waiting.
        if (count == 0)
            errno = EAGAIN;
        break;
    }
    // True only when at least one byte was read; aCount holds how many.
    return aCount > 0;
}

bool WriteCOMData(int aHandle, std::span<const uint8_t> aData, size_t& aWritten)
{
    aWritten = 0;
    if (aData.empty())
        return true;
    ssize_t count;
    do
        count = ::write(aHandle, aData.data(), aData.size());
    while (count < 0 && errno == EINTR);
    if (count > 0) {
        aWritten = static_cast<size_t>(count);
        // Only the bytes actually written are logged.
        if (COMTrafficLogEnabled)
            LogBytes(CLogSent, aData.first(aWritten));
    }
    // True only when all of aData was written. An empty aData counts as done.
    return aWritten == aData.size();
}
