#pragma once
// The exchange library's texts are UTF-8 std::string; the windows' are QString. The
// conversions never go through the locale.
#include <QString>

#include <string>
#include <string_view>

QString FromUtf8(std::string_view aText);
std::string ToUtf8(const QString& aText);
