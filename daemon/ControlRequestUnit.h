#pragma once
// The control socket's protocol, without the socket: a received message becomes a checked
// request or the text of its error reply, and replies are written byte for byte as clients
// expect them (ASCII JSON, \uXXXX upper-case, "/" as "\/"). Checks here need no state: the
// port path's text rules (the shared validator), the members' JSON types, the values' ranges.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A request is one message of at most this many bytes.
constexpr size_t CControlRequestMaxSize = 1024;

enum class TControlCommand { Add, Delete, Reload };

struct TControlRequest {
    TControlCommand Command = TControlCommand::Reload;
    std::string VCP;           // add, delete: the port path; its text rules checked, not its directory
    int32_t RD6Interface = 0;  // add: 0 RS-232, 1 RS-485
    int32_t Interface = 0;     // add: link kind, 2 USB or 3 Ethernet
    std::string TechNumber;    // add: 8 digits for USB; else as sent, no control character
    std::string IPAddress;     // add: canonical IPv4 for Ethernet; else as sent, likewise
};

// "add", "delete", "reload".
const char* ControlCommandName(TControlCommand aCommand);

struct TParsedControlRequest {
    std::optional<TControlRequest> Request;  // set when the request is to be carried out
    std::string Error;                        // otherwise the error reply's message
    // Not a JSON object with a string "command" (too long, not UTF-8, not JSON...): the
    // service also logs Error at ERR.
    bool Malformed = false;
};

// aBytes are the bytes received; aRealSize the message's real length (a receive with
// MSG_TRUNC), which may exceed aBytes.size() when the message was cut.
TParsedControlRequest ParseControlRequest(std::string_view aBytes, size_t aRealSize);

// The reply objects: {"result":"success"} (with "message" when aMessage is not empty) and
// {"result":"error","message":...}.
std::string FormatControlSocketSuccess(const std::string& aMessage = {});
std::string FormatControlSocketError(const std::string& aMessage);
// aText as a JSON string in the reply's form: quoted, ASCII only; below 32 and above 127 as
// \uXXXX with upper-case digits (surrogate pairs above U+FFFF), '"' '\' '/' escaped with a
// backslash. A byte that is no part of well-formed UTF-8 is written as \uFFFD.
std::string QuoteControlJSONString(std::string_view aText);

// Strict UTF-8: no overlong form, no surrogate, nothing above U+10FFFF.
bool IsValidUTF8(std::string_view aText);

// Messages of the protocol.
inline constexpr const char* RSUnknownCommandJSON = "Неизвестная команда";
