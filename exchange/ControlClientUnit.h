#pragma once
// The client side of rd6d's control socket, for the configurator and the tests: one request
// per connection. Connect to the service's Unix SEQPACKET socket, send the request as one
// message, wait a bounded time for the one reply, close. No Qt: the configurator's
// SendJSONToRD6D wraps it and runs the wait off the GUI thread.
#include "PosixUtilityUnit.h"
#include "TRD6SettingsUnit.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <string>
#include <string_view>

// The configurator waits for a reply until fewer than CControlReplyMargin of
// CControlReplyDeadline remain: about 29 s, since a request takes as long as the service's
// reload, which may wait for a converter.
inline constexpr std::chrono::milliseconds CControlReplyDeadline{30000};
inline constexpr std::chrono::milliseconds CControlReplyMargin{1000};
inline constexpr std::chrono::milliseconds CControlReplyWait = CControlReplyDeadline - CControlReplyMargin;

using TControlClock = std::chrono::steady_clock;

// The counter the configurator shows while it waits: the signed time left before aDeadline,
// in whole seconds (truncated), 0 once it passed. A monotonic clock, so a clock change can
// neither end the wait early nor make it endless.
int ControlReplySecondsLeft(TControlClock::time_point aDeadline, TControlClock::time_point aNow);
// The wait ends once fewer than CControlReplyMargin remain: the counter ends at 1.
bool ControlReplyWaitOver(TControlClock::time_point aDeadline, TControlClock::time_point aNow);

// The requests as compact UTF-8 JSON, members in this order:
// {"command":"add","vcp":...,"rd6interface":0|1,"interface":2|3,"technumber":...,"ipaddress":...}
// (both addresses, whatever the kind), {"command":"delete","vcp":...}, {"command":"reload"}.
// A text that is not valid UTF-8 raises Exception: nothing is sent for a path that would
// reach the service changed.
std::string BuildAddRequest(const TRD6Settings& aSettings);
std::string BuildDeleteRequest(const std::string& aVCP);
std::string BuildReloadRequest();

// What went wrong before a reply came.
enum class TControlExchangeFault {
    None,     // a reply came
    Socket,   // socket() failed
    Bind,     // bind() to the local path failed
    Connect,  // connect() failed: ENOENT no service socket there, EACCES not in the access group...
    Send,     // the request could not be sent
    Closed,   // the service closed the connection without a reply (a request it could not read)
    Timeout,  // no reply within the wait
    Receive,  // the receive failed
    Cut,      // the reply was longer than CControlReplyBufferSize; Reply holds its first part
};

// Far above any reply the service writes.
inline constexpr size_t CControlReplyBufferSize = 64 * 1024;
// The longest the wait goes without looking at the socket and the deadline.
inline constexpr std::chrono::milliseconds CControlReplyPollInterval{50};

struct TControlExchange {
    TControlExchangeFault Fault = TControlExchangeFault::None;
    int ErrorNumber = 0;  // errno of Socket, Bind, Connect, Send and Receive
    std::string Reply;    // the reply's bytes when Fault is None
};

// The client's own address: a socket file in a fresh directory that mkdtemp made under $TMPDIR
// (or /tmp, when TMPDIR is unset or too long for a socket address). The socket file and the
// directory are removed when this goes, on every path.
class TControlClientPath {
public:
    TControlClientPath();
    ~TControlClientPath();
    TControlClientPath(const TControlClientPath&) = delete;
    TControlClientPath& operator=(const TControlClientPath&) = delete;

    // Empty when the directory could not be made; ErrorNumber() then says why.
    const std::string& SocketPath() const { return FSocketPath; }
    int ErrorNumber() const { return FErrorNumber; }

private:
    std::string FDirectory;
    std::string FSocketPath;
    int FErrorNumber = 0;
};

// The Unix socket address of aPath: the family and the path's bytes, its length without a
// terminating zero (the whole path field may be used). False when the path is empty or does
// not fit. The server binds the same address.
bool MakeControlSocketAddress(const std::string& aPath, sockaddr_un& aAddress, socklen_t& aLength);

// A client socket connected to the service at aSocketPath, bound first to aLocalPath when that
// is not empty (a fresh name; the file is the caller's to remove). Fault and errno on failure,
// the descriptor then closed.
TFileDescriptor ConnectControlSocket(const std::string& aSocketPath, TControlExchange& aFault,
                                     const std::string& aLocalPath = {});

// Sends aRequest's bytes as they are in one message and receives the one reply, looking at
// least every CControlReplyPollInterval, until ControlReplyWaitOver(aDeadline). A failed send,
// a closed connection, a failed receive or a cut reply end the wait at once. Blocks until
// then; never raises.
TControlExchange ExchangeControlMessage(const std::string& aSocketPath, std::string_view aRequest,
                                        TControlClock::time_point aDeadline, const std::string& aLocalPath);
// The same, waiting at most aWait from now.
TControlExchange ExchangeControlMessage(const std::string& aSocketPath, std::string_view aRequest,
                                        std::chrono::milliseconds aWait = CControlReplyWait,
                                        const std::string& aLocalPath = {});

enum class TControlReplyKind { Success, Error, Malformed };

// Why a reply is Malformed.
enum class TControlReplyFlaw {
    None,
    NotJSONObject,   // not JSON (cut, garbage, invalid UTF-8, nested too deep) or not an object
    NoTextResult,    // no "result", or one that is no string
    MessageNotText,  // a "message" that is no string
};

struct TParsedControlReply {
    TControlReplyKind Kind = TControlReplyKind::Malformed;
    TControlReplyFlaw Flaw = TControlReplyFlaw::None;
    std::string Message;  // Error: the reply's "message", empty when it has none
};

// {"result":"success"} (a "message" beside it is ignored) is Success; an object whose string
// "result" is anything else is Error with its string "message"; anything else (cut, not JSON,
// not an object, no string "result", a "message" that is no string) is Malformed.
TParsedControlReply ParseControlReply(std::string_view aBytes);
