#pragma once
// The device's report log: blocks of write-log lines that the grid and the special procedures
// add after each exchange pass.
#include <string>
#include <vector>

namespace ReportFileUnit {

// Adds aLines, each ended by LF, after the file's old content (a missing file counts as
// empty; an old last line without LF is ended first). Under the file's edit lock
// (TIniFileEditLock), so two writers never lose each other's block, and through an atomic
// replace, so a reader never sees half a file. Any failure raises Exception and leaves the old
// file as it was and no temporary file. The folder must exist.
void AppendReportLines(const std::string& aPath, const std::vector<std::string>& aLines);

// The same for one whole block: an empty line goes first unless the file is missing or empty.
// The choice is made under the lock, from the file as it is then.
void AppendReportBlock(const std::string& aPath, const std::vector<std::string>& aLines);

}  // namespace ReportFileUnit
