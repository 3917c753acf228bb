#pragma once
// Why the last device exchange of this thread returned False. Transports return a Boolean;
// this is the reason behind it, for logs and messages.
#include <string>

enum class TExchangeFailureKind {
    None,
    NotFound,     // no device answers to that tech number or address
    LockTimeout,  // another exchange held the device's lock past the bound
    NoAnswer,     // the device did not answer in time
    BadAnswer,    // the answer was malformed (length, checksum, layout)
    Refused,      // the device answered with a failure status
    Gone,         // the device vanished or could not be opened or claimed
    TooLarge,     // the request is larger than the wire can carry
};

struct TExchangeFailure {
    TExchangeFailureKind Kind = TExchangeFailureKind::None;
    std::string Text;  // one English line naming the device
};

// Records the reason for this thread and returns false, so a transport can write
// `return FailExchange(...)`.
bool FailExchange(TExchangeFailureKind aKind, const std::string& aText);
void ClearExchangeFailure();
const TExchangeFailure& LastExchangeFailure();
const char* ExchangeFailureKindName(TExchangeFailureKind aKind);
