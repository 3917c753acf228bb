/*
 * Copies aFormat character by character, swapping each "%d" or "%s" for the next value; marks left
 * over once the values run out stay as written.
 */
#include "FillInUnit.h"

std::string FillIn(const std::string& aFormat, std::initializer_list<std::string> aValues)
{
    std::string text;
    auto value = aValues.begin();
    for (size_t i = 0; i < aFormat.size(); ++i) {
        const bool mark = aFormat[i] == '%' && i + 1 < aFormat.size() && (aFormat[i + 1] == 'd' || aFormat[i + 1] == 's');
        if (mark && value != aValues.end()) {
            text += *value++;
            ++i;
        } else {
            text += aFormat[i];
        }
    }
    return text;
}
