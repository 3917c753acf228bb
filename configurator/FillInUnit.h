#pragma once
// The configurator's message texts with their "%d" and "%s" marks filled in.
#include <initializer_list>
#include <string>

// aFormat with its "%d" and "%s" marks replaced by aValues in turn; an inserted value is never
// read as a format (numbers come as std::to_string, which ignores the locale).
std::string FillIn(const std::string& aFormat, std::initializer_list<std::string> aValues);
