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

// Appends aBlock to aCMScheme's report file (TCMScheme::GetReportFile) as the file is at this
// moment, after an empty line unless the file is new or empty. Any failure, the report folder's
// included, raises EReportNotSaved and leaves the old file and no temporary file.
void SaveReportBlock(const TCMScheme& aCMScheme, const TReportBlock& aBlock);
