/*
 * Each public reader first finds the member with Find and returns nothing when it is absent.
 * Otherwise it checks the member's JSON type before converting, so the library's own conversion
 * exceptions are never reached. Integers and floats go through the Value functions, which callers
 * also use for array elements.
 */
#include "DescriptorMembersUnit.h"

#include "ExceptionUnit.h"
#include "SchemeNumbersUnit.h"

#include <cmath>

namespace {

// Treats a non-object like an object without the member, so a caller can pass any JSON value.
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
                                         const std::string& aError, int64_t aMinimum, int64_t aMaximum)
{
    const auto* member = Find(aObject, aName);
    if (member == nullptr)
        return std::nullopt;
    return DescriptorIntegerValue(*member, aError, aMinimum, aMaximum);
}

std::optional<float> DescriptorSingle(const nlohmann::ordered_json& aObject, const char* aName,
                                      const std::string& aError)
{
    const auto* member = Find(aObject, aName);
    if (member == nullptr)
        return std::nullopt;
    return DescriptorSingleValue(*member, aError);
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
    // Absence is not an error here: the caller gets null and decides.
    if (member != nullptr && !member->is_array())
        throw Exception(aError);
    return member;
}

int64_t DescriptorIntegerValue(const nlohmann::ordered_json& aValue, const std::string& aError, int64_t aMinimum,
                               int64_t aMaximum)
{
    // The parser stores every non-negative integer as unsigned; negative ones take the signed
    // branch below.
    if (aValue.is_number_unsigned()) {
        // Compared as unsigned: values above the int64 range are refused before any conversion.
        const auto value = aValue.get<uint64_t>();
        // Example: with the range [0, 255], 300 is refused; with aMaximum below zero no unsigned
        // value fits; a negative aMinimum needs no test, since no unsigned value is below it.
        if (aMaximum < 0 || value > static_cast<uint64_t>(aMaximum) ||
            (aMinimum > 0 && value < static_cast<uint64_t>(aMinimum)))
            throw Exception(aError);
        return static_cast<int64_t>(value);
    }
    // A float such as 3.0 is refused here even though its value is whole.
    if (!aValue.is_number_integer())
        throw Exception(aError);
    const auto value = aValue.get<int64_t>();
    if (value < aMinimum || value > aMaximum)
        throw Exception(aError);
    return value;
}

float DescriptorSingleValue(const nlohmann::ordered_json& aValue, const std::string& aError)
{
    if (!aValue.is_number())
        throw Exception(aError);
    // Any number, integer or float, is read as double first; the finite test then refuses whatever
    // did not narrow to a finite float.
    const float value = NarrowToSingle(aValue.get<double>());
    if (!std::isfinite(value))
        throw Exception(aError);
    return value;
}
