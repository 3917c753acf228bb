#pragma once
// A readable layout of compact JSON text, for the descriptor export.
#include <string>

// Brackets open at once that the layout takes; a descriptor nests far less deeply.
inline constexpr int CFormatJSONMaxDepth = 32;
// "%s": CFormatJSONMaxDepth.
inline constexpr const char* C_JSON_TOO_DEEP_FOR_LAYOUT = "Слишком глубокая вложенность JSON (больше %s уровней)";

// One bracket or element per line, tab-indented by nesting, an empty line after every ",",
// one blank after every ":"; string contents (escapes included) are copied unchanged. The
// text is laid out character by character, not parsed: malformed input gives a layout, not an
// error, except that more than CFormatJSONMaxDepth brackets open at once raise Exception with
// C_JSON_TOO_DEEP_FOR_LAYOUT (the layout stays linear in the text's length). Every line, the
// last included, ends with LF; an empty text stays empty.
std::string FormatJSON(const std::string& aJSON);
