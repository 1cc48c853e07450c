/*
 * Checks how the LREPUtils constructors parse a job's identity in three forms: a backup request as
 * a C string, the same request as a std::string with the flag false, and a LUN path with the flag
 * true. Each case builds a job and compares every field through ExpectFields. For requests it also
 * checks the physical or virtual log marker. When the parse yields a full identity, the
 * constructor reads sJOBID from the job's section, which tests prepare with SetJobIdIn and the
 * fixture's SetClientKind.
 */
#include <lreputils/HXPlatformInfo.h>
#include <lreputils/LREPUtils.h>

#include <sstream>
#include <string>
#include <vector>

#include "TestRegistry.h"

namespace {

// Writes sJOBID into a section so that a later constructor finds it; the ASSERT only leaves this
// helper.
void SetJobIdIn(const std::string& section, const std::string& jobId) {
    HXPlatformInfo registry;
    ASSERT_TRUE(registry.setRegString(section.c_str(), "sJOBID", jobId.c_str()));
}

// The log lines from the job id on, without time, pid and thread.
std::string LogMessages(const std::string& log) {
    std::istringstream lines(log);
    std::string line;
    std::string messages;
    while (std::getline(lines, line)) {
        // Cutting each line at " job=" drops its time, pid and thread prefix, so the logs of two
        // runs compare equal; a line without " job=" is kept whole.
        const size_t job = line.find(" job=");
        messages += (job == std::string::npos ? line : line.substr(job)) + "\n";
    }
    return messages;
}

// Which marker the parse logs: "Physical client request", "Virtual client request" or, for kNone,
// neither.
enum class Kind { kNone, kPhysical, kVirtual };

struct Fields {
    // Order of the table initializers: client id, group copy id, app type id, app GUID text, app
    // id, mount path.
    unsigned long client;
    unsigned long copy;
    unsigned long type;
    std::string appGuid;
    unsigned long app;
    std::string mountPath;
};

void ExpectFields(const LREPUtils& job, const Fields& f) {
    EXPECT_EQ(job.m_ulClientId, f.client);
    EXPECT_EQ(job.m_ulArchGroupCopyId, f.copy);
    EXPECT_EQ(job.m_ulAppTypeId, f.type);
    EXPECT_EQ(job.m_sAppGUID, f.appGuid);
    EXPECT_EQ(job.m_ulAppId, f.app);
    EXPECT_EQ(job.m_sSrcVolMountPath, f.mountPath);
    // Never set by the parse.
    EXPECT_EQ(job.m_ulBackupType, 2u);
    EXPECT_EQ(job.m_ullReserved, 0u);
    // No case here prepares sJOBID, so the job id and the debug job id stay 0.
    EXPECT_EQ(job.m_ullJobId, 0u);
    EXPECT_EQ(job.m_debug.jobId(), 0);
    for (const std::string* field :
         {&job.m_sReserved1, &job.m_sVolumeGUID, &job.m_sReserved2, &job.m_sSnapDevicePath,
          &job.m_sNameSuffix, &job.m_sClientName, &job.m_sVolumeDISKClusGUID})
        EXPECT_TRUE(field->empty());
}

class RequestParsingTest : public RegistryTest {};

struct RequestCase {
    std::string request;
    Kind kind;
    Fields fields;
};

// The client id "18446744073709551617" is expected to give 1, which is 2^64 + 1 taken modulo 2^64;
// bytes that are not UTF-8 pass through unchanged into the GUID and the mount path.
TEST_F(RequestParsingTest, BackupRequestsYieldTheirFields) {
    // Traced from the table: "App5_" marks client 5 as virtual and "App_" a physical client 0; the
    // token after the type is kept as GUID text and gives the app id only when numeric ("ABC123"
    // gives 0); the separator after the GUID is consumed, so "//mnt/data" leaves "/mnt/data" while
    // "/mnt" leaves "mnt"; '/' and '\\' both separate tokens; "job_" is skipped with no marker;
    // the path is kept verbatim, "../../../etc" included.
    const std::vector<RequestCase> cases = {
        {"App_12/13/27//mnt/data", Kind::kPhysical, {0, 12, 13, "27", 27, "/mnt/data"}},
        {"App5_12/13/27//mnt/data", Kind::kVirtual, {5, 12, 13, "27", 27, "/mnt/data"}},
        {"App_12\\13\\27\\C:\\data", Kind::kPhysical, {0, 12, 13, "27", 27, "C:\\data"}},
        {"App_12/13/27", Kind::kPhysical, {0, 12, 13, "27", 27, ""}},
        {"App_12/13/27/", Kind::kPhysical, {0, 12, 13, "27", 27, ""}},
        {"App_12/13", Kind::kPhysical, {0, 12, 0, "", 0, ""}},
        {"App_12/13/ABC123/mnt", Kind::kPhysical, {0, 12, 13, "ABC123", 0, "mnt"}},
        {"App_12/13/27/C:\\data", Kind::kPhysical, {0, 12, 0, "", 0, ""}},
        {"App_1\\2/3\\4/m", Kind::kPhysical, {0, 1, 2, "4", 4, "m"}},
        {"job_12/13/27//mnt", Kind::kNone, {0, 12, 13, "27", 27, "/mnt"}},
        {"x_App7_12/13/27//mnt", Kind::kVirtual, {7, 12, 13, "27", 27, "/mnt"}},
        {"7App_12/13/27//mnt", Kind::kPhysical, {0, 12, 13, "27", 27, "/mnt"}},
        {"App_1/2/3/../../../etc", Kind::kPhysical, {0, 1, 2, "3", 3, "../../../etc"}},
        {"App18446744073709551617_1/2/3/m", Kind::kVirtual, {1, 1, 2, "3", 3, "m"}},
        // Short and malformed requests.
        {"", Kind::kNone, {0, 0, 0, "", 0, ""}},
        {"App", Kind::kVirtual, {0, 0, 0, "", 0, ""}},
        {"xyzApp", Kind::kVirtual, {0, 0, 0, "", 0, ""}},
        {"App5", Kind::kVirtual, {0, 0, 0, "", 0, ""}},
        {"App99_", Kind::kVirtual, {99, 0, 0, "", 0, ""}},
        {"App_", Kind::kPhysical, {0, 0, 0, "", 0, ""}},
        {"App_12/", Kind::kPhysical, {0, 12, 0, "", 0, ""}},
        {"App_/ / /", Kind::kPhysical, {0, 0, 0, " ", 0, ""}},
        {"////", Kind::kNone, {0, 0, 0, "", 0, ""}},
        {"\\\\\\", Kind::kNone, {0, 0, 0, "", 0, ""}},
        {"_////", Kind::kNone, {0, 0, 0, "", 0, "/"}},
        {"\x80\xff"
         "App5_1/2/3/\xc3\xa9",
         Kind::kVirtual,
         {5, 1, 2, "3", 3, "\xc3\xa9"}},
        {"\xff\xfe_\xff/\x80/\x81/\x82", Kind::kNone, {0, 0, 0, "\x81", 0, "\x82"}},
    };
    for (const RequestCase& c : cases) {
        SCOPED_TRACE("request: " + c.request);
        ClearLog();
        const LREPUtils job(c.request.c_str());
        ExpectFields(job, c.fields);
        const std::string log = LogText();
        EXPECT_EQ(log.find("Physical client request") != std::string::npos,
                  c.kind == Kind::kPhysical);
        EXPECT_EQ(log.find("Virtual client request") != std::string::npos,
                  c.kind == Kind::kVirtual);
        // Every parse logs its mount path, whatever the request.
        EXPECT_NE(log.find("m_sSrcVolMountPath -> ["), std::string::npos);
    }
}

TEST_F(RequestParsingTest, NullRequestIsTheEmptyRequest) {
    // A null pointer is expected to parse as the empty request.
    const LREPUtils job(static_cast<const char*>(nullptr));
    ExpectFields(job, {0, 0, 0, "", 0, ""});
    const std::string log = LogText();
    EXPECT_NE(log.find("job=0 lvl=7 sBackupRequest-> sBackupRequest:[], pos1:[-1]"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("job=0 lvl=7 Got ClientID=[0],ArchGroupCopyId:[0], AppTypeId:[0], "
                       "AppId:[0], AppGuid:{], SrcVolMountPath:[] from the backup request:[]"),
              std::string::npos);
    EXPECT_NE(log.find("job=0 lvl=7 m_sSrcVolMountPath -> [EMPTY]"), std::string::npos);
    EXPECT_EQ(log.find("client request"), std::string::npos);
    // The first "pos1:[-1]" line is also the last pos1 line logged.
    EXPECT_EQ(log.find("pos1:[-1]"), log.rfind("pos1:["));
    // The job id read is refused: no identity.
    EXPECT_FALSE(PathExists(FocusPath("ServiceBay")));
}

TEST_F(RequestParsingTest, TraceLinesFollowTheParse) {
    SetClientKind(5, true);
    const std::string request = "App5_12/13/27//mnt/data";
    ClearLog();
    const LREPUtils job(request.c_str());
    // Each stage logs what is left of the request and pos1, the offset of the separator that ends
    // the token just taken: 2 for "12" in "12/13/27//mnt/data"; the last stage still shows 2.
    const std::vector<std::string> expected = {
        "job=0 lvl=3 sBackupRequest:[App5_12/13/27//mnt/data], Virtual client request",
        "job=0 lvl=7 sBackupRequest:[12/13/27//mnt/data], pos1:[2]",
        "job=0 lvl=7 sArchGroupCopyID -> sBackupRequest:[13/27//mnt/data], pos1:[2]",
        "job=0 lvl=7 sAppTypeId -> sBackupRequest:[27//mnt/data], pos1:[2]",
        "job=0 lvl=7 sBackupRequest-> sBackupRequest:[/mnt/data], pos1:[2]",
        "job=0 lvl=7 Got ClientID=[5],ArchGroupCopyId:[12], AppTypeId:[13], AppId:[27], "
        "AppGuid:{27], SrcVolMountPath:[/mnt/data] from the backup request:[" +
            request + "]",
        "job=0 lvl=7 m_sSrcVolMountPath -> [/mnt/data]",
    };
    const std::string log = LogText();
    size_t at = 0;
    for (const std::string& line : expected) {
        const size_t found = log.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << log;
        at = found + line.size();
    }
}

TEST_F(RequestParsingTest, JobIdComesFromTheJobSection) {
    SetClientKind(5, true);
    // The section is "~ServiceBay/LREP/" followed by the request text.
    SetJobIdIn("~ServiceBay/LREP/App5_12/13/27//mnt/data", "4711");
    ClearLog();
    const LREPUtils job("App5_12/13/27//mnt/data");
    EXPECT_EQ(job.m_ullJobId, 4711u);
    EXPECT_NE(LogText().find("Got Jobid :[4711] from Registry"), std::string::npos);
    // The job id is read before the mount path line is logged, so that line already carries
    // job=4711.
    EXPECT_NE(LogText().find("job=4711 lvl=7 m_sSrcVolMountPath -> [/mnt/data]"), std::string::npos)
        << LogText();

    // Without an application token the identity is incomplete: no read at all.
    const LREPUtils shortJob("App_12/13/");
    // "App_12/13/" has no app token, so the section is never read and the id stays 0.
    EXPECT_EQ(shortJob.m_ullJobId, 0u);
}

TEST_F(RequestParsingTest, StringFormWithoutFlagEqualsTheCStringForm) {
    // A virtual request, one without "App", the empty one and one with backslashes.
    for (const std::string request :
         {"App5_12/13/27//mnt/data", "job_1/2", "", "App_1\\2\\3\\C:\\x"}) {
        ClearLog();
        const LREPUtils fromCString(request.c_str());
        const std::string cStringLog = LogMessages(LogText());
        ClearLog();
        const LREPUtils fromString(request, false);
        EXPECT_EQ(LogMessages(LogText()), cStringLog);
        // DifferentFields names every field that differs; an empty list means the two forms agree
        // on all of them.
        EXPECT_EQ(DifferentFields(fromString, fromCString), std::vector<std::string>{});
    }
    // Parsed as a C string: nothing after an embedded NUL.
    const LREPUtils truncated(std::string("App_1/2/3/m\0/tail", 17), false);
    // The 17-byte string stops at its NUL, so "m" is the mount path and "/tail" is ignored.
    EXPECT_EQ(truncated.m_sSrcVolMountPath, "m");
}

struct LunCase {
    std::string path;
    bool isVirtual;
    Fields fields;
};

// The name is the component just before the last "/lun", so "/vol/lunvol/SP_..." gives "vol" from
// "/lunvol". Within the name, 'x' separates copy, type and app id, and what follows the next 'x'
// is the mount path: "27xxmntxdata" gives 27 and "xmntxdata". A name with fewer tokens is kept
// whole as the mount path.
TEST_F(RequestParsingTest, LunPathsYieldTheirFields) {
    SetClientKind(42, true);
    SetClientKind(1234, true);
    // With "AppAx" and these 27 bytes, the client text starts at "123456", 32 bytes after the
    // start of "App", and the first 'x' is at position 4, so the client id is 1234.
    const std::string pad27(27, 'y');
    const std::vector<LunCase> cases = {
        {"/vol/lrepvol/qt1/SP_5x13x27xxmntxdata/lun0", false, {0, 5, 13, "", 27, "xmntxdata"}},
        {"/vol/vola/App0123456789abcdef0123456789abc42x_5x13x27xxmntxdata/lun0",
         true,
         {42, 5, 13, "", 27, "xmntxdata"}},
        {"/vol/vola/Appx_5x13x27xxmntxdata/lun0", false, {0, 5, 13, "", 27, "xmntxdata"}},
        {"/vol/vola/SP_5x13x27/lun1", false, {0, 5, 13, "", 0, "SP_5x13x27"}},
        {"/vol/lunvol/SP_5x13x27xxmntxdata", false, {0, 0, 0, "", 0, "vol"}},
        {"/vol/a/b", false, {0, 0, 0, "", 0, ""}},
        {"", false, {0, 0, 0, "", 0, ""}},
        {"lun0", false, {0, 0, 0, "", 0, ""}},
        {"/lun", false, {0, 0, 0, "", 0, ""}},
        {"SP_5x6x7xm/lun0", false, {0, 5, 6, "", 7, "m"}},
        {"/a/SP_5x/lun0/lun1", false, {0, 0, 0, "", 0, "lun0"}},
        {"/v/_xxx/lun", false, {0, 0, 0, "", 0, "x"}},
        {"/\x80\xff/lun", false, {0, 0, 0, "", 0, "\x80\xff"}},
        // "App" ends the name, or the name ends before the client id's offset.
        {"/v/App/lun0", true, {0, 0, 0, "", 0, "App"}},
        {"/v/App42x_1x2x3xm/lun0", true, {0, 1, 2, "", 3, "m"}},
        // The client text starts 32 bytes after "App" and holds at most as many bytes
        // as the position of the first "x".
        {"/v/AppAx" + pad27 + "123456_1x2x3xm/lun0", true, {1234, 1, 2, "", 3, "m"}},
        {"/v/xApp0123456789abcdef0123456789abc42x_5x13x27xm/lun0", true, {0, 5, 13, "", 27, "m"}},
    };
    for (const LunCase& c : cases) {
        SCOPED_TRACE("path: " + c.path);
        ClearLog();
        const LREPUtils job(c.path, true);
        ExpectFields(job, c.fields);
        EXPECT_EQ(job.m_bIsVirtualClient, c.isVirtual);
        // Nothing logged by the parse itself.
        EXPECT_EQ(LogText().find("sBackupRequest"), std::string::npos);
    }
}

TEST_F(RequestParsingTest, LunPathJobIdAndClientKindComeFromTheRegistry) {
    SetClientKind(42, false);
    // The section is built with "App_" and slash separators from copy 5, type 13, app 27 and mount
    // path "xmntxdata", though the path names client 42.
    SetJobIdIn("~ServiceBay/LREP/App_5/13/27/xmntxdata", "815");
    const LREPUtils job("/vol/vola/App0123456789abcdef0123456789abc42x_5x13x27xxmntxdata/lun0",
                        true);
    EXPECT_EQ(job.m_ulClientId, 42u);
    // The section lookup asked the client properties: client 42 is not virtual.
    EXPECT_TRUE(job.m_bVirtualClientKnown);
    EXPECT_FALSE(job.m_bIsVirtualClient);
    // The job id comes from that section.
    EXPECT_EQ(job.m_ullJobId, 815u);
}

}  // namespace
