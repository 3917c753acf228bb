/*
 * Carries memory reads, memory writes and raw commands to an Ethernet converter as UDP datagrams,
 * and finds converters by broadcast. Public calls first check the request, then RunOnUDPEndpoint
 * takes the endpoint's named lock and runs one operation on a TUDPLink. Memory operations are cut
 * into CUDPBlockSize packets by UDPBlocks. Each packet goes through UDPExchangePacket, which
 * sends, waits, retries and hands every datagram to a Check*Answer judge. The header builders and
 * answer judges use no sockets. Discovery sends one identify broadcast and feeds each reply to a
 * TUDPServerReceiver until a deadline.
 */
#include "ExchangeUDPUnit.h"

#include "CodePage1251Unit.h"
#include "ExchangeFailureUnit.h"
#include "ExchangeUtilityUnit.h"
#include "IDReadUtilityUnit.h"
#include "LogUnit.h"
#include "NetSocketUnit.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>

// Used both as the discovery target and inside the discovery lock name.
const char* const CUDPBroadcastAddress = "255.255.255.255";

// The area code fills the low bits of the command word. -1 marks a letter that Ethernet does not
// serve; CheckPacketMemoryCall refuses it before the block builders cast the code to uint8_t.
int PacketAreaCode(char aMemory)
{
    switch (aMemory) {
    case 'R': return 0;
    case 'F': return 1;
    case 'I': return 2;
    default: return -1;
    }
}

// Lays out the header little-endian: address at 0..3, count at 4..5, command word at 6..7. For
// example, address 0x10, count 16 and word 0x80 give 10 00 00 00 10 00 80 00.
TPacketHeader MakePacketHeader(uint32_t aAddress, uint16_t aCount, uint16_t aCommandWord)
{
    TPacketHeader header {};
    PutLE32(header, 0, aAddress);
    PutLE16(header, 4, aCount);
    PutLE16(header, 6, aCommandWord);
    return header;
}

// A read sets CPacketReadFlag over the area code, so reading F (code 1) sends command word 0x81.
// Area codes 0 to 2 stay below the flag.
TPacketHeader MakeReadHeader(uint8_t aAreaCode, uint32_t aAddress, uint16_t aCount)
{
    return MakePacketHeader(aAddress, aCount, static_cast<uint16_t>(aAreaCode + CPacketReadFlag));
}

// A write sends the bare area code as its command word; the missing flag is what tells it from a
// read. The data follows the header in the same datagram (UDPWriteBlock).
TPacketHeader MakeWriteHeader(uint8_t aAreaCode, uint32_t aAddress, uint16_t aCount)
{
    return MakePacketHeader(aAddress, aCount, aAreaCode);
}

// Commands use address 0, the request data length as the count, and the command byte as the whole
// command word.
TPacketHeader MakeCommandHeader(uint8_t aCommand, uint16_t aDataLength)
{
    return MakePacketHeader(0, aDataLength, aCommand);
}

// Gives a short failure text for each verdict; the trailing return covers values outside the enum.
const char* AnswerVerdictText(TAnswerVerdict aVerdict)
{
    switch (aVerdict) {
    case TAnswerVerdict::Good: return "good answer";
    case TAnswerVerdict::Short: return "answer too short";
    case TAnswerVerdict::Refused: return "the device refused the request";
    case TAnswerVerdict::Malformed: return "malformed answer";
    case TAnswerVerdict::TooLarge: return "answer larger than the buffer";
    }
    return "unknown answer";
}

// Needs the 4-byte head and exactly the requested count after it: asking for 16 bytes needs at
// least 20. Length is tested before status, so a too-short refusal is Short and gets retried.
// Trailing extra bytes are ignored, and aBuffer is written only on Good.
TAnswerVerdict CheckReadAnswer(std::span<const uint8_t> aAnswer, std::span<uint8_t> aBuffer)
{
    if (aAnswer.size() < CPacketAnswerDataOffset + aBuffer.size())
        return TAnswerVerdict::Short;
    if (aAnswer[0] != 0)
        return TAnswerVerdict::Refused;
    std::copy_n(aAnswer.begin() + CPacketAnswerDataOffset, aBuffer.size(), aBuffer.begin());
    return TAnswerVerdict::Good;
}

// Only the 4-byte answer head is looked at: status 0 is Good, any other status is Refused.
TAnswerVerdict CheckWriteAnswer(std::span<const uint8_t> aAnswer)
{
    if (aAnswer.size() < CPacketAnswerDataOffset)
        return TAnswerVerdict::Short;
    return aAnswer[0] == 0 ? TAnswerVerdict::Good : TAnswerVerdict::Refused;
}

// The checks run in order: head present, status 0, length field present, then the announced length
// A against aMaxLength and the bytes that came, and only then the caller's buffer. Example: a
// 20-byte answer announcing A = 12 passes (8 + 12 = 20), while A = 13 is Malformed. aLength is
// written only on Good, so on failure it still holds the request length.
TAnswerVerdict CheckCommandAnswer(std::span<const uint8_t> aAnswer, size_t aMaxLength, std::span<uint8_t> aData,
                                  uint16_t& aLength)
{
    if (aAnswer.size() < CPacketAnswerDataOffset)
        return TAnswerVerdict::Short;
    if (aAnswer[0] != 0)
        return TAnswerVerdict::Refused;
    if (aAnswer.size() < CPacketAnswerDataOffset + 2)
        return TAnswerVerdict::Malformed;
    const uint16_t length = GetLE16(aAnswer, CPacketAnswerDataOffset);
    // The announced bytes must all have come: never copy what lies beyond the answer.
    if (length > aMaxLength || CPacketCommandDataOffset + length > aAnswer.size())
        return TAnswerVerdict::Malformed;
    // A null data() means the caller wants only the length, so there is no TooLarge check and no
    // copy.
    if (aData.data() != nullptr && length > aData.size())
        return TAnswerVerdict::TooLarge;
    aLength = length;
    if (aData.data() != nullptr)
        std::copy_n(aAnswer.begin() + CPacketCommandDataOffset, length, aData.begin());
    return TAnswerVerdict::Good;
}

// Keeps the bytes as they are, with no code page conversion. Only NULs turn into blanks, so texts
// separated by NULs read as one line.
std::string IdentificationText(std::span<const uint8_t> aData)
{
    std::string text(aData.begin(), aData.end());
    std::replace(text.begin(), text.end(), '\0', ' ');
    return text;
}

// snprintf bounds the text to the 80-byte buffer.
std::string PacketAreaText(char aMemory, uint32_t aAddress, size_t aCount)
{
    char text[80];
    std::snprintf(text, sizeof text, "%c:0x%08X (%zu bytes)", aMemory, aAddress, aCount);
    return text;
}

// Every refusal here is recorded as TooLarge, including an unknown area and an empty transfer, and
// it happens before any lock or socket. Example: address 0xFFFFFF00 with 0x200 bytes sums to
// 0x100000100 in 64 bits, which is past CPacketAddressSpace.
bool CheckPacketMemoryCall(const std::string& aEndpointName, char aMemory, uint32_t aAddress, size_t aCount)
{
    if (PacketAreaCode(aMemory) < 0)
        return FailExchange(TExchangeFailureKind::TooLarge,
                            aEndpointName + ": area '" + std::string(1, aMemory) + "' is not served on Ethernet");
    if (aCount == 0)
        return FailExchange(TExchangeFailureKind::TooLarge, aEndpointName + ": nothing to transfer");
    // The count field has 16 bits and addresses 32: refuse, never truncate or wrap.
    if (aCount > CPacketMaxCount || aAddress + uint64_t {aCount} > CPacketAddressSpace)
        return FailExchange(TExchangeFailureKind::TooLarge,
                            aEndpointName + ": " + PacketAreaText(aMemory, aAddress, aCount) +
                                " does not fit one memory call");
    return true;
}

namespace {

using TAnswerJudge = std::function<TAnswerVerdict(std::span<const uint8_t>)>;

// One UDP exchange's endpoint and the sockets of its packets.
struct TUDPLink {
    // Kept apart from Name because the traffic log takes host and port separately.
    std::string Host;
    uint16_t Port = 0;
    // Filled by RunOnUDPEndpoint only once the lock is held; each packet's socket connects to it.
    sockaddr_in Address {};
    std::string Name;  // "UDP 192.168.1.240:1337"
    // Empty until the first packet. Each packet replaces it, and FreeUDPClient empties it when the
    // operation ends.
    std::optional<TUDPSocket> Socket;
};

// Opens the next packet's socket. The previous one closes only after it, so the new socket
// cannot get the same local port and with it the previous packet's late answers.
void CreateUDPClient(TUDPLink& aLink)
{
    // Connected may throw ESocketError; UDPExchangePacket turns that into a NoAnswer failure with
    // no attempts.
    aLink.Socket = TUDPSocket::Connected(aLink.Address);
}

void FreeUDPClient(TUDPLink& aLink)
{
    // Closes the socket of the operation's last packet.
    aLink.Socket.reset();
}

// Short never reaches here, because UDPExchangePacket retries it. Malformed falls to BadAnswer.
TExchangeFailureKind FailureKindOf(TAnswerVerdict aVerdict)
{
    switch (aVerdict) {
    case TAnswerVerdict::Refused: return TExchangeFailureKind::Refused;
    case TAnswerVerdict::TooLarge: return TExchangeFailureKind::TooLarge;
    default: return TExchangeFailureKind::BadAnswer;
    }
}

// One packet: up to three attempts of send and wait. An answer too short to judge (or
// none, or a socket error) fails the attempt; any other answer decides at once.
bool UDPExchangePacket(TUDPLink& aLink, const std::string& aWhat, std::span<const uint8_t> aRequest,
                       const TAnswerJudge& aJudge)
{
    try {
        CreateUDPClient(aLink);
    } catch (const ESocketError& error) {
        return FailExchange(TExchangeFailureKind::NoAnswer, aLink.Name + ": " + aWhat + ": " + error.what());
    }
    // Holds the 8 bytes before command data plus CUDPMaxAnswerLength. A read answer of one full
    // block needs 4 + 1024 bytes.
    std::array<uint8_t, CUDPReceiveBufferSize> answer;
    // Only the latest attempt's failure is kept, so the final message says why the last attempt
    // failed.
    std::string lastProblem = "no answer";
    TExchangeFailureKind lastKind = TExchangeFailureKind::NoAnswer;
    for (int attempt = 0; attempt < CUDPAttempts; ++attempt) {
        try {
            aLink.Socket->Send(aRequest);
            if (UDPTrafficLogEnabled)
                LogUDPExchange(aLink.Host, aLink.Port, CLogSent, aRequest);
            // Each attempt waits its own CUDPReceiveTimeoutMs from its send, so three silent
            // attempts take about 6 s.
            const auto deadline = TNetClock::now() + std::chrono::milliseconds(CUDPReceiveTimeoutMs);
            const std::optional<size_t> got = aLink.Socket->Receive(answer, deadline);
            // A timeout resends the same request on the same connected socket. A late answer to
            // the earlier send can therefore still satisfy this attempt.
            if (!got) {
                lastProblem = "no answer";
                lastKind = TExchangeFailureKind::NoAnswer;
                continue;
            }
            // Only the received bytes are judged, not the rest of the buffer.
            const auto datagram = std::span<const uint8_t>(answer).first(*got);
            if (UDPTrafficLogEnabled)
                LogUDPExchange(aLink.Host, aLink.Port, CLogReceived, datagram);
            const TAnswerVerdict verdict = aJudge(datagram);
            if (verdict == TAnswerVerdict::Good)
                return true;
            // Refused, Malformed and TooLarge end the packet at once, with no further attempts.
            if (verdict != TAnswerVerdict::Short)
                return FailExchange(FailureKindOf(verdict), aLink.Name + ": " + aWhat + ": " + AnswerVerdictText(verdict));
            lastProblem = AnswerVerdictText(verdict);
            lastKind = TExchangeFailureKind::BadAnswer;
        } catch (const ESocketError& error) {
            lastProblem = error.what();
            lastKind = TExchangeFailureKind::NoAnswer;
        }
    }
    return FailExchange(lastKind, aLink.Name + ": " + aWhat + ": " + lastProblem + " after " +
                                      std::to_string(CUDPAttempts) + " attempts");
}

// The uint8_t casts rely on CheckPacketMemoryCall having refused negative area codes and on
// UDPBlocks giving at most 1024 bytes. The judge lambda writes into aBuffer only on Good.
bool UDPReadBlock(TUDPLink& aLink, char aMemory, uint32_t aAddress, std::span<uint8_t> aBuffer)
{
    const TPacketHeader request =
        MakeReadHeader(static_cast<uint8_t>(PacketAreaCode(aMemory)), aAddress, static_cast<uint16_t>(aBuffer.size()));
    return UDPExchangePacket(aLink, "read " + PacketAreaText(aMemory, aAddress, aBuffer.size()), request,
                             [&](std::span<const uint8_t> aAnswer) { return CheckReadAnswer(aAnswer, aBuffer); });
}

// The datagram is the header followed by the data, and its count equals the data size.
bool UDPWriteBlock(TUDPLink& aLink, char aMemory, uint32_t aAddress, std::span<const uint8_t> aData)
{
    std::vector<uint8_t> request(CPacketHeaderSize + aData.size());
    const TPacketHeader header =
        MakeWriteHeader(static_cast<uint8_t>(PacketAreaCode(aMemory)), aAddress, static_cast<uint16_t>(aData.size()));
    std::copy(header.begin(), header.end(), request.begin());
    std::copy(aData.begin(), aData.end(), request.begin() + CPacketHeaderSize);
    return UDPExchangePacket(aLink, "write " + PacketAreaText(aMemory, aAddress, aData.size()), request,
                             [](std::span<const uint8_t> aAnswer) { return CheckWriteAnswer(aAnswer); });
}

// aData is both the request source and the answer target. The request is copied into the datagram
// before any answer arrives. aLength goes in as the request length and comes out as the answer
// length, but only on Good.
bool UDPCommandBlock(TUDPLink& aLink, uint8_t aCommand, std::span<uint8_t> aData, uint16_t& aLength)
{
    // The count is what is sent: no data without a buffer.
    const size_t dataLength = aData.data() != nullptr ? aLength : 0;
    std::vector<uint8_t> request(CPacketHeaderSize + dataLength);
    const TPacketHeader header = MakeCommandHeader(aCommand, static_cast<uint16_t>(dataLength));
    std::copy(header.begin(), header.end(), request.begin());
    std::copy_n(aData.begin(), dataLength, request.begin() + CPacketHeaderSize);
    char what[40];
    // The 40-byte buffer easily holds "command 0xNN".
    std::snprintf(what, sizeof what, "command 0x%02X", aCommand);
    return UDPExchangePacket(aLink, what, request, [&](std::span<const uint8_t> aAnswer) {
        return CheckCommandAnswer(aAnswer, CUDPMaxAnswerLength, aData, aLength);
    });
}

// Cuts a memory transfer into 1024-byte packets; the first failure ends it.
template <typename TSpan, typename TBlock>
bool UDPBlocks(TSpan aBuffer, uint32_t aAddress, TBlock aBlock)
{
    for (size_t offset = 0; offset < aBuffer.size(); offset += CUDPBlockSize) {
        // Example: 2500 bytes at 0x100 go out as 1024 at 0x100, 1024 at 0x500 and 452 at 0x900.
        const size_t size = std::min(CUDPBlockSize, aBuffer.size() - offset);
        // The 32-bit sum cannot wrap, because CheckPacketMemoryCall refused any span past the
        // address space.
        if (!aBlock(aAddress + static_cast<uint32_t>(offset), aBuffer.subspan(offset, size)))
            return false;
    }
    return true;
}

bool UDPReadBlocks(TUDPLink& aLink, char aMemory, uint32_t aAddress, std::span<uint8_t> aBuffer)
{
    // Every block opens its own socket inside UDPReadBlock, all under the single lock
    // RunOnUDPEndpoint holds.
    return UDPBlocks(aBuffer, aAddress, [&](uint32_t aBlockAddress, std::span<uint8_t> aBlock) {
        return UDPReadBlock(aLink, aMemory, aBlockAddress, aBlock);
    });
}

bool UDPWriteBlocks(TUDPLink& aLink, char aMemory, uint32_t aAddress, std::span<const uint8_t> aBuffer)
{
    return UDPBlocks(aBuffer, aAddress, [&](uint32_t aBlockAddress, std::span<const uint8_t> aBlock) {
        return UDPWriteBlock(aLink, aMemory, aBlockAddress, aBlock);
    });
}

// Same text as TUDPLink::Name; used in failure texts before any link exists.
std::string UDPEndpointName(const std::string& aIPAddress, uint16_t aPort)
{
    return "UDP " + aIPAddress + ":" + std::to_string(aPort);
}

// Lock, exchange, unlock. An address that is not dotted IPv4 throws, the lock released.
bool RunOnUDPEndpoint(const std::string& aIPAddress, uint16_t aPort, const std::function<bool(TUDPLink&)>& aOperation)
{
    TUDPLink link;
    link.Host = aIPAddress;
    link.Port = aPort;
    link.Name = UDPEndpointName(aIPAddress, aPort);
    // The lock name holds both ip and port, so only calls to the same endpoint wait for each
    // other.
    TDeviceLockGuard lock("UDP_" + aIPAddress + ":" + std::to_string(aPort));
    if (!lock.Held())
        return FailExchange(TExchangeFailureKind::LockTimeout, link.Name + ": timed out waiting for the device lock");
    // Converting the address happens only under the lock. An ESocketError it throws is not caught
    // here.
    link.Address = MakeSocketAddress(aIPAddress, aPort);
    const bool result = aOperation(link);
    // Runs only when aOperation returns. On a throw, the local link is destroyed along with its
    // socket.
    FreeUDPClient(link);
    return result;
}

}  // namespace

// Validation comes before the lock, so a refused span causes no traffic and no waiting.
bool UDPReadMemory(const std::string& aIPAddress, uint16_t aPort, char aMemory, uint32_t aAddress,
                   std::span<uint8_t> aBuffer)
{
    if (!CheckPacketMemoryCall(UDPEndpointName(aIPAddress, aPort), aMemory, aAddress, aBuffer.size()))
        return false;
    return RunOnUDPEndpoint(aIPAddress, aPort,
                            [&](TUDPLink& aLink) { return UDPReadBlocks(aLink, aMemory, aAddress, aBuffer); });
}

bool UDPWriteMemory(const std::string& aIPAddress, uint16_t aPort, char aMemory, uint32_t aAddress,
                    std::span<const uint8_t> aBuffer)
{
    if (!CheckPacketMemoryCall(UDPEndpointName(aIPAddress, aPort), aMemory, aAddress, aBuffer.size()))
        return false;
    return RunOnUDPEndpoint(aIPAddress, aPort,
                            [&](TUDPLink& aLink) { return UDPWriteBlocks(aLink, aMemory, aAddress, aBuffer); });
}

// Both checks apply only when there is a buffer; a null aData sends no data whatever aLength says.
// CUDPMaxCommandData keeps header plus data inside one IPv4 UDP payload.
bool UDPCommand(const std::string& aIPAddress, uint16_t aPort, uint8_t aCommand, std::span<uint8_t> aData,
                uint16_t& aLength)
{
    const std::string name = UDPEndpointName(aIPAddress, aPort);
    if (aData.data() != nullptr && aLength > aData.size())
        return FailExchange(TExchangeFailureKind::TooLarge, name + ": request of " + std::to_string(aLength) +
                                                                " bytes is longer than its buffer of " +
                                                                std::to_string(aData.size()));
    if (aData.data() != nullptr && aLength > CUDPMaxCommandData)
        return FailExchange(TExchangeFailureKind::TooLarge,
                            name + ": " + std::to_string(aLength) + " command data bytes do not fit one datagram");
    return RunOnUDPEndpoint(aIPAddress, aPort,
                            [&](TUDPLink& aLink) { return UDPCommandBlock(aLink, aCommand, aData, aLength); });
}

// The identify request carries no data (length 0 with a non-null buffer). An answer longer than
// the 256-byte buffer fails as TooLarge, and aID then stays empty.
bool UDPReadID(const std::string& aIPAddress, uint16_t aPort, std::string& aID)
{
    aID.clear();
    std::array<uint8_t, CUDPIDBufferSize> buffer {};
    uint16_t length = 0;
    if (!UDPCommand(aIPAddress, aPort, CPacketIdentifyCommand, buffer, length))
        return false;
    aID = IdentificationText(std::span(buffer).first(length));
    return true;
}

void TUDPServerReceiver::OnUDPRead(std::span<const uint8_t> aData, const std::string& aPeerIP, uint16_t aPeerPort)
{
    // A converter answers from its own port; anything else on the network could send a
    // well-formed answer from another.
    std::string id;
    // Full() is tested first, so once the list is full, later answers are dropped without parsing.
    if (Full() || aPeerPort != CUDPPort || !ParseDiscoveryAnswer(aData, id))
        return;
    // The set key is the address plus the tech number. A repeat of the same answer adds nothing,
    // but the same peer reporting another tech number adds a second entry. FDevices keeps the
    // cp1251 text, while the key uses the UTF-8 tech number.
    if (FConverters.emplace(aPeerIP, ExtractTechNumber(Cp1251ToUtf8(id))).second)
        FDevices.emplace_back(aPeerIP, std::move(id));
}

bool ParseDiscoveryAnswer(std::span<const uint8_t> aAnswer, std::string& aID)
{
    // The length is not used: texts are taken only from the bytes that came.
    if (aAnswer.size() < CPacketAnswerDataOffset + 2 || aAnswer[0] != 0 ||
        GetLE16(aAnswer, CPacketAnswerDataOffset) > aAnswer.size() + CPacketHeaderSize)
        return false;
    aID.clear();
    // Texts start at the command data offset; min keeps the iterator inside a shorter answer.
    auto position = aAnswer.begin() + std::min(aAnswer.size(), CPacketCommandDataOffset);
    // At most three NUL-terminated texts are joined with blanks, and a text with no closing NUL is
    // dropped. Example: 'A',0,'B',0 after offset 8 gives "A B".
    for (int text = 0; text < 3; ++text) {
        const auto end = std::find(position, aAnswer.end(), uint8_t {0});
        if (end == aAnswer.end())
            break;
        aID.append(position, end);
        aID += ' ';
        position = end + 1;
    }
    // Removes the trailing blank. An answer with no complete text is still accepted, with an empty
    // ID.
    if (!aID.empty())
        aID.pop_back();
    return true;
}

// aPort only names the lock; the broadcast goes to CUDPPort.
std::vector<TUDPDevice> DiscoverUDPDevices(uint16_t aPort)
{
    const std::string lockName = std::string("UDP_") + CUDPBroadcastAddress + ":" + std::to_string(aPort);
    TDeviceLockGuard lock(lockName);
    if (!lock.Held()) {
        FailExchange(TExchangeFailureKind::LockTimeout, "UDP discovery: timed out waiting for the lock " + lockName);
        return {};
    }

    TUDPServerReceiver receiver;
    {
        // The socket lives in this inner scope, so it is closed before the list is returned.
        TUDPSocket socket = TUDPSocket::Broadcasting();
        const TPacketHeader request = MakeCommandHeader(CPacketIdentifyCommand, 0);
        socket.SendTo(request, MakeSocketAddress(CUDPBroadcastAddress, CUDPPort));
        // Every converter answers from its own address: collect from anyone until the deadline.
        const auto deadline = TNetClock::now() + std::chrono::milliseconds(CUDPDiscoveryTimeMs);
        std::array<uint8_t, CUDPReceiveBufferSize> datagram;
        // The loop ends only when Receive reports nothing before the shared deadline. A full
        // receiver does not stop it early.
        for (;;) {
            sockaddr_in sender {};
            const std::optional<size_t> got = socket.Receive(datagram, deadline, &sender);
            if (!got)
                break;
            receiver.OnUDPRead(std::span(datagram).first(*got), SocketAddressHost(sender), SocketAddressPort(sender));
        }
    }

    // Moving out leaves the receiver's list empty; the receiver is discarded right after.
    return std::move(receiver.FDevices);
}
