/*
 * Builds the service's control requests as compact JSON, sends each one over its own Unix
 * SEQPACKET connection, and turns the single reply into a parsed result. Build*Request produces
 * the bytes. ExchangeControlMessage connects through ConnectControlSocket, sends one message, then
 * alternates non-blocking recv with short polls until a reply arrives or ControlReplyWaitOver says
 * the deadline margin is reached. ParseControlReply then classifies the reply. TControlClientPath
 * optionally supplies a fresh local name for the client to bind. Its destructor removes that name
 * and its directory.
 */
#include "ControlClientUnit.h"

#include "ExceptionUnit.h"

#include <nlohmann/json.hpp>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using TClock = TControlClock;

// The client's socket file inside its fresh directory.
constexpr const char* CClientSocketName = "/c";

std::string Compact(const nlohmann::ordered_json& aRequest)
{
    try {
        // An indent of -1 gives the compact form. The strict handler throws type_error on a string
        // that is not valid UTF-8, instead of replacing its bytes.
        return aRequest.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
    } catch (const nlohmann::ordered_json::type_error&) {
        // Replacing the bad bytes would name another port than the one meant.
        throw Exception("Путь порта не является текстом UTF-8");
    }
}

long long MillisecondsLeft(TClock::time_point aDeadline, TClock::time_point aNow)
{
    // duration_cast truncates toward zero, and the result is negative once the deadline has
    // passed.
    return std::chrono::duration_cast<std::chrono::milliseconds>(aDeadline - aNow).count();
}

// Where mkdtemp makes the client's directory: $TMPDIR when its socket path fits an address.
std::string ClientDirectoryPattern()
{
    const char* temporary = std::getenv("TMPDIR");
    // TMPDIR is used only when it is absolute; otherwise the base is /tmp.
    std::string base = temporary != nullptr && temporary[0] == '/' ? temporary : "/tmp";
    // Trailing slashes are stripped, but a lone "/" stays, so "/var/tmp//" becomes "/var/tmp". A
    // base of "/" then gives "/rd6l-XXXXXX" instead of a doubled slash.
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    const std::string pattern = (base == "/" ? "" : base) + "/rd6l-XXXXXX";
    sockaddr_un address;
    // The directory pattern plus "/c" must fit sun_path without a terminating zero, matching
    // MakeControlSocketAddress. A longer TMPDIR falls back to /tmp.
    if (pattern.size() + std::strlen(CClientSocketName) > sizeof address.sun_path)
        return "/tmp/rd6l-XXXXXX";
    return pattern;
}

TControlExchange Failed(TControlExchangeFault aFault, int aErrorNumber)
{
    TControlExchange result;
    result.Fault = aFault;
    result.ErrorNumber = aErrorNumber;
    return result;
}

} // namespace

int ControlReplySecondsLeft(TControlClock::time_point aDeadline, TControlClock::time_point aNow)
{
    const long long left = MillisecondsLeft(aDeadline, aNow);
    // Integer division truncates: 29999 ms left shows 29, and 999 ms shows 0.
    return left > 0 ? static_cast<int>(left / 1000) : 0;
}

bool ControlReplyWaitOver(TControlClock::time_point aDeadline, TControlClock::time_point aNow)
{
    // With a deadline of now + aWait + margin, the wait is over once less than 1000 ms remain,
    // which is after aWait has elapsed.
    return MillisecondsLeft(aDeadline, aNow) < CControlReplyMargin.count();
}

TControlClientPath::TControlClientPath()
{
    std::string pattern = ClientDirectoryPattern();
    // mkdtemp fills in the XXXXXX in place. On failure FDirectory stays empty, so SocketPath() is
    // empty and the destructor does nothing.
    if (::mkdtemp(pattern.data()) == nullptr) {
        FErrorNumber = errno;
        return;
    }
    FDirectory = pattern;
    FSocketPath = FDirectory + CClientSocketName;
}

TControlClientPath::~TControlClientPath()
{
    // The socket file is unlinked first because rmdir only removes an empty directory. Errors from
    // both calls are ignored, for example when nothing was ever bound.
    if (FDirectory.empty())
        return;
    ::unlink(FSocketPath.c_str());
    ::rmdir(FDirectory.c_str());
}

bool MakeControlSocketAddress(const std::string& aPath, sockaddr_un& aAddress, socklen_t& aLength)
{
    std::memset(&aAddress, 0, sizeof aAddress);
    aAddress.sun_family = AF_UNIX;
    // A path exactly as long as sun_path is accepted; it is then stored without a terminating
    // zero.
    if (aPath.empty() || aPath.size() > sizeof aAddress.sun_path)
        return false;
    std::memcpy(aAddress.sun_path, aPath.data(), aPath.size());
    // The length covers only the path's bytes, never a terminator, so client and server compute
    // the same address.
    aLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + aPath.size());
    return true;
}

std::string BuildAddRequest(const TRD6Settings& aSettings)
{
    // ordered_json keeps insertion order, so members are written in the order they are set below.
    nlohmann::ordered_json request;
    request["command"] = "add";
    request["vcp"] = aSettings.VCP;
    request["rd6interface"] = aSettings.RD6Interface;
    request["interface"] = aSettings.ExchangeInterface.FInterface;
    request["technumber"] = aSettings.ExchangeInterface.FTechNumber;
    request["ipaddress"] = aSettings.ExchangeInterface.FIPAddress;
    return Compact(request);
}

std::string BuildDeleteRequest(const std::string& aVCP)
{
    nlohmann::ordered_json request;
    request["command"] = "delete";
    request["vcp"] = aVCP;
    return Compact(request);
}

std::string BuildReloadRequest()
{
    nlohmann::ordered_json request;
    request["command"] = "reload";
    return Compact(request);
}

TFileDescriptor ConnectControlSocket(const std::string& aSocketPath, TControlExchange& aFault,
                                     const std::string& aLocalPath)
{
    // SEQPACKET keeps message boundaries: one send is one whole request and one recv is one whole
    // reply.
    TFileDescriptor client(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!client.IsOpen()) {
        aFault = Failed(TControlExchangeFault::Socket, errno);
        return client;
    }
    sockaddr_un address;
    socklen_t length = 0;
    // Binding is optional. An empty aLocalPath leaves the client unnamed.
    if (!aLocalPath.empty()) {
        if (!MakeControlSocketAddress(aLocalPath, address, length)) {
            // ENAMETOOLONG stands for a path that MakeControlSocketAddress rejected. For the
            // service path, an empty path is also reported this way.
            aFault = Failed(TControlExchangeFault::Bind, ENAMETOOLONG);
            client.Close();
            return client;
        }
        if (::bind(client.Get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
            aFault = Failed(TControlExchangeFault::Bind, errno);
            client.Close();
            return client;
        }
    }
    if (!MakeControlSocketAddress(aSocketPath, address, length)) {
        aFault = Failed(TControlExchangeFault::Connect, ENAMETOOLONG);
        client.Close();
        return client;
    }
    int result;
    do
        result = ::connect(client.Get(), reinterpret_cast<const sockaddr*>(&address), length);
    while (result != 0 && errno == EINTR);
    if (result != 0) {
        aFault = Failed(TControlExchangeFault::Connect, errno);
        client.Close();
    }
    // On any failure the returned descriptor is closed, and callers test IsOpen().
    return client;
}

TControlExchange ExchangeControlMessage(const std::string& aSocketPath, std::string_view aRequest,
                                        TControlClock::time_point aDeadline, const std::string& aLocalPath)
{
    TControlExchange result;
    const TFileDescriptor client = ConnectControlSocket(aSocketPath, result, aLocalPath);
    if (!client.IsOpen())
        return result;
    ssize_t sent;
    // MSG_NOSIGNAL makes a closed peer fail the send with EPIPE instead of raising SIGPIPE.
    do
        sent = ::send(client.Get(), aRequest.data(), aRequest.size(), MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    // A short but non-negative send is reported as EMSGSIZE, because a SEQPACKET request must go
    // out whole.
    if (sent != static_cast<ssize_t>(aRequest.size()))
        return Failed(TControlExchangeFault::Send, sent < 0 ? errno : EMSGSIZE);

    std::vector<char> buffer(CControlReplyBufferSize);
    for (;;) {
        // MSG_TRUNC: the message's whole length, so a reply that did not fit is told apart.
        const ssize_t got = ::recv(client.Get(), buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC);
        // With MSG_TRUNC, recv returns the message's real length. For example, a 70000-byte reply
        // gives got = 70000, which is more than 65536, so the result is Cut and Reply keeps the
        // first 65536 bytes.
        if (got > static_cast<ssize_t>(buffer.size())) {
            result = Failed(TControlExchangeFault::Cut, 0);
            result.Reply.assign(buffer.data(), buffer.size());
            return result;
        }
        if (got > 0) {
            result.Reply.assign(buffer.data(), static_cast<size_t>(got));
            return result;
        }
        // A return of 0 is taken to mean the service closed the connection.
        if (got == 0)
            return Failed(TControlExchangeFault::Closed, 0);
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return Failed(TControlExchangeFault::Receive, errno);
        const TClock::time_point now = TClock::now();
        if (ControlReplyWaitOver(aDeadline, now))
            return Failed(TControlExchangeFault::Timeout, 0);
        // Wakes at once when the reply comes; what poll says is read by the next recv.
        const long long untilOver = MillisecondsLeft(aDeadline, now) - CControlReplyMargin.count() + 1;
        pollfd readable{client.Get(), POLLIN, 0};
        (void)::poll(&readable, 1, static_cast<int>(std::min<long long>(CControlReplyPollInterval.count(), untilOver)));
    }
}

TControlExchange ExchangeControlMessage(const std::string& aSocketPath, std::string_view aRequest,
                                        std::chrono::milliseconds aWait, const std::string& aLocalPath)
{
    // The margin is added so that ControlReplyWaitOver ends the wait after the full aWait. The
    // default 29000 ms gives a deadline of now + 30000 ms.
    return ExchangeControlMessage(aSocketPath, aRequest, TClock::now() + aWait + CControlReplyMargin, aLocalPath);
}

TParsedControlReply ParseControlReply(std::string_view aBytes)
{
    TParsedControlReply reply;
    // With exceptions off, bad input yields a discarded value instead of a throw.
    const nlohmann::json object = nlohmann::json::parse(aBytes.begin(), aBytes.end(), nullptr, false);
    if (object.is_discarded() || !object.is_object()) {
        reply.Flaw = TControlReplyFlaw::NotJSONObject;
        return reply;
    }
    const auto result = object.find("result");
    const auto message = object.find("message");
    if (result == object.end() || !result->is_string()) {
        reply.Flaw = TControlReplyFlaw::NoTextResult;
        return reply;
    }
    if (message != object.end() && !message->is_string()) {
        reply.Flaw = TControlReplyFlaw::MessageNotText;
        return reply;
    }
    // Only the exact string "success" counts as success. Any other string in "result" is an Error.
    if (result->get_ref<const std::string&>() == "success") {
        reply.Kind = TControlReplyKind::Success;
        return reply;
    }
    reply.Kind = TControlReplyKind::Error;
    if (message != object.end())
        reply.Message = message->get<std::string>();
    return reply;
}
