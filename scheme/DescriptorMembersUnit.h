#pragma once
// Members of a device descriptor's variable object, read with their JSON type checked. A
// device's descriptor is outside input: a member of the wrong type or beyond the wanted range
// raises Exception with the caller's message (the variable's load error), never a text of the
// JSON library.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

// The member's value; nothing when it is absent (or aObject is no object).
std::optional<std::string> DescriptorString(const nlohmann::ordered_json& aObject, const char* aName,
                                            const std::string& aError);
std::optional<int64_t> DescriptorInteger(const nlohmann::ordered_json& aObject, const char* aName,
                                         const std::string& aError,
                                         int64_t aMinimum = std::numeric_limits<int64_t>::min(),
                                         int64_t aMaximum = std::numeric_limits<int64_t>::max());
// Any JSON number taken to the nearest 32-bit float; one beyond the float's range is refused.
std::optional<float> DescriptorSingle(const nlohmann::ordered_json& aObject, const char* aName,
                                      const std::string& aError);
std::optional<bool> DescriptorBoolean(const nlohmann::ordered_json& aObject, const char* aName,
                                      const std::string& aError);
// An array member; null when it is absent.
const nlohmann::ordered_json* DescriptorArray(const nlohmann::ordered_json& aObject, const char* aName,
                                              const std::string& aError);

// One value (an array's element): a whole number within [aMinimum, aMaximum], or a finite float.
int64_t DescriptorIntegerValue(const nlohmann::ordered_json& aValue, const std::string& aError,
                               int64_t aMinimum = std::numeric_limits<int64_t>::min(),
                               int64_t aMaximum = std::numeric_limits<int64_t>::max());
float DescriptorSingleValue(const nlohmann::ordered_json& aValue, const std::string& aError);
