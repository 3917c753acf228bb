#pragma once
// A readable layout of compact JSON text, for the descriptor export.
#include <string>

// One bracket or element per line, tab-indented by nesting, an empty line after every ",",
// one blank after every ":"; string contents (escapes included) are copied unchanged. The
// text is laid out character by character, not parsed: malformed input gives a layout, not an
// error. Every line, the last included, ends with LF; an empty text stays empty.
std::string FormatJSON(const std::string& aJSON);
