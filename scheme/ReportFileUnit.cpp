#include "ReportFileUnit.h"

#include "IniFileEditLockUnit.h"
#include "TextFileUnit.h"

namespace ReportFileUnit {

void AppendReportLines(const std::string& aPath, const std::vector<std::string>& aLines)
{
    constexpr mode_t CReportFileMode = 0644;
    const TIniFileEditLock lock(aPath);
    std::string content;
    ReadWholeFile(aPath, content);
    if (!content.empty() && content.back() != '\n')
        content += '\n';
    for (const std::string& line : aLines) {
        content += line;
        content += '\n';
    }
    ReplaceFileAtomically(aPath, content, CReportFileMode);
}

}  // namespace ReportFileUnit
