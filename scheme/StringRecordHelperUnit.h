#pragma once
// Operations on UTF-8 texts: those of the exchange library's 8-bit string helper
// (ConsistsOfChar, ToBinary) plus joining.
#include "AnsiStringRecordHelperUnit.h"

#include <string>
#include <vector>

class TStringRecordHelper : public TAnsiStringRecordHelper {
public:
    // The elements with aConnector between them; the empty text for no elements.
    static std::string ConcatanateStrings(const std::vector<std::string>& aArray, const std::string& aConnector);
};
