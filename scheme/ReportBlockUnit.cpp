/*
 * Builds a report block's head lines and appends the block to a report file, turning any
 * std::exception from finding or writing the file into EReportNotSaved, so callers catch one type.
 */
#include "ReportBlockUnit.h"

#include "CMSchemeUnit.h"
#include "ReportFileUnit.h"

TReportBlock::TReportBlock(const std::string& aTimeStamp, const std::string& aLinkDescription)
    : FLines {"[" + aTimeStamp + "]", aLinkDescription}
{
}

std::string ReportBlockFile(const TCMScheme& aCMScheme)
{
    try {
        return aCMScheme.GetReportFile();
    } catch (const std::exception& failure) {
        throw EReportNotSaved(failure.what());
    }
}

void SaveReportBlock(const std::string& aReportFile, const TReportBlock& aBlock)
{
    try {
        ReportFileUnit::AppendReportBlock(aReportFile, aBlock.FLines);
    } catch (const std::exception& failure) {
        throw EReportNotSaved(failure.what());
    }
}

void SaveReportBlock(const TCMScheme& aCMScheme, const TReportBlock& aBlock)
{
    // The path is taken from the scheme before anything is opened, so a failure there leaves the
    // file untouched.
    SaveReportBlock(ReportBlockFile(aCMScheme), aBlock);
}
