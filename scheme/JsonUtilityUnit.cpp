/*
 * Lays out compact JSON by scanning characters without parsing. FormatJSON tracks whether it is
 * inside a string and hands each bracket, comma and colon found outside strings to TJSONLayout.
 * TJSONLayout builds the text as a list of finished lines plus the line in progress, indented to
 * the current level. Open and Close move the level, and Text flushes the last line and joins every
 * line with LF.
 */
#include "JsonUtilityUnit.h"

#include "ExceptionUnit.h"
#include "SchemeTextUnit.h"

#include <algorithm>
#include <vector>

namespace {

class TJSONLayout {
public:
    // A negative level, which an unmatched closing bracket leaves, is clamped to no indent.
    void Indent() { FLine.assign(static_cast<size_t>(std::max(FLevel, 0)), '\t'); }
    void EndLine() { FLines.push_back(FLine); }
    void Append(char aChar) { FLine += aChar; }
    // A line of indent tabs only counts as empty, so an opening bracket after a comma or another
    // bracket starts there rather than leaving a blank line.
    bool LineHasText() const { return FLine.find_first_not_of('\t') != std::string::npos; }

    void Open(char aBracket)
    {
        // Each line carries one tab per level, so depth alone would make the layout grow with
        // its square; refused instead.
        if (FLevel >= CFormatJSONMaxDepth)
            throw Exception(SchemeFormat(C_JSON_TOO_DEEP_FOR_LAYOUT, {std::to_string(CFormatJSONMaxDepth)}));
        if (LineHasText()) {
            EndLine();
            Indent();
        }
        Append(aBracket);
        EndLine();
        ++FLevel;
        Indent();
    }

    void Close(char aBracket)
    {
        EndLine();
        --FLevel;
        Indent();
        Append(aBracket);
    }

    void Comma()
    {
        Append(',');
        EndLine();
        // The empty entry becomes the blank line that follows every comma.
        FLines.emplace_back();
        Indent();
    }

    std::string Text()
    {
        // FLine is empty only when nothing was appended since the last flush at level 0; skipping
        // it keeps an empty input empty.
        if (!FLine.empty())
            EndLine();
        std::string text;
        for (const std::string& line : FLines)
            text += line + '\n';
        return text;
    }

private:
    std::vector<std::string> FLines;
    std::string FLine;
    int FLevel = 0;
};

}  // namespace

// Example: {"a":1} gives "{", then a tab with "a": 1, then "}", each line ending in LF.
std::string FormatJSON(const std::string& aJSON)
{
    TJSONLayout layout;
    bool inString = false;
    for (size_t i = 0; i < aJSON.size(); ++i) {
        const char c = aJSON[i];
        if (inString) {
            layout.Append(c);
            if (c == '"') {
                inString = false;
            } else if (c == '\\' && i + 1 < aJSON.size()) {
                // An escaped character, \" above all, never ends the string.
                layout.Append(aJSON[++i]);
            }
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            layout.Append(c);
            break;
        case '{':
        case '[':
            layout.Open(c);
            break;
        case '}':
        case ']':
            layout.Close(c);
            break;
        case ',':
            layout.Comma();
            break;
        case ':':
            layout.Append(':');
            layout.Append(' ');
            break;
        default:
            layout.Append(c);
            break;
        }
    }
    return layout.Text();
}
