#pragma once
// The device's report log: blocks of write-log lines that the grid and the special procedures
// add after each exchange pass. The file is only ever appended to, in place: a report grows
// for years, and reading and rewriting it whole on every block would cost time and memory in
// proportion to it. Bytes already there are never touched: UTF-8 lines ended by LF, no
// byte-order mark (a file that has one keeps it).
#include <string>
#include <vector>

namespace ReportFileUnit {

// Adds aLines, each ended by LF, after the file's old content (a missing file is created
// empty, mode 0644 less the umask; an old last line without LF is ended first). Under the
// file's edit lock (TIniFileEditLock on "<report>.lock"), so two writers never mix their
// blocks; written with O_APPEND and synced before the lock goes. A symlink or anything but a
// regular file at the path is refused. Any failure raises Exception with a Russian text and
// leaves the old content as it was (a partly written tail is cut off again, and a file this
// call made is removed again); only when that cut fails does the text say that the file may
// end in a partial block. The folder must exist. The lock may be waited for up to
// CIniFileEditLockTimeoutMs: callers on the GUI thread run this on a worker.
void AppendReportLines(const std::string& aPath, const std::vector<std::string>& aLines);

// The same for one whole block: an empty line goes first unless the file is missing or empty.
// The choice is made under the lock, from the file as it is then.
void AppendReportBlock(const std::string& aPath, const std::vector<std::string>& aLines);

// Raises what an append would for the report file as it is now (a link, not a regular file,
// cannot be opened for writing), without locking or changing it; a missing file passes.
void CheckReportFile(const std::string& aPath);

}  // namespace ReportFileUnit
