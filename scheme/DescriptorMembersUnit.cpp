#include "DescriptorMembersUnit.h"

#include "ExceptionUnit.h"

#include <limits>

namespace {

const nlohmann::ordered_json* Find(const nlohmann::ordered_json& aObject, const char* aName)
{
    if (!aObject.is_object())
        return nullptr;
    const auto found = aObject.find(aName);
    return found == aObject.end() ? nullptr : &*found;
}

} // namespace

std::optional<std::string> DescriptorString(const nlohmann::ordered_json& aObject, const char* aName,
                                            const std::string& aError)
{
    const auto* member = Find(aObject, aName);
    if (member == nullptr)
        return std::nullopt;
    if (!member->is_string())
        throw Exception(aError);
    return member->get<std::string>();
}

std::optional<int64_t> DescriptorInteger(const nlohmann::ordered_json& aObject, const char* aName,
                                         const std::string& aError)
{
    const auto* member = Find(aObject, aName);
    if (member == nullptr)
        return std::nullopt;
    if (member->is_number_unsigned()) {
        const auto value = member->get<uint64_t>();
        if (value > uint64_t(std::numeric_limits<int64_t>::max()))
            throw Exception(aError);
        return static_cast<int64_t>(value);
    }
    if (!member->is_number_integer())
        throw Exception(aError);
    return member->get<int64_t>();
}

std::optional<bool> DescriptorBoolean(const nlohmann::ordered_json& aObject, const char* aName,
                                      const std::string& aError)
{
    const auto* member = Find(aObject, aName);
    if (member == nullptr)
        return std::nullopt;
    if (!member->is_boolean())
        throw Exception(aError);
    return member->get<bool>();
}

const nlohmann::ordered_json* DescriptorArray(const nlohmann::ordered_json& aObject, const char* aName,
                                              const std::string& aError)
{
    const auto* member = Find(aObject, aName);
    if (member != nullptr && !member->is_array())
        throw Exception(aError);
    return member;
}
