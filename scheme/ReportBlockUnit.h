#pragma once
// One block of the device's report log, built while a write pass (or a single write) runs and
// saved as a whole when it ends: the "[date time]" line, the link's description, then the
// write-log lines of the variables written.
#include "ExceptionUnit.h"

#include <string>
#include <vector>

class TCMScheme;

// The block could not be added to the report file; the message says why. The file is as it was.
class EReportNotSaved : public Exception {
public:
    using Exception::Exception;
};

struct TReportBlock {
    // aTimeStamp is the local date and time as the user reads them (the GUI formats it).
    TReportBlock(const std::string& aTimeStamp, const std::string& aLinkDescription);

    // The head, then what TVariable::WriteToDevice logs.
    std::vector<std::string> FLines;
};

// aCMScheme's report file (TCMScheme::GetReportFile, its folder made); a failure raises
// EReportNotSaved.
std::string ReportBlockFile(const TCMScheme& aCMScheme);

// Appends aBlock to the report file aReportFile as the file is at this moment, after an empty
// line unless the file is new or empty (ReportFileUnit::AppendReportBlock). Any failure raises
// EReportNotSaved and leaves the old content. Touches no scheme object, so it may run on a
// worker: it may wait for another writer's lock.
void SaveReportBlock(const std::string& aReportFile, const TReportBlock& aBlock);
// The same into aCMScheme's report file.
void SaveReportBlock(const TCMScheme& aCMScheme, const TReportBlock& aBlock);
