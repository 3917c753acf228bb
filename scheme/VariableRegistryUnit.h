#pragma once
// The variable types a scheme may name: each [Variable] Type word (letter case ignored, A to
// Z only) maps to a factory of its class. The loader creates every variable through the
// registry it was given; [TechNumber] uses the "string" entry and [CheckSum] the "integer"
// entry.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

class TCMScheme;
class TVariable;

using TVariableFactory = std::function<std::unique_ptr<TVariable>(TCMScheme*)>;

class TVariableRegistry {
public:
    // Adds or replaces the factory of a Type word.
    void Register(std::string_view aTypeWord, TVariableFactory aFactory);
    bool Contains(std::string_view aTypeWord) const;
    // A new variable of the class the Type word names, belonging to aCMScheme; null for a word
    // that names none.
    std::unique_ptr<TVariable> Create(std::string_view aTypeWord, TCMScheme* aCMScheme) const;

private:
    std::map<std::string, TVariableFactory, std::less<>> FFactories;  // keys lower-cased
};

// The types the program knows. Every scheme constructor takes a registry and defaults to this.
const TVariableRegistry& StandardVariableRegistry();

// ---- Class names --------------------------------------------------------------------------
// Messages name a variable's kind by its class, as users of scheme files know them.
inline constexpr const char* CVariableClassName = "TVariable";
inline constexpr const char* CVariableNumberClassName = "TVariableNumber";
inline constexpr const char* CVariableIntegerClassName = "TVariableInteger";
inline constexpr const char* CVariableListClassName = "TVariableList";
inline constexpr const char* CVariableDateTimeClassName = "TVariableDateTime";

// The class of a Type word ("integer" -> "TVariableInteger"), letter case ignored; a word of
// no known class gives itself.
std::string VariableClassName(std::string_view aTypeWord);
// The class of aTypeWord is aClassName or descends from it: every class from "TVariable",
// "TVariableInteger" and "TVariableSingle" also from "TVariableNumber".
bool IsVariableClassOf(std::string_view aTypeWord, std::string_view aClassName);
