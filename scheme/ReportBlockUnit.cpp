#include "ReportBlockUnit.h"

#include "CMSchemeUnit.h"
#include "ReportFileUnit.h"

TReportBlock::TReportBlock(const std::string& aTimeStamp, const std::string& aLinkDescription)
    : FLines {"[" + aTimeStamp + "]", aLinkDescription}
{
}

void SaveReportBlock(const TCMScheme& aCMScheme, const TReportBlock& aBlock)
{
    try {
        ReportFileUnit::AppendReportBlock(aCMScheme.GetReportFile(), aBlock.FLines);
    } catch (const std::exception& failure) {
        throw EReportNotSaved(failure.what());
    }
}
