#pragma once
// Exceptions shared by both programs. Failures above the transports carry a user message;
// EAbort ends a command silently (its message is never shown).
#include <stdexcept>
#include <string>

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& aMessage) : std::runtime_error(aMessage) {}
};

// A text that does not denote a number of the wanted kind.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// The silent abort: the command has printed what it had to say.
class EAbort : public Exception {
public:
    EAbort() : Exception("Operation aborted") {}
};
