/*
 * Joins the texts with aConnector only between neighbours, so one element comes back unchanged and
 * none gives the empty text.
 */
#include "StringRecordHelperUnit.h"

std::string TStringRecordHelper::ConcatanateStrings(const std::vector<std::string>& aArray, const std::string& aConnector)
{
    std::string result;
    for (size_t i = 0; i < aArray.size(); ++i) {
        if (i > 0)
            result += aConnector;
        result += aArray[i];
    }
    return result;
}
