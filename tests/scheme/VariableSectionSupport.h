#pragma once
// Variables of the standard types loaded from one section's keys, without a whole scheme, and
// the messages their loads raise.
#include "ExceptionUnit.h"
#include "PlainMemIniFiles.h"
#include "VariableRegistryUnit.h"
#include "VariableUnit.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

// A variable of the Type word's class loaded from "[Variable]" with aKeys (lines "Key=Value"
// ended by "\n"); Name, Memory and Addr are added when aKeys lacks them.
inline std::unique_ptr<TVariable> LoadSectionVariable(const std::string& aTypeWord, const std::string& aKeys)
{
    std::string text = "[Variable]\nType=" + aTypeWord + "\n";
    if (aKeys.find("Name=") == std::string::npos)
        text += "Name=V\n";
    if (aKeys.find("Memory=") == std::string::npos)
        text += "Memory=I\n";
    if (aKeys.find("Addr=") == std::string::npos)
        text += "Addr=0\n";
    text += aKeys;
    TPlainMemIniFile ini(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    auto variable = StandardVariableRegistry().Create(aTypeWord, nullptr);
    if (!variable)
        throw Exception("no type " + aTypeWord);
    variable->LoadScheme(ini, "Variable");
    variable->Default();
    return variable;
}

template <typename TType>
std::unique_ptr<TType> LoadSection(const std::string& aTypeWord, const std::string& aKeys)
{
    auto variable = LoadSectionVariable(aTypeWord, aKeys);
    auto* typed = dynamic_cast<TType*>(variable.get());
    if (typed == nullptr)
        throw Exception("wrong class for " + aTypeWord);
    variable.release();
    return std::unique_ptr<TType>(typed);
}

// The message loading raises; empty when the section loads.
inline std::string SectionLoadError(const std::string& aTypeWord, const std::string& aKeys)
{
    try {
        LoadSectionVariable(aTypeWord, aKeys);
    } catch (const Exception& error) {
        return error.what();
    }
    return {};
}

// The message aAction raises; empty when it raises nothing.
template <typename TAction>
std::string RaisedMessage(TAction aAction)
{
    try {
        aAction();
    } catch (const Exception& error) {
        return error.what();
    }
    return {};
}

inline std::vector<uint8_t> PackedBytes(TVariable& aVariable, std::vector<uint8_t> aImage)
{
    aVariable.Pack(aImage);
    return aImage;
}
