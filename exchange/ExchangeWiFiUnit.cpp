/*
 * Runs memory reads, memory writes and commands against a converter over TCP, one persistent
 * client per address and port. Each public call checks its arguments, takes the named device lock
 * "WiFi_<address>:<port>" through RunOnTCPEndpoint, and connects the endpoint's client if it is
 * not connected. Memory transfers are cut into blocks by TCPBlocks, and each block is one
 * TCPTransact followed by a Check*Answer verdict. Every failure goes through FailExchange with an
 * endpoint-prefixed text and a failure kind. A client is disconnected whenever an answer may still
 * be in flight, so the next call starts clean.
 */
#include "ExchangeWiFiUnit.h"
#include "PosixUtilityUnit.h"

#include "ExchangeContextUnit.h"
#include "ExchangeFailureUnit.h"
#include "ExchangeUtilityUnit.h"
#include "LogUnit.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

TTCPAnswerCollector TTCPAnswerCollector::ForMemory(size_t aWanted)
{
    return TTCPAnswerCollector(aWanted, false);
}

TTCPAnswerCollector TTCPAnswerCollector::ForCommand()
{
    return TTCPAnswerCollector(CTCPCommandCollectSize, true);
}

size_t TTCPAnswerCollector::Feed(std::span<const uint8_t> aChunk)
{
    // Wanted() bounds each chunk, so bytes past the target are left to the caller rather than
    // stored; the returned count tells how many were used.
    const size_t taken = std::min(aChunk.size(), Wanted());
    FBytes.insert(FBytes.end(), aChunk.begin(), aChunk.begin() + static_cast<ptrdiff_t>(taken));
    // Once a good command answer's length is in, an answer longer than 132 bytes is
    // collected whole rather than cut.
    if (FCommand && FBytes.size() >= CPacketAnswerDataOffset + 2 && FBytes[0] == 0)
        FTarget = std::max(FTarget, CPacketCommandDataOffset + GetLE16(FBytes, CPacketAnswerDataOffset));
    return taken;
}

TTCPClient& TTCPClients::ClientFor(const std::string& aIPAddress, uint16_t aPort)
{
    // FMonitor guards only the map; use of a client itself is serialized by the device lock taken
    // in RunOnTCPEndpoint.
    std::lock_guard<std::mutex> guard(FMonitor);
    // Keyed by "address:port", so one address on two ports gets two clients. The unique_ptr keeps
    // each client at a fixed address while the map grows, so returned references stay valid for
    // the table's life.
    auto& slot = FClients[aIPAddress + ":" + std::to_string(aPort)];
    if (!slot)
        slot = std::make_unique<TTCPClient>(aIPAddress, aPort);
    return *slot;
}

size_t TTCPClients::Count()
{
    std::lock_guard<std::mutex> guard(FMonitor);
    return FClients.size();
}

namespace {


std::string TCPEndpointName(const std::string& aIPAddress, uint16_t aPort)
{
    return "TCP " + aIPAddress + ":" + std::to_string(aPort);
}

std::string TCPEndpointName(const TTCPClient& aClient)
{
    return TCPEndpointName(aClient.Host(), aClient.Port());
}

void LogTCP(const TTCPClient& aClient, const char* aDirection, std::span<const uint8_t> aData = {})
{
    if (TCPTrafficLogEnabled)
        LogTCPExchange(aClient.Host(), aClient.Port(), aDirection, aData);
}

// Drops the connection and opens a new one; the converter gets 500 ms before the first request.
bool ConnectTCPClient(TTCPClient& aClient)
{
    // Disconnecting first means a reconnect from TCPBlocks drops whatever the old socket still
    // held.
    aClient.Disconnect();
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(aClient.Port());
    // A host that is not dotted IPv4 is reported as NotFound before any socket is made.
    if (!ParseIPv4Address(aClient.Host(), address.sin_addr)) {
        LogTCP(aClient, CLogTimeout);
        return FailExchange(TExchangeFailureKind::NotFound,
                            TCPEndpointName(aClient) + ": \"" + aClient.Host() + "\" is not a dotted IPv4 address");
    }
    try {
        aClient.Attach(TTCPSocket::Connect(address, CTCPConnectTimeoutMs));
    } catch (const ESocketError& error) {
        LogTCP(aClient, CLogTimeout);
        return FailExchange(TExchangeFailureKind::NoAnswer, TCPEndpointName(aClient) + ": " + error.what());
    }
    LogTCP(aClient, CLogConnected);
    SleepMilliseconds(CTCPConnectPauseMs);
    return true;
}

TTCPClient& GetTCPClient(const std::string& aIPAddress, uint16_t aPort)
{
    TTCPClient& client = TExchangeContext::Current().TCPClients().ClientFor(aIPAddress, aPort);
    // A failed connect is not reported here: the client comes back unconnected and its reason is
    // already recorded. TCPTransact then answers "not connected", and TCPCommand checks Socket().
    if (!client.Connected())
        ConnectTCPClient(client);
    return client;
}

// Sends one request and collects its answer. False, with aProblem, when there is no
// connection or the request could not be sent; a collection that ends early is for the
// caller's check to judge.
bool TCPTransact(TTCPClient& aClient, std::span<const uint8_t> aRequest, size_t aCount,
                 TTCPAnswerCollector& aCollector, std::string& aProblem)
{
    if (!aClient.Connected()) {
        aProblem = "not connected";
        return false;
    }
    TTCPSocket& socket = *aClient.Socket();
    try {
        // The tail of an earlier, over-long answer must not open this one.
        const std::vector<uint8_t> stale = socket.TakePending(CTCPMaxAnswerSize);
        if (!stale.empty())
            LogTCP(aClient, CLogReceived, stale);
        socket.SendAll(aRequest, CTCPReadTimeoutMs);
        LogTCP(aClient, CLogSent, aRequest);
    } catch (const ESocketError& error) {
        aProblem = error.what();
        return false;
    }
    // The pause grows by one millisecond per data byte; for example, a 128-byte block waits 128
    // plus CTCPAnswerDelayMs milliseconds before the first receive.
    SleepMilliseconds(static_cast<int>(aCount) + CTCPAnswerDelayMs);

    std::array<uint8_t, 4096> chunk;
    try {
        while (aCollector.Wanted() > 0) {
            const size_t got = socket.ReceiveSome(std::span(chunk).first(std::min(chunk.size(), aCollector.Wanted())),
                                                  CTCPReadTimeoutMs);
            // A zero-byte receive ends collection even when the collector still wants bytes; a
            // short answer is then judged Short by the caller's check.
            if (got == 0)
                break;
            aCollector.Feed(std::span(chunk).first(got));
        }
    } catch (const ESocketError&) {
        // Collection stops here; the check below judges what came.
    }
    LogTCP(aClient, CLogReceived, aCollector.Bytes());
    if (socket.PeerClosed())
        aProblem = "connection closed by the converter";
    // True here means only that the request went out; aProblem may still carry the peer-closed
    // note for FailVerdict's text.
    return true;
}

bool FailVerdict(const TTCPClient& aClient, const std::string& aWhat, TAnswerVerdict aVerdict,
                 const TTCPAnswerCollector& aCollector, const std::string& aProblem)
{
    TExchangeFailureKind kind = TExchangeFailureKind::BadAnswer;
    std::string text = AnswerVerdictText(aVerdict);
    switch (aVerdict) {
    case TAnswerVerdict::Short:
        kind = TExchangeFailureKind::NoAnswer;
        // A Short verdict becomes NoAnswer. For example, 5 bytes and a closed peer give "...:
        // <verdict text> (5 bytes), connection closed by the converter", and zero bytes give plain
        // "no answer".
        text = aCollector.Bytes().empty() ? "no answer" : text + " (" + std::to_string(aCollector.Bytes().size()) + " bytes)";
        if (!aProblem.empty())
            text += ", " + aProblem;
        break;
    case TAnswerVerdict::Refused: kind = TExchangeFailureKind::Refused; break;
    case TAnswerVerdict::TooLarge: kind = TExchangeFailureKind::TooLarge; break;
    default: break;
    }
    return FailExchange(kind, TCPEndpointName(aClient) + ": " + aWhat + ": " + text);
}

bool FailTransact(const TTCPClient& aClient, const std::string& aWhat, const std::string& aProblem)
{
    return FailExchange(TExchangeFailureKind::NoAnswer, TCPEndpointName(aClient) + ": " + aWhat + ": " + aProblem);
}

bool TCPReadBlock(TTCPClient& aClient, uint8_t aAreaCode, char aMemory, uint32_t aAddress, std::span<uint8_t> aBuffer)
{
    const std::string what = "read " + PacketAreaText(aMemory, aAddress, aBuffer.size());
    const TPacketHeader request = MakeReadHeader(aAreaCode, aAddress, static_cast<uint16_t>(aBuffer.size()));
    // The collector wants the answer header plus exactly the requested bytes, so a block of n
    // bytes waits for CPacketAnswerDataOffset + n.
    auto collector = TTCPAnswerCollector::ForMemory(CPacketAnswerDataOffset + aBuffer.size());
    std::string problem;
    if (!TCPTransact(aClient, request, aBuffer.size(), collector, problem))
        return FailTransact(aClient, what, problem);
    const TAnswerVerdict verdict = CheckReadAnswer(collector.Bytes(), aBuffer);
    return verdict == TAnswerVerdict::Good || FailVerdict(aClient, what, verdict, collector, problem);
}

bool TCPWriteBlock(TTCPClient& aClient, uint8_t aAreaCode, char aMemory, uint32_t aAddress,
                   std::span<const uint8_t> aData)
{
    const std::string what = "write " + PacketAreaText(aMemory, aAddress, aData.size());
    std::vector<uint8_t> request(CPacketHeaderSize + aData.size());
    const TPacketHeader header = MakeWriteHeader(aAreaCode, aAddress, static_cast<uint16_t>(aData.size()));
    std::copy(header.begin(), header.end(), request.begin());
    std::copy(aData.begin(), aData.end(), request.begin() + CPacketHeaderSize);
    // A write answer carries no data, so only the answer header is collected.
    auto collector = TTCPAnswerCollector::ForMemory(CPacketAnswerDataOffset);
    std::string problem;
    if (!TCPTransact(aClient, request, aData.size(), collector, problem))
        return FailTransact(aClient, what, problem);
    const TAnswerVerdict verdict = CheckWriteAnswer(collector.Bytes());
    return verdict == TAnswerVerdict::Good || FailVerdict(aClient, what, verdict, collector, problem);
}

bool TCPCommandBlock(TTCPClient& aClient, uint8_t aCommand, std::span<uint8_t> aData, uint16_t& aLength)
{
    char what[40];
    std::snprintf(what, sizeof what, "command 0x%02X", aCommand);
    // The count is what is sent: no data without a buffer.
    const size_t dataLength = aData.data() != nullptr ? aLength : 0;
    std::vector<uint8_t> request(CPacketHeaderSize + dataLength);
    const TPacketHeader header = MakeCommandHeader(aCommand, static_cast<uint16_t>(dataLength));
    std::copy(header.begin(), header.end(), request.begin());
    std::copy_n(aData.begin(), dataLength, request.begin() + CPacketHeaderSize);
    auto collector = TTCPAnswerCollector::ForCommand();
    std::string problem;
    if (!TCPTransact(aClient, request, dataLength, collector, problem))
        return FailTransact(aClient, what, problem);
    // aLength goes in as the request length and is handed, with aData and a 0xFFFF limit, to
    // CheckCommandAnswer, which judges the answer against them.
    const TAnswerVerdict verdict = CheckCommandAnswer(collector.Bytes(), 0xFFFF, aData, aLength);
    return verdict == TAnswerVerdict::Good || FailVerdict(aClient, what, verdict, collector, problem);
}

// Cuts a memory transfer into 128-byte blocks. A failed block is run once more on a new
// connection; a block that fails again, or a reconnect that fails, ends the call.
template <typename TSpan, typename TBlock>
bool TCPBlocks(TTCPClient& aClient, TSpan aBuffer, uint32_t aAddress, TBlock aBlock)
{
    // With 300 bytes at 0x100 and 128-byte blocks, this runs blocks at 0x100 (128), 0x180 (128)
    // and 0x200 (44). A zero-length buffer runs no block and returns true.
    for (size_t offset = 0; offset < aBuffer.size(); offset += CTCPBlockSize) {
        const size_t size = std::min(CTCPBlockSize, aBuffer.size() - offset);
        const uint32_t address = aAddress + static_cast<uint32_t>(offset);
        const TSpan block = aBuffer.subspan(offset, size);
        if (!aBlock(address, block)) {
            // The retry uses the same address and span, so a read retry overwrites the block's
            // buffer and a write retry resends the same bytes.
            if (!ConnectTCPClient(aClient))
                return false;
            if (!aBlock(address, block)) {
                // Dropped after the second failure so that a late answer cannot open the next
                // call's collection.
                aClient.Disconnect();
                return false;
            }
        }
        // The pause also follows the last block.
        SleepMilliseconds(CTCPBlockPauseMs);
    }
    return true;
}

bool TCPReadBlocks(TTCPClient& aClient, char aMemory, uint32_t aAddress, std::span<uint8_t> aBuffer)
{
    const auto code = static_cast<uint8_t>(PacketAreaCode(aMemory));
    return TCPBlocks(aClient, aBuffer, aAddress, [&](uint32_t aBlockAddress, std::span<uint8_t> aBlock) {
        return TCPReadBlock(aClient, code, aMemory, aBlockAddress, aBlock);
    });
}

bool TCPWriteBlocks(TTCPClient& aClient, char aMemory, uint32_t aAddress, std::span<const uint8_t> aBuffer)
{
    const auto code = static_cast<uint8_t>(PacketAreaCode(aMemory));
    return TCPBlocks(aClient, aBuffer, aAddress, [&](uint32_t aBlockAddress, std::span<const uint8_t> aBlock) {
        return TCPWriteBlock(aClient, code, aMemory, aBlockAddress, aBlock);
    });
}

// Lock, take the endpoint's client (connecting it when needed), run, unlock.
bool RunOnTCPEndpoint(const std::string& aIPAddress, uint16_t aPort, const std::function<bool(TTCPClient&)>& aOperation)
{
    // A dotted address holds no "/", so this lock also takes the shared lock file and orders other
    // processes using the same endpoint. The lock stays held across every block and reconnect of
    // the operation.
    TDeviceLockGuard lock("WiFi_" + aIPAddress + ":" + std::to_string(aPort));
    if (!lock.Held())
        return FailExchange(TExchangeFailureKind::LockTimeout,
                            TCPEndpointName(aIPAddress, aPort) + ": timed out waiting for the device lock");
    return aOperation(GetTCPClient(aIPAddress, aPort));
}

}  // namespace

bool TCPReadMemory(const std::string& aIPAddress, uint16_t aPort, char aMemory, uint32_t aAddress,
                   std::span<uint8_t> aBuffer)
{
    // Argument checks run before the lock, so a bad call neither waits for the device nor
    // connects.
    if (!CheckPacketMemoryCall(TCPEndpointName(aIPAddress, aPort), aMemory, aAddress, aBuffer.size()))
        return false;
    return RunOnTCPEndpoint(aIPAddress, aPort,
                            [&](TTCPClient& aClient) { return TCPReadBlocks(aClient, aMemory, aAddress, aBuffer); });
}

bool TCPWriteMemory(const std::string& aIPAddress, uint16_t aPort, char aMemory, uint32_t aAddress,
                    std::span<const uint8_t> aBuffer)
{
    if (!CheckPacketMemoryCall(TCPEndpointName(aIPAddress, aPort), aMemory, aAddress, aBuffer.size()))
        return false;
    return RunOnTCPEndpoint(aIPAddress, aPort,
                            [&](TTCPClient& aClient) { return TCPWriteBlocks(aClient, aMemory, aAddress, aBuffer); });
}

bool TCPCommand(const std::string& aIPAddress, uint16_t aPort, uint8_t aCommand, std::span<uint8_t> aData,
                uint16_t& aLength)
{
    // A null data pointer means no request data and skips the length check. For example, aLength
    // 10 with an 8-byte buffer fails as TooLarge before locking.
    if (aData.data() != nullptr && aLength > aData.size())
        return FailExchange(TExchangeFailureKind::TooLarge, TCPEndpointName(aIPAddress, aPort) + ": request of " +
                                                                std::to_string(aLength) +
                                                                " bytes is longer than its buffer of " +
                                                                std::to_string(aData.size()));
    return RunOnTCPEndpoint(aIPAddress, aPort, [&](TTCPClient& aClient) {
        if (!aClient.Socket())
            return false;  // the failed connect left its reason
        if (TCPCommandBlock(aClient, aCommand, aData, aLength))
            return true;
        // A late answer must not become the next call's.
        aClient.Disconnect();
        return false;
    });
}

bool TCPReadID(const std::string& aIPAddress, uint16_t aPort, std::string& aID)
{
    aID.clear();
    // The buffer starts zeroed and length starts at 0, so the identify request carries no data;
    // after the call, length is taken as the answer's length within the buffer.
    std::array<uint8_t, CTCPIDBufferSize> buffer {};
    uint16_t length = 0;
    if (!TCPCommand(aIPAddress, aPort, CPacketIdentifyCommand, buffer, length))
        return false;
    aID = IdentificationText(std::span(buffer).first(length));
    return true;
}
