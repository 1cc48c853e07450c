/*
 * Tests two registry reads of LREPUtils. isOfflineSeedingJob returns the integer stored as
 * bOFFLINESEED at ServiceBay/LREP and logs whether it found it. GetNoDataSendSettingFromReg reads
 * bNODATAREAD from the job's own section, suffixed with the job's name suffix when one is set.
 * Each case first removes the whole ServiceBay tree and builds a fresh job with MakeJob, so
 * nothing planted by one case is seen by the next. The last test checks that the setting reads
 * back what SetNoDataReadInReg wrote.
 */
#include <lreputils/HXPlatformInfo.h>
#include <lreputils/LREPUtils.h>

#include <string>
#include <vector>

#include "TestRegistry.h"

namespace {

// Matched exactly, including the doubled space after key and the space before the newline.
const char* const kFoundLine =
    "lvl=3 [LREPUtils::isOfflineSeedingJob] Found reg key  bOFFLINESEED at [~ServiceBay/LREP] will "
    "see "
    "if subclient level is set to false else will return true \n";
const char* const kNotFoundLine =
    "lvl=3 [LREPUtils::isOfflineSeedingJob] Did not find reg key bOFFLINESEED at "
    "[~ServiceBay/LREP], "
    "will try subclient level \n";

// Application type 33, application 57 on /data/vol1: job section App_33/57/datavol1.
LREPUtils MakeJob() {
    return LREPUtils(0, 33, 57, "/data/vol1", "", 4711, 0, "guid57");
}

// Where GetNoDataSendSettingFromReg looks; a bOFFLINESEED planted here is not what
// isOfflineSeedingJob reports.
const char* const kJobSection = "ServiceBay/LREP/App_33/57/datavol1";

class OfflineSeedingTest : public RegistryTest {};

// The stored number comes back unchanged, not narrowed to 0 or 1, so 2 and -3 are returned as they
// are. With nothing at ServiceBay/LREP the result is 0 and the not-found line is logged, even when
// the job's own section holds 1.
TEST_F(OfflineSeedingTest, OfflineSeedingReturnsTheStoredNumber) {
    struct Case {
        const char* section;  // where "bOFFLINESEED" is planted, or null
        int stored;
        int expected;
        const char* line;
    };
    const Case cases[] = {
        {nullptr, 0, 0, kNotFoundLine},          {"ServiceBay/LREP", 1, 1, kFoundLine},
        {"ServiceBay/LREP", 0, 0, kFoundLine},   {"ServiceBay/LREP", 2, 2, kFoundLine},
        {"ServiceBay/LREP", -3, -3, kFoundLine}, {kJobSection, 1, 0, kNotFoundLine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section ? c.section : "nowhere") + " " +
                     std::to_string(c.stored));
        // Cleared before every case so that a value planted earlier cannot be found.
        RemoveTree(FocusPath("ServiceBay"));
        if (c.section != nullptr) {
            ASSERT_TRUE(HXPlatformInfo().setRegInt(c.section, "bOFFLINESEED", c.stored));
        }
        LREPUtils job = MakeJob();
        ClearLog();
        EXPECT_EQ(job.isOfflineSeedingJob(), c.expected);
        const std::string log = LogText();
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
    }
}

// With a suffix only bNODATAREAD_<suffix> is read, and a plain bNODATAREAD does not stand in for
// it. bNODATASEND itself is never read, though the failure message names it. Only 1 is logged as
// TRUE, so 2 shows FALSE, and a failure is errno 61 with the output set to 0.
TEST_F(OfflineSeedingTest, NoDataSendSettingReadsTheSuffixedNoDataReadValue) {
    struct Case {
        const char* suffix;
        std::vector<std::pair<const char*, int>> planted;
        bool found;
        int value;
        const char* logLine;
    };
    const Case cases[] = {
        {"",
         {{"bNODATAREAD", 1}},
         true,
         1,
         "Got NoDataSendSetting: [TRUE] from Registry [bNODATAREAD]."},
        {"",
         {{"bNODATAREAD", 2}},
         true,
         2,
         "Got NoDataSendSetting: [FALSE] from Registry [bNODATAREAD]."},
        {"pair7",
         {{"bNODATAREAD_pair7", 1}, {"bNODATAREAD", 0}},
         true,
         1,
         "Got NoDataSendSetting: [TRUE] from Registry [bNODATAREAD_pair7]."},
        {"pair7", {{"bNODATAREAD", 1}}, false, 0, nullptr},
        {"", {{"bNODATASEND", 1}}, false, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("suffix ") + c.suffix);
        RemoveTree(FocusPath("ServiceBay"));
        for (const auto& [name, value] : c.planted) {
            ASSERT_TRUE(HXPlatformInfo().setRegInt(kJobSection, name, value));
        }
        LREPUtils job = MakeJob();
        job.m_sNameSuffix = c.suffix;
        ClearLog();
        // Seeded with 99 to show that the output is written on failure too, as 0.
        int value = 99;
        const CKoError result = job.GetNoDataSendSettingFromReg(value);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(result.IsError(), !c.found);
        if (c.found) {
            EXPECT_NE(LogText().find(c.logLine), std::string::npos) << LogText();
        } else {
            EXPECT_EQ(result.ErrNo(), 61);
            EXPECT_EQ(result.Messages(),
                      std::vector<std::string>{"Unable to get the \"bNODATASEND\" setting."});
            EXPECT_NE(
                result.AsString().find("CKoError LREPUtils::GetNoDataSendSettingFromReg(int&)"),
                std::string::npos);
        }
    }
}

// The writer and the reader agree on the value's name both for an empty suffix and for one
// containing a colon.
TEST_F(OfflineSeedingTest, NoDataSendSettingReadsWhatSetNoDataReadWrote) {
    for (const char* suffix : {"", "host1:vol0"}) {
        SCOPED_TRACE(suffix);
        LREPUtils job = MakeJob();
        job.m_sNameSuffix = suffix;
        ASSERT_FALSE(job.SetNoDataReadInReg(true).IsError());
        int value = 0;
        EXPECT_FALSE(job.GetNoDataSendSettingFromReg(value).IsError());
        EXPECT_EQ(value, 1);
    }
}

}  // namespace
