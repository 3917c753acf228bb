#pragma once
// Messages of the scheme engine filled in with their arguments.
#include <initializer_list>
#include <string>
#include <string_view>

// aFormat with each "%s" replaced by the next argument, in order; a "%s" without an argument
// stays as it is.
std::string SchemeFormat(std::string_view aFormat, std::initializer_list<std::string_view> aArguments);
