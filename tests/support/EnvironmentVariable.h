/*
 * Saves one environment variable's value when constructed and, when destroyed, puts it back or
 * removes the variable if it was absent; Set and Unset change it in between.
 */
#pragma once
// One environment variable changed for one test and put back as it was afterwards.
#include <cstdlib>
#include <optional>
#include <string>

class TEnvironmentVariable {
public:
    explicit TEnvironmentVariable(const char* aName) : FName(aName)
    {
        if (const char* value = std::getenv(aName))
            FOld = value;
    }
    ~TEnvironmentVariable()
    {
        if (FOld)
            ::setenv(FName, FOld->c_str(), 1);
        else
            ::unsetenv(FName);
    }
    // Copying is deleted so that only one object restores the saved value.
    TEnvironmentVariable(const TEnvironmentVariable&) = delete;
    TEnvironmentVariable& operator=(const TEnvironmentVariable&) = delete;

    void Set(const std::string& aValue) { ::setenv(FName, aValue.c_str(), 1); }
    void Unset() { ::unsetenv(FName); }

private:
    const char* FName;
    std::optional<std::string> FOld;
};
