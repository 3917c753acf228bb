// The procedures that reach the USB transport directly refuse any other link before any traffic.
#include "ProcedureFixture.h"

#include "ExceptionUnit.h"
#include "SpecialFunctionsLinuxUnit.h"

#include <gtest/gtest.h>

namespace {

// Each screenshot keyword is tried with the link kind switched to UDP or null. Both must fail with
// RSOnlyUSB before any request, progress text or temporary file.
TEST_F(TProcedureTest, ScreenshotsNeedAUSBLink)
{
    for (const char* keyword : {"TakeScreenshotWEMO3", "TakeScreenshotSARD8K2"}) {
        for (const int32_t kind : {CExchangeInterfaceEthernetUDP, CExchangeInterfaceNull}) {
            SCOPED_TRACE(std::string(keyword) + " over kind " + std::to_string(kind));
            TVariable& variable = Load(std::string("[Variable]\nType=float\nName=Снимок\nMemory=R\nAddr=$40\nSize=4\n"
                                                   "OnClick=") + keyword + "\n");
            // This is a copy, so the fixture's Link stays USB for the next row.
            TExchangeInterface link = Link;
            link.FInterface = kind;
            try {
                ExecuteSpecialFunction(variable, link, ProgressEvent);
                // This line is reached only when nothing was thrown.
                ADD_FAILURE() << "no error";
            } catch (const Exception& failure) {
                EXPECT_STREQ(failure.what(), RSOnlyUSB);
            }
            EXPECT_TRUE(Journal().empty());
            EXPECT_TRUE(Progress.empty());
            EXPECT_TRUE(TemporaryFiles().empty());
        }
    }
}

}  // namespace
