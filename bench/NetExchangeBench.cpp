// How close the Ethernet transports come to what the wire and their fixed waits allow.
// One emulated converter on loopback; reads the 1024-byte configuration image (area I from 0)
// and a 5000-byte span (area R) over UDP and over TCP, and measures in the same run a raw round
// trip of the same 8-byte read header with plain sockets.
//
// Run inside the namespace wrapper: bash scripts/in-netns.sh build/.../bench/rd6_bench_net
// Exit status 0 when every goal is met: exchanges equal the minimum; UDP time per exchange
// under 3x the raw round trip; TCP total within 1 % of its fixed waits.
#include "ExchangeContextUnit.h"
#include "ExchangeFailureUnit.h"
#include "ExchangeUDPUnit.h"
#include "ExchangeWiFiUnit.h"
#include "NetSocketUnit.h"

#include "EmulatedConverter.h"
#include "EthernetPacket.h"
#include "TcpWayIn.h"
#include "UdpWayIn.h"

#include <net/if.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

// The UDP and TCP way-ins are bound to this loopback address, and every request in this file, raw
// or through the exchange functions, is sent to it.
constexpr const char* CAddress = "127.0.0.2";
// Given to the TCP way-in, and used by both the raw TCP round trip and TCPReadMemory, so the two
// TCP figures cross the same listener.
constexpr uint16_t CTCPPort = 5020;

// True only when lo is the only interface listed. A failed if_nameindex() counts as false, and the
// loop stops at the first other name or at the zero-index entry that ends the list.
bool OnlyLoopback()
{
    struct if_nameindex* names = ::if_nameindex();
    bool only = names != nullptr;
    for (struct if_nameindex* entry = names; only && entry->if_index != 0; ++entry)
        only = std::string(entry->if_name) == "lo";
    if (names != nullptr)
        ::if_freenameindex(names);
    return only;
}

// Takes the vector by value, so sorting leaves the caller's order alone. It indexes size()/2, so
// it needs at least one value; with an even count it takes the upper middle value: 200 samples
// give element 100 of the sorted copy.
double Median(std::vector<double> aValues)
{
    std::sort(aValues.begin(), aValues.end());
    return aValues[aValues.size() / 2];
}

// Counts the journal entries that are requests and leaves out connects, so a TCP read that
// connects more than once is still compared with its number of blocks.
size_t Requests(const rd6emu::EmulatedConverter& aConverter)
{
    size_t count = 0;
    for (const auto& entry : aConverter.Journal())
        count += entry.kind != rd6emu::RequestKind::Connect;
    return count;
}

// Sends the same read header 200 times on one connected UDP socket. Answers that do not come
// within 2 s are skipped. The result is the median in ms of those that came, or 0 when none did.
double RawUDPRoundTrip(uint16_t aCount)
{
    // Area 2 from offset 0 is where main writes the configuration image, so the raw read asks for
    // the same bytes as the image case.
    const TPacketHeader header = MakeReadHeader(2, 0, aCount);
    std::vector<uint8_t> answer(CUDPReceiveBufferSize);
    std::vector<double> times;
    TUDPSocket socket = TUDPSocket::Connected(MakeSocketAddress(CAddress, CUDPPort));
    for (int i = 0; i < 200; ++i) {
        const auto start = Clock::now();
        socket.Send(header);
        if (!socket.Receive(answer, Clock::now() + std::chrono::seconds(2)))
            continue;
        times.push_back(Ms(Clock::now() - start).count());
    }
    return times.empty() ? 0 : Median(times);
}

// One connection stays open for all 100 reads, so the connect time is outside every sample. Each
// sample lasts until the whole answer is in or a receive returns 0.
double RawTCPRoundTrip(uint16_t aCount)
{
    const TPacketHeader header = MakeReadHeader(2, 0, aCount);
    // An answer is CPacketAnswerDataOffset header bytes followed by aCount data bytes. Reading
    // exactly that many leaves the stream at the start of the next answer.
    std::vector<uint8_t> answer(CPacketAnswerDataOffset + aCount);
    std::vector<double> times;
    TTCPSocket socket = TTCPSocket::Connect(MakeSocketAddress(CAddress, CTCPPort), 2000);
    for (int i = 0; i < 100; ++i) {
        const auto start = Clock::now();
        socket.SendAll(header, 2000);
        size_t got = 0;
        // TCP may split an answer over several receives. ReceiveSome is repeated, with up to 2000
        // ms per call, until the buffer is full.
        while (got < answer.size()) {
            const size_t n = socket.ReceiveSome(std::span(answer).subspan(got), 2000);
            if (n == 0)
                break;
            got += n;
        }
        times.push_back(Ms(Clock::now() - start).count());
    }
    return Median(times);
}

// One read to measure: its printed label, the area letter passed to the exchange functions, and
// its byte count.
struct TCase {
    const char* Name;
    char Memory;
    size_t Count;
};

}  // namespace

// Exits 2 when other interfaces are present, 1 when any goal is missed or any read fails, and 0
// when every goal is met.
int main()
{
    if (!OnlyLoopback()) {
        std::fprintf(stderr, "rd6_bench_net: interfaces other than lo are present; run it inside "
                             "scripts/in-netns.sh\n");
        return 2;
    }
    TExchangeContext context;
    auto converter = std::make_shared<rd6emu::EmulatedConverter>("12345678", 0x1015, "РД-6 r1.004 12345678");
    std::vector<uint8_t> image(1024), span(5000);
    // Each area gets its own pattern, i*7 and i*13 cut to a byte, so a read of the wrong area or
    // offset fails the comparison with image or span.
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint8_t>(i * 7);
    for (size_t i = 0; i < span.size(); ++i)
        span[i] = static_cast<uint8_t>(i * 13);
    converter->WriteMemory(2, 0, image);
    converter->WriteMemory(0, 0, span);
    rd6emu::UdpWayIn udp({{CAddress, converter}}, rd6emu::EthernetUdpPort, false);
    rd6emu::TcpWayIn tcp({{CAddress, CTCPPort, rd6emu::TcpRole::Exchange, converter}});

    const TCase cases[] = {{"configuration image I:0", 'I', 1024}, {"span R:0", 'R', 5000}};
    bool met = true;

    // Measured once before the cases. The 1024-byte header matches the image case, and the figure
    // is the divisor for both UDP ratios.
    const double udpRaw = RawUDPRoundTrip(1024);
    std::printf("UDP raw round trip (1024-byte read header, median of 200): %.3f ms\n", udpRaw);
    for (const auto& c : cases) {
        // The median of 21 calls after one that is not counted (it creates the lock file).
        std::vector<uint8_t> buffer(c.Count);
        // A warm-up call that is left out of the timing. Its result still counts toward done.
        bool done = UDPReadMemory(CAddress, CUDPPort, c.Memory, 0, buffer);
        std::vector<double> totals;
        size_t exchanges = 0;
        for (int run = 0; run < 21; ++run) {
            converter->ClearJournal();
            const auto start = Clock::now();
            // The && keeps done false once any call has failed.
            done = UDPReadMemory(CAddress, CUDPPort, c.Memory, 0, buffer) && done;
            totals.push_back(Ms(Clock::now() - start).count());
            // The largest request count over the 21 runs is compared with the minimum, so one
            // extra request in any run misses the goal.
            exchanges = std::max(exchanges, Requests(*converter));
        }
        const double total = Median(totals);
        done = done && buffer == (c.Memory == 'I' ? image : span);
        // Ceiling division: a count one byte over a whole number of blocks needs one block more.
        const size_t minimum = (c.Count + CUDPBlockSize - 1) / CUDPBlockSize;
        // The max with 1 keeps the division defined when the journal holds no request.
        const double perExchange = total / static_cast<double>(std::max<size_t>(exchanges, 1));
        const double ratio = perExchange / udpRaw;
        std::printf("UDP %-24s %5zu bytes  %s  exchanges %zu (minimum %zu)  total %.3f ms (median of 21)  per exchange %.3f ms  "
                    "= %.2f x raw (goal < 3)\n",
                    c.Name, c.Count, done ? "ok" : "FAILED", exchanges, minimum, total, perExchange, ratio);
        met = met && done && exchanges == minimum && ratio < 3.0;
    }

    const double tcpRaw = RawTCPRoundTrip(128);
    std::printf("TCP raw round trip (128-byte read header, connected, median of 100): %.3f ms\n", tcpRaw);
    for (const auto& c : cases) {
        std::vector<uint8_t> buffer(c.Count);
        // Cleared once before a single timed call, so the TCP total includes that call's connects
        // and is not a median.
        converter->ClearJournal();
        const auto start = Clock::now();
        bool done = TCPReadMemory(CAddress, CTCPPort, c.Memory, 0, buffer);
        const double total = Ms(Clock::now() - start).count();
        done = done && buffer == (c.Memory == 'I' ? image : span);
        const size_t exchanges = Requests(*converter);
        int connects = 0;
        for (const auto& entry : converter->Journal())
            connects += entry.kind == rd6emu::RequestKind::Connect;
        const size_t minimum = (c.Count + CTCPBlockSize - 1) / CTCPBlockSize;
        // The transport's own waits: 500 ms after a connect; per block its count + 100 ms
        // before reading and 500 ms after.
        double fixed = connects * double(CTCPConnectPauseMs);
        // Each block adds its own byte count in ms plus the answer delay and the block pause. The
        // last block adds only the bytes that remain: a count of one block plus 10 bytes adds
        // CTCPBlockSize, then 10.
        for (size_t offset = 0; offset < c.Count; offset += CTCPBlockSize)
            fixed += double(std::min(CTCPBlockSize, c.Count - offset) + CTCPAnswerDelayMs + CTCPBlockPauseMs);
        // The time the transport spent beyond its fixed waits. The goal needs it under 1 % of
        // those waits, along with correct data and the minimum number of exchanges.
        const double beyond = total - fixed;
        std::printf("TCP %-24s %5zu bytes  %s  exchanges %zu (minimum %zu)  total %.3f ms  per exchange %.3f ms  "
                    "= %.2f x raw  fixed waits %.0f ms  beyond %.3f ms (%.3f %%, goal < 1 %%)\n",
                    c.Name, c.Count, done ? "ok" : "FAILED", exchanges, minimum, total,
                    total / double(std::max<size_t>(exchanges, 1)), total / double(std::max<size_t>(exchanges, 1)) / tcpRaw,
                    fixed, beyond, 100.0 * beyond / fixed);
        met = met && done && exchanges == minimum && beyond < 0.01 * fixed;
    }
    std::printf("goals %s\n", met ? "met" : "NOT met");
    return met ? 0 : 1;
}
