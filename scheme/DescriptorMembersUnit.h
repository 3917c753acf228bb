#pragma once
// Members of a device descriptor's variable object, read with their JSON type checked. A
// device's descriptor is outside input: a member of the wrong type raises Exception with the
// caller's message (the variable's load error), never a text of the JSON library.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

// The member's value; nothing when it is absent (or aObject is no object).
std::optional<std::string> DescriptorString(const nlohmann::ordered_json& aObject, const char* aName,
                                            const std::string& aError);
std::optional<int64_t> DescriptorInteger(const nlohmann::ordered_json& aObject, const char* aName,
                                         const std::string& aError);
std::optional<bool> DescriptorBoolean(const nlohmann::ordered_json& aObject, const char* aName,
                                      const std::string& aError);
// An array member; null when it is absent.
const nlohmann::ordered_json* DescriptorArray(const nlohmann::ordered_json& aObject, const char* aName,
                                              const std::string& aError);
