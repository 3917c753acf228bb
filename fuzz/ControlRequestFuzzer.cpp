// Control-socket requests come from any local client. Any bytes must give either a request
// that obeys the path and value rules, or an error whose reply is ASCII JSON that reads back
// to the same message.
#include "ControlRequestUnit.h"
#include "PortPathValidatorUnit.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

void Check(bool aCondition)
{
    if (!aCondition)
        __builtin_trap();
}

bool HoldsLineBreakOrNul(const std::string& aText)
{
    return aText.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

bool PassesTextRules(const std::string& aPath)
{
    return !IsPortPathTextFault(ValidatePortPath(aPath).Fault());
}

// aMessage null: a reply without "message". A message that is not UTF-8 reads back with
// U+FFFD in place of its bad bytes, so only its form is checked.
void CheckReply(const std::string& aReply, const std::string& aResult, const std::string* aMessage)
{
    for (char c : aReply)
        Check(static_cast<unsigned char>(c) < 128);
    const nlohmann::json parsed = nlohmann::json::parse(aReply, nullptr, false);
    Check(parsed.is_object());
    Check(parsed.value("result", "") == aResult);
    if (!aMessage)
        Check(!parsed.contains("message"));
    else {
        Check(parsed.contains("message") && parsed["message"].is_string());
        if (IsValidUTF8(*aMessage))
            Check(parsed["message"] == *aMessage);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    const std::string_view bytes(reinterpret_cast<const char*>(aData), aSize);
    const TParsedControlRequest parsed = ParseControlRequest(bytes, aSize);
    if (parsed.Request) {
        const TControlRequest& request = *parsed.Request;
        Check(parsed.Error.empty());
        Check(aSize <= CControlRequestMaxSize);
        if (request.Command != TControlCommand::Reload) {
            Check(PassesTextRules(request.VCP));
            Check(!HoldsLineBreakOrNul(request.VCP));
        }
        if (request.Command == TControlCommand::Add) {
            Check(request.RD6Interface == 0 || request.RD6Interface == 1);
            Check(request.Interface == 2 || request.Interface == 3);
            Check(!HoldsLineBreakOrNul(request.TechNumber));
            Check(!HoldsLineBreakOrNul(request.IPAddress));
        }
        CheckReply(FormatControlSocketSuccess(), "success", nullptr);
    } else {
        Check(!parsed.Error.empty());
        Check(IsValidUTF8(parsed.Error));
        CheckReply(FormatControlSocketError(parsed.Error), "error", &parsed.Error);
    }
    // Any text a reply may carry, well-formed or not, still gives ASCII JSON.
    const std::string text(bytes);
    CheckReply(FormatControlSocketError(text), "error", &text);
    return 0;
}
