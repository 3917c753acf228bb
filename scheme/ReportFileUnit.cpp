#include "ReportFileUnit.h"

#include "IniFileEditLockUnit.h"
#include "TextFileUnit.h"

namespace ReportFileUnit {

namespace {

void Append(const std::string& aPath, const std::vector<std::string>& aLines, bool aSeparateBlock)
{
    constexpr mode_t CReportFileMode = 0644;
    const TIniFileEditLock lock(aPath);
    std::string content;
    ReadWholeFile(aPath, content);
    const bool separate = aSeparateBlock && !content.empty();
    if (!content.empty() && content.back() != '\n')
        content += '\n';
    if (separate)
        content += '\n';
    for (const std::string& line : aLines) {
        content += line;
        content += '\n';
    }
    ReplaceFileAtomically(aPath, content, CReportFileMode);
}

}  // namespace

void AppendReportLines(const std::string& aPath, const std::vector<std::string>& aLines)
{
    Append(aPath, aLines, false);
}

void AppendReportBlock(const std::string& aPath, const std::vector<std::string>& aLines)
{
    Append(aPath, aLines, true);
}

}  // namespace ReportFileUnit
