#include "ControlClientUnit.h"

#include <nlohmann/json.hpp>

#include <poll.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

// Far above any reply the service writes; a longer one arrives cut and does not parse.
constexpr size_t CReplyBufferSize = 64 * 1024;

std::string Compact(const nlohmann::ordered_json& aRequest)
{
    // A byte that is no UTF-8 becomes U+FFFD instead of failing: such a path is refused anyway.
    return aRequest.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

TControlExchange Failed(TControlExchangeFault aFault, int aErrorNumber)
{
    TControlExchange result;
    result.Fault = aFault;
    result.ErrorNumber = aErrorNumber;
    return result;
}

int RemainingMs(TClock::time_point aDeadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(aDeadline - TClock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

bool MakeControlSocketAddress(const std::string& aPath, sockaddr_un& aAddress, socklen_t& aLength)
{
    std::memset(&aAddress, 0, sizeof aAddress);
    aAddress.sun_family = AF_UNIX;
    if (aPath.empty() || aPath.size() > sizeof aAddress.sun_path)
        return false;
    std::memcpy(aAddress.sun_path, aPath.data(), aPath.size());
    aLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + aPath.size());
    return true;
}

std::string BuildAddRequest(const TRD6Settings& aSettings)
{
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
    TFileDescriptor client(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!client.IsOpen()) {
        aFault = Failed(TControlExchangeFault::Socket, errno);
        return client;
    }
    sockaddr_un address;
    socklen_t length = 0;
    if (!aLocalPath.empty()) {
        if (!MakeControlSocketAddress(aLocalPath, address, length)) {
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
    return client;
}

TControlExchange ExchangeControlMessage(const std::string& aSocketPath, std::string_view aRequest,
                                        std::chrono::milliseconds aWait, const std::string& aLocalPath)
{
    TControlExchange result;
    const TFileDescriptor client = ConnectControlSocket(aSocketPath, result, aLocalPath);
    if (!client.IsOpen())
        return result;
    ssize_t sent;
    do
        sent = ::send(client.Get(), aRequest.data(), aRequest.size(), MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    if (sent != static_cast<ssize_t>(aRequest.size()))
        return Failed(TControlExchangeFault::Send, sent < 0 ? errno : EMSGSIZE);

    const auto deadline = TClock::now() + aWait;
    for (;;) {
        pollfd readable{client.Get(), POLLIN, 0};
        const int ready = ::poll(&readable, 1, RemainingMs(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return Failed(TControlExchangeFault::Receive, errno);
        if (ready == 0)
            return Failed(TControlExchangeFault::Timeout, 0);
        break;
    }
    std::vector<char> buffer(CReplyBufferSize);
    ssize_t got;
    do
        got = ::recv(client.Get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    while (got < 0 && errno == EINTR);
    if (got < 0)
        return Failed(TControlExchangeFault::Receive, errno);
    if (got == 0)
        return Failed(TControlExchangeFault::Closed, 0);
    result.Reply.assign(buffer.data(), static_cast<size_t>(got));
    return result;
}

TParsedControlReply ParseControlReply(std::string_view aBytes)
{
    TParsedControlReply reply;
    const nlohmann::json object = nlohmann::json::parse(aBytes.begin(), aBytes.end(), nullptr, false);
    if (object.is_discarded() || !object.is_object())
        return reply;
    const auto result = object.find("result");
    const auto message = object.find("message");
    if (result == object.end() || !result->is_string() || (message != object.end() && !message->is_string()))
        return reply;
    if (result->get_ref<const std::string&>() == "success") {
        reply.Kind = TControlReplyKind::Success;
        return reply;
    }
    reply.Kind = TControlReplyKind::Error;
    if (message != object.end())
        reply.Message = message->get<std::string>();
    return reply;
}
