/*
 * Fills a message template by scanning left to right for each "%s" and splicing in the next
 * argument, copying the rest of the template unchanged once the arguments run out.
 */
#include "SchemeTextUnit.h"

std::string SchemeFormat(std::string_view aFormat, std::initializer_list<std::string_view> aArguments)
{
    std::string result;
    auto argument = aArguments.begin();
    size_t position = 0;
    while (position < aFormat.size()) {
        const size_t found = aFormat.find("%s", position);
        // Example: "%s=%s" with the single argument "x" gives "x=%s".
        if (found == std::string_view::npos || argument == aArguments.end()) {
            result.append(aFormat.substr(position));
            break;
        }
        result.append(aFormat.substr(position, found - position));
        result.append(*argument++);
        position = found + 2;
    }
    return result;
}
