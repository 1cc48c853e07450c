/*
 * Checks that LREPUtils::SetupRegistryForReplication stores the snapshot path, the force-full flag
 * and the job id, in that order, in the job's registry section, whose values also land in a
 * properties file under the test registry root. MakeJob gives a complete job. Each test alters
 * fields, runs the set-up and then checks the values read back through HXPlatformInfo, the file's
 * exact text and the log lines. Missing fields are expected to be refused with error 22 before
 * anything is written or logged. A write cut short by FileSizeLimit is expected to fail with error
 * 61 and keep the values written before it. The last test runs a parsed backup request through
 * set-up, then parses it again to read the values back.
 */
#include <lreputils/HXPlatformInfo.h>
#include <lreputils/LREPUtils.h>
#include <sys/resource.h>

#include <climits>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "TestRegistry.h"

namespace {

// Section of MakeJob's job; the write-failure test asserts that GetRegSection returns exactly this
// before it pads SectionFile(kKey).
const char* const kKey = "~ServiceBay/LREP/App_33/57/datavol1";
// Prefix of each message the set-up logs.
const char* const kTag = "[LREPUtils::SetupRegistryForReplication] ";

// A fresh HXPlatformInfo reads the value; when getString returns 0 the result is "<missing>", so
// an absent value shows up as such in the failure message rather than as an empty string.
std::string Stored(const std::string& key, const char* name) {
    HXPlatformInfo registry;
    std::string value;
    return registry.getString(key.c_str(), name, &value) != 0 ? value : "<missing>";
}

// Lines expected in this order in the text.
void ExpectInOrder(const std::string& text, const std::vector<std::string>& lines) {
    // Each search starts just past the previous match, so the lines must appear in this order
    // without overlapping, with any other lines allowed between them.
    size_t at = 0;
    for (const std::string& line : lines) {
        const size_t found = text.find(line, at);
        // An ASSERT in a void helper only leaves the helper; the calling test goes on.
        ASSERT_NE(found, std::string::npos) << line << "\nin:\n" << text;
        at = found + line.size();
    }
}

// While it lives, no file of the process may grow beyond `bytes`: a write past the
// limit fails with EFBIG (the signal that would come with it is ignored).
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        // SIGXFSZ is ignored before the limit is set, so a write past the limit fails with EFBIG
        // instead of ending the test process.
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limited = m_old;
        // Only the soft limit is lowered and the hard limit stays, which a process may do without
        // privilege as long as the new value is not above the hard one.
        limited.rlim_cur = bytes;
        // When setrlimit fails nothing is limited; callers check Active() so that a test does not
        // run without the limit.
        m_active = setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit() {
        // The limit is restored before the handler, so SIGXFSZ stays ignored until no write can
        // exceed the limit any more.
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool Active() const { return m_active; }

  private:
    // The limits in force before construction, put back by the destructor.
    rlimit m_old{};
    void (*m_oldHandler)(int) = SIG_DFL;
    bool m_active = false;
};

class ReplicationSetupTest : public RegistryTest {
  protected:
    // A complete job, ready for set-up.
    static LREPUtils MakeJob(unsigned long backupType) {
        // Job id 4711 is what the log prefix "job=4711" and sJOBID show; backup type 1 is written
        // as bFORCEFULL=1 and logged as FULL.
        LREPUtils job(0, 33, 57, "/data/vol1", "", 4711, 0, "");
        job.m_sSnapDevicePath = "/dev/snapdev0";
        job.m_ulBackupType = backupType;
        return job;
    }
};

TEST_F(ReplicationSetupTest, WritesTheThreeValuesInOrder) {
    LREPUtils job = MakeJob(1);
    // Clearing just before the set-up leaves only its lines to match.
    ClearLog();
    EXPECT_FALSE(job.SetupRegistryForReplication().IsError());
    EXPECT_EQ(Stored(kKey, "sSNAP_PATH"), "/dev/snapdev0");
    EXPECT_EQ(Stored(kKey, "bFORCEFULL"), "1");
    EXPECT_EQ(Stored(kKey, "sJOBID"), "4711");
    // The file holds one name=value line per value, in write order.
    EXPECT_EQ(ReadFile(SectionFile(kKey)), "sSNAP_PATH=/dev/snapdev0\nbFORCEFULL=1\nsJOBID=4711\n");
    ExpectInOrder(
        LogText(),
        {std::string("job=4711 lvl=7 ") + kTag + "Wrote Snap PATH:[\"/dev/snapdev0\"] to Registry.",
         std::string("job=4711 lvl=7 ") + kTag + "Wrote backup type:[FULL] to Registry.",
         std::string("job=4711 lvl=7 ") + kTag + "Wrote jobid:[4711]."});
}

TEST_F(ReplicationSetupTest, AnyOtherBackupTypeIsNotFullAndCallsOverwrite) {
    LREPUtils job = MakeJob(1);
    ASSERT_FALSE(job.SetupRegistryForReplication().IsError());
    // Any backup type other than 1 is written as 0 and logged as NOT FULL.
    job.m_ulBackupType = 2;
    // A job id of 0 is not refused and is written as "0".
    job.m_ullJobId = 0;
    job.m_sSnapDevicePath = "/dev/snapdev1";
    ClearLog();
    EXPECT_FALSE(job.SetupRegistryForReplication().IsError());
    // Stored returns the new values, so the second set-up overwrites those of the first.
    EXPECT_EQ(Stored(kKey, "sSNAP_PATH"), "/dev/snapdev1");
    EXPECT_EQ(Stored(kKey, "bFORCEFULL"), "0");
    EXPECT_EQ(Stored(kKey, "sJOBID"), "0");
    ExpectInOrder(LogText(), {std::string(kTag) + "Wrote backup type:[NOT FULL] to Registry.",
                              std::string(kTag) + "Wrote jobid:[0]."});
}

TEST_F(ReplicationSetupTest, JobIdIsSignedDecimalAndReadsBack) {
    LREPUtils job = MakeJob(7);
    // ULLONG_MAX is expected to be stored as "-1", the text of the same 64 bits read as signed.
    job.m_ullJobId = ULLONG_MAX;
    EXPECT_FALSE(job.SetupRegistryForReplication().IsError());
    EXPECT_EQ(Stored(kKey, "sJOBID"), "-1");
    // With the field reset, a GetJobId result of ULLONG_MAX can come only from the stored "-1".
    job.m_ullJobId = 0;
    EXPECT_EQ(job.GetJobId(), ULLONG_MAX);
}

struct CheckCase {
    // Turns a complete job from MakeJob into one that lacks the field named by message.
    std::function<void(LREPUtils&)> spoil;
    const char* message;
};

// Each case expects error 22 with the field's message followed by the general one, and no registry
// root and no log line at all, so the checks run before any write.
TEST_F(ReplicationSetupTest, IncompleteJobIsRefusedBeforeAnyWrite) {
    const std::vector<CheckCase> cases = {
        {[](LREPUtils& j) { j.m_sSrcVolMountPath.clear(); },
         "Source Volume mount path hasn't been set yet."},
        {[](LREPUtils& j) { j.m_ulAppId = 0; }, "AppId\\AppGUid hasn't been set yet."},
        {[](LREPUtils& j) { j.m_ulAppTypeId = 0; }, "AppTypeId hasn't been set yet."},
        {[](LREPUtils& j) { j.m_sSnapDevicePath.clear(); }, "SnapDevicePath hasn't been set yet."},
        {[](LREPUtils& j) { j.m_ulBackupType = 0; }, "Backup Type hasn't been set yet."},
        // The identity is checked first.
        {[](LREPUtils& j) {
             j.m_ulAppTypeId = 0;
             j.m_ulBackupType = 0;
         },
         "AppTypeId hasn't been set yet."},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.message);
        LREPUtils job = MakeJob(1);
        c.spoil(job);
        ClearLog();
        const CKoError error = job.SetupRegistryForReplication();
        EXPECT_EQ(error.ErrNo(), 22);
        EXPECT_EQ(error.Messages(), (std::vector<std::string>{
                                        c.message, "Unable to setup registry for replication"}));
        EXPECT_NE(error.AsString().find("CKoError LREPUtils::SetupRegistryForReplication()"),
                  std::string::npos);
        // Not even the registry root directory is created.
        EXPECT_FALSE(PathExists(Root()));
        EXPECT_EQ(LogText(), "");
    }
}

struct FailureCase {
    unsigned long backupType;
    int failingWrite;  // 0, 1 or 2: the write that runs out of room
    std::string message;
    std::string line;
};

// A real write failure part-way through: the section is padded so that the file
// size limit leaves room for the writes before the failing one only.
TEST_F(ReplicationSetupTest, WriteFailureStopsTheSetupAndKeepsEarlierValues) {
    const std::vector<FailureCase> cases = {
        {1, 0, "Unable to write Snap PATH:[\"/dev/snapdev0\"] to Registry.",
         "lvl=-1 [LREPUtils::SetupRegistryForReplication] Unable to write "
         "Snap PATH:[\"/dev/snapdev0\"] to Registry."},
        {1, 1, "unable to write backup type:[FULL] to Registry.",
         "lvl=7 [LREPUtils::SetupRegistryForReplication] Unable to write backup type:[FULL] to "
         "Registry."},
        {2, 1, "unable to write backup type:[NOT FULL] to Registry.",
         "lvl=2 [LREPUtils::SetupRegistryForReplication] Unable to write backup type:[NOT FULL] to "
         "Registry."},
        {1, 2, "unable to write job id to Registry.",
         "lvl=2 [LREPUtils::SetupRegistryForReplication] Unable to Write jobid:[4711]."},
    };
    // One line of 65,538 bytes: "#", 65,536 bytes of 'p' and a newline.
    const std::string pad = "#" + std::string(65536, 'p') + "\n";
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.message);
        LREPUtils job = MakeJob(c.backupType);
        ASSERT_EQ(job.GetRegSection(nullptr), kKey);
        WriteFile(SectionFile(kKey), pad);

        const std::vector<std::string> lines = {
            "sSNAP_PATH=/dev/snapdev0\n", c.backupType == 1 ? "bFORCEFULL=1\n" : "bFORCEFULL=0\n",
            "sJOBID=4711\n"};
        std::string before = pad;
        // Expected final content: the pad plus the lines of the writes that succeed before the
        // failing one.
        for (int i = 0; i < c.failingWrite; ++i) before += lines[i];

        ClearLog();
        CKoError error;
        {
            // Limit example: with failingWrite 1 and backup type 1, before is the pad plus the
            // 25-byte "sSNAP_PATH=/dev/snapdev0\n" line, 65,563 bytes, so the limit is 65,564 and
            // the 13-byte bFORCEFULL line cannot fit. The block lifts the limit before the file is
            // read, also when ASSERT_TRUE leaves the test.
            FileSizeLimit limit(before.size() + 1);
            ASSERT_TRUE(limit.Active());
            error = job.SetupRegistryForReplication();
        }
        EXPECT_EQ(error.ErrNo(), 61);
        EXPECT_EQ(error.Messages(), std::vector<std::string>{c.message});
        EXPECT_NE(error.AsString().find("CKoError LREPUtils::SetupRegistryForReplication()"),
                  std::string::npos);
        // The file must hold exactly the earlier lines, with no part of the failing one.
        EXPECT_EQ(ReadFile(SectionFile(kKey)), before);
        const std::string log = LogText();
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        // The write primitive reports its own failure too.
        EXPECT_NE(log.find("lvl=-1 [LREPUtils::WriteReg"), std::string::npos) << log;
        // Removing the whole root keeps one case's values out of the next.
        RemoveTree(Root());
    }
}

// One job from a backup request, set up for replication and read back, in a fresh
// registry root.
TEST_F(ReplicationSetupTest, EndToEndFromABackupRequest) {
    // Copy 12, type 13, app 27 and, after the doubled slash, mount path "/mnt/data".
    const std::string request = "App_12/13/27//mnt/data";
    const std::string key = "~ServiceBay/LREP/App_12/13/27//mnt/data";
    {
        // The first job is destroyed before the second parse; its section holds no sJOBID yet, so
        // its job id starts at 0.
        LREPUtils job(request.c_str());
        ASSERT_EQ(job.m_ullJobId, 0u);
        job.m_ullJobId = 4711;
        job.m_sSnapDevicePath = "/dev/snapdev0";
        job.m_ulBackupType = 1;
        ASSERT_FALSE(job.SetupRegistryForReplication().IsError());
    }
    // The section's "~" maps to "focusA/" under the root and its doubled slash to a single one, as
    // this expected path shows.
    EXPECT_EQ(ReadFile(Root() + "focusA/ServiceBay/LREP/App_12/13/27/mnt/data.properties"),
              "sSNAP_PATH=/dev/snapdev0\nbFORCEFULL=1\nsJOBID=4711\n");

    ClearLog();
    LREPUtils job(request.c_str());
    // The second parse reads 4711 back from the section written above.
    EXPECT_EQ(job.m_ullJobId, 4711u);
    int forceFull = 0;
    std::string snapPath;
    EXPECT_FALSE(job.GetForceFullSetting(forceFull).IsError());
    EXPECT_EQ(forceFull, 1);
    EXPECT_FALSE(job.GetSnapShotPath(snapPath).IsError());
    EXPECT_EQ(snapPath, "/dev/snapdev0");
    // The section lookup is logged under job=0, before the job id is read; every later line
    // carries job=4711.
    ExpectInOrder(LogText(), {"job=0 lvl=7 Got regsitry section :[" + key + "]",
                              "job=4711 lvl=7 Got Jobid :[4711] from Registry",
                              "job=4711 lvl=7 m_sSrcVolMountPath -> [/mnt/data]",
                              "job=4711 lvl=7 Got regsitry section :[" + key + "]",
                              "job=4711 lvl=7 Got ForceFull:[TRUE] from Registry",
                              "job=4711 lvl=7 Got sSNAP_PATH :[\"/dev/snapdev0\"] from Registry"});
}

}  // namespace
