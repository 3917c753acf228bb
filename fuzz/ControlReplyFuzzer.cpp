// Replies come from whatever listens at the control socket's path. Any bytes must parse without
// a crash, and only an object whose string "result" is exactly "success" may count as success.
#include "ControlClientUnit.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

void Check(bool aCondition)
{
    if (!aCondition)
        __builtin_trap();
}

bool IsSuccessObject(std::string_view aBytes)
{
    const nlohmann::json object = nlohmann::json::parse(aBytes.begin(), aBytes.end(), nullptr, false);
    if (object.is_discarded() || !object.is_object())
        return false;
    const auto result = object.find("result");
    return result != object.end() && result->is_string() && result->get<std::string>() == "success";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    const std::string_view bytes(reinterpret_cast<const char*>(aData), aSize);
    const TParsedControlReply reply = ParseControlReply(bytes);
    if (reply.Kind == TControlReplyKind::Success)
        Check(IsSuccessObject(bytes));
    Check((reply.Kind == TControlReplyKind::Malformed) == (reply.Flaw != TControlReplyFlaw::None));
    Check(reply.Kind == TControlReplyKind::Error || reply.Message.empty());
    return 0;
}
