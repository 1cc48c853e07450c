/*
 * Tests how a job object turns its copy, type, app and client identity, its held mount path and an
 * optional suffix into a registry section key, and what that lookup leaves on disk and in the log.
 * Each test builds a job with MakeJob and checks the returned key, the section directory and file
 * under the registry root, and the log text captured by the RegistryTest fixture. Later tests
 * change the global registry root and focus through HXPlatformSettings, make writes fail by
 * planting a directory at the lock name, and exercise failed reads, the static reads and the lock
 * hooks.
 */
#include <gmock/gmock.h>
#include <lreputils/HXPlatformInfo.h>
#include <lreputils/HXPlatformSettings.h>
#include <lreputils/LREPUtils.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "TestRegistry.h"

namespace {

// stat follows symlinks, and any stat failure, including a missing path, counts as not a
// directory.
bool IsDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A job whose source volume mount path is held exactly as given.
LREPUtils MakeJob(unsigned long copyId, unsigned long typeId, unsigned long appId,
                  const std::string& heldMountPath, unsigned long clientId = 0) {
    // The constructor's mount path argument is overwritten on the next line, so whatever the
    // constructor makes of it never reaches the section key.
    LREPUtils job(copyId, typeId, appId, "/unused", "", 0, clientId, "");
    job.m_sSrcVolMountPath = heldMountPath;
    return job;
}

// Builds on the RegistryTest fixture, which provides the registry root, path helpers and log
// capture used below.
class RegistryAccessTest : public RegistryTest {
  protected:
    // Makes every write to the section fail for real, while reads still work: the
    // lock file beside the section cannot be opened.
    void BreakWritesTo(const std::string& key) const {
        const std::string lock = SectionFile(key) + ".lock";
        // A directory at the lock name cannot be opened as a lock file, so writes fail while the
        // section file itself stays readable.
        ASSERT_EQ(mkdir(lock.c_str(), 0755), 0);
        // The entry keeps the lock directory non-empty, so it cannot be removed as an empty
        // directory.
        WriteFile(lock + "/occupied", "x");
    }
};

// One row: the job identity, the held mount path, the suffix passed to GetRegSection (null
// allowed) and the key expected back.
struct SectionCase {
    unsigned long copy;
    unsigned long type;
    unsigned long app;
    unsigned long client;
    std::string mountPath;
    const char* suffix;
    std::string key;
};

TEST_F(RegistryAccessTest, SectionKeyAndItsFilesOnDisk) {
    // Only a client marked true adds its id to the prefix. {7,33,57,1021,"2f","_x"} gives
    // App1021_7/33/57/2f_x, but client 1022 gives App_7/..., the same as no client.
    SetClientKind(1021, true);
    SetClientKind(1022, false);
    // A zero copy drops its component. The suffix is appended verbatim, so "b.." plus "..c" gives
    // "b....c", and a null or "" suffix adds nothing. An absolute mount path yields a double
    // slash, and backslashes are kept.
    const std::vector<SectionCase> cases = {
        {0, 33, 57, 0, "datavol1", nullptr, "~ServiceBay/LREP/App_33/57/datavol1"},
        {7, 33, 57, 1021, "2f", "_x", "~ServiceBay/LREP/App1021_7/33/57/2f_x"},
        {0, 33, 57, 1021, "2f", "_x", "~ServiceBay/LREP/App1021_33/57/2f_x"},
        {7, 33, 57, 1022, "vol", nullptr, "~ServiceBay/LREP/App_7/33/57/vol"},
        {0, 33, 57, 0, "/mnt/data", nullptr, "~ServiceBay/LREP/App_33/57//mnt/data"},
        {0, 33, 57, 0, "C:\\data", "", "~ServiceBay/LREP/App_33/57/C:\\data"},
        {0, 33, 57, 0, "a/.../b..", "..c", "~ServiceBay/LREP/App_33/57/a/.../b....c"},
    };
    for (const SectionCase& c : cases) {
        SCOPED_TRACE(c.key);
        LREPUtils job = MakeJob(c.copy, c.type, c.app, c.mountPath, c.client);
        ClearLog();
        EXPECT_EQ(job.GetRegSection(c.suffix), c.key);
        const std::string file = SectionFile(c.key);
        // The section's directory is the file path without ".properties", so a section keeps both
        // a directory and a sibling file, e.g. .../datavol1 and .../datavol1.properties.
        const std::string directory =
            file.substr(0, file.size() - std::string(".properties").size());
        EXPECT_TRUE(IsDirectory(directory));
        EXPECT_EQ(PathMode(directory), 0755);
        EXPECT_TRUE(PathExists(file));
        EXPECT_EQ(PathMode(file), 0600);
        EXPECT_EQ(ReadFile(file), "");
        // A successful lookup logs the key at level 7.
        EXPECT_NE(LogText().find("lvl=7 Got regsitry section :[" + c.key + "]"), std::string::npos)
            << LogText();

        // The registry finds the value in the section that was made for it.
        EXPECT_TRUE(job.WriteRegStr(c.suffix, "sCHECK", "v"));
        // Values are stored one per line as name=value.
        EXPECT_EQ(ReadFile(file), "sCHECK=v\n");
    }
}

TEST_F(RegistryAccessTest, SectionFileIsMadeWhereTheRegistryKeepsATrailingSeparatorKey) {
    // A request keeps its mount path as written, trailing separator included.
    for (const char* mountPath : {"mnt/", "mnt\\"}) {
        SCOPED_TRACE(mountPath);
        LREPUtils job = MakeJob(0, 33, 57, mountPath);
        EXPECT_EQ(job.GetRegSection(nullptr),
                  std::string("~ServiceBay/LREP/App_33/57/") + mountPath);
        // The key keeps the trailing separator, yet the file lies beside the component, never
        // inside a directory of that name.
        const std::string file = FocusPath("ServiceBay/LREP/App_33/57/mnt.properties");
        EXPECT_TRUE(PathExists(file));
        EXPECT_FALSE(PathExists(FocusPath("ServiceBay/LREP/App_33/57/mnt/.properties")));
        EXPECT_TRUE(job.WriteRegStr(nullptr, "sCHECK", "v"));
        EXPECT_EQ(ReadFile(file), "sCHECK=v\n");
    }
}

// Only components that are exactly "." or "..", split on either separator, are refused;
// "a/.../b.." above is accepted. This applies to the suffix as well as the mount path.
TEST_F(RegistryAccessTest, SectionWithDotComponentIsRefusedAndNothingIsCreated) {
    struct RefusedCase {
        std::string mountPath;
        const char* suffix;
    };
    const std::vector<RefusedCase> cases = {
        {LREPUtils("App_1/2/3/../../../../../../../etc").m_sSrcVolMountPath, nullptr},
        {"..", nullptr},
        {".", nullptr},
        {"a/./b", nullptr},
        {"a\\..\\b", nullptr},
        {"/mnt/..", nullptr},
        {"vol", "/.."},
        {"vol", "/../x"},
        {"vol", "\\."},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.mountPath + (c.suffix != nullptr ? c.suffix : ""));
        LREPUtils job = MakeJob(0, 33, 57, c.mountPath);
        ClearLog();
        // A refused key comes back empty, and the level -1 log names it without the leading "~".
        EXPECT_EQ(job.GetRegSection(c.suffix), "");
        EXPECT_NE(LogText().find("lvl=-1 Refusing registry section [ServiceBay/LREP/App_33/57/"),
                  std::string::npos)
            << LogText();
        EXPECT_EQ(LogText().find("Got regsitry section"), std::string::npos);

        int value = 5;
        std::string text = "keep";
        EXPECT_FALSE(job.WriteRegStr(c.suffix, "sX", "v"));
        EXPECT_FALSE(job.WriteRegInt(c.suffix, "nX", 1));
        EXPECT_FALSE(job.GetRegInt(c.suffix, "nX", &value));
        EXPECT_FALSE(job.GetRegStr(c.suffix, "sX", text));
        // A refused key creates nothing at all, not even the registry root, and nothing escapes to
        // a sibling "etc".
        EXPECT_FALSE(PathExists(Root()));
        EXPECT_FALSE(PathExists(Scratch() + "/etc"));
    }
}

// Any component ending like a file the registry keeps beside a section (.properties, .lock, .tmp)
// is refused. A job therefore cannot make a directory where another job's section, lock or
// temporary file belongs.
TEST_F(RegistryAccessTest, NoMountPathCanDisableAnotherJob) {
    LREPUtils other = MakeJob(0, 33, 57, "m");
    const std::string otherFile = SectionFile("~ServiceBay/LREP/App_33/57/m");
    for (const char* mountPath : {"m.properties", "m.properties.lock", "m.properties.tmp",
                                  "m.properties.lock/x", "m.properties/x"}) {
        SCOPED_TRACE(mountPath);
        LREPUtils job = MakeJob(0, 33, 57, mountPath);
        ClearLog();
        job.GetRegSection(nullptr);
        EXPECT_THAT(LogText(),
                    testing::HasSubstr("a component ends like a file the registry keeps"));
        EXPECT_FALSE(job.WriteRegStr(nullptr, "sX", "v"));
        EXPECT_FALSE(IsDirectory(FocusPath("ServiceBay/LREP/App_33/57/") + mountPath));

        // The neighbouring section still reads and writes after each refused attempt, and its lock
        // stays a regular file with mode 0600.
        EXPECT_TRUE(other.WriteRegStr(nullptr, "sX", mountPath));
        std::string value;
        EXPECT_TRUE(other.GetRegStr(nullptr, "sX", value));
        EXPECT_EQ(value, mountPath);
        EXPECT_EQ(PathMode(otherFile + ".lock"), 0600);
    }
}

// An empty mount path counts as an incomplete identity: each call fails, leaves its output
// arguments untouched and creates nothing.
TEST_F(RegistryAccessTest, IncompleteIdentityTouchesNothing) {
    LREPUtils job = MakeJob(0, 33, 57, "");
    EXPECT_EQ(job.GetRegSection(nullptr), "");
    int value = 5;
    std::string text = "keep";
    EXPECT_FALSE(job.WriteRegStr(nullptr, "sX", "v"));
    EXPECT_FALSE(job.WriteRegInt(nullptr, "nX", 1));
    EXPECT_FALSE(job.GetRegInt(nullptr, "nX", &value));
    EXPECT_FALSE(job.GetRegStr(nullptr, "sX", text));
    EXPECT_EQ(value, 5);
    EXPECT_EQ(text, "keep");
    EXPECT_FALSE(PathExists(Root()));

    const std::string log = LogText();
    const std::string reason = "Source Volume mount path hasn't been set yet.";
    // Each method logs its own prefix, and the check at 182 requires the reason to follow it
    // immediately.
    for (const std::string line : {
             "lvl=-1 Input args seems not good: [",
             "lvl=-1 [LREPUtils::WriteRegStr] Args not looking good: [",
             "lvl=-1 [LREPUtils::WriteRegInt] Arguments not looking good :[",
             "lvl=2 [LREPUtils::GetRegInt] Arguments not looking good : [",
             "lvl=2 [LREPUtils::GetRegStr] Function arguments not looking good :[",
         }) {
        const size_t at = log.find(line);
        ASSERT_NE(at, std::string::npos) << line << "\n" << log;
        EXPECT_EQ(log.find(reason, at), at + line.size()) << line;
    }
    EXPECT_EQ(log.find("Got regsitry section"), std::string::npos);
}

// Later lookups neither truncate nor re-mode an existing section file, yet they still log each
// time, hence a count of 2.
TEST_F(RegistryAccessTest, ExistingSectionFileIsLeftAsItIs) {
    const std::string key = "~ServiceBay/LREP/App_33/57/datavol1";
    LREPUtils job = MakeJob(0, 33, 57, "datavol1");
    ASSERT_EQ(job.GetRegSection(nullptr), key);
    WriteFile(SectionFile(key), "# kept\nsX=1\n");
    chmod(SectionFile(key).c_str(), 0640);
    ClearLog();
    EXPECT_EQ(job.GetRegSection(nullptr), key);
    EXPECT_EQ(job.GetRegSection(nullptr), key);
    EXPECT_EQ(ReadFile(SectionFile(key)), "# kept\nsX=1\n");
    EXPECT_EQ(PathMode(SectionFile(key)), 0640);
    EXPECT_EQ(Count(LogText(), "Got regsitry section :[" + key + "]"), 2u);
}

// A regular file stands where the registry root's directory would go, so the section cannot be
// created.
TEST_F(RegistryAccessTest, UnusableRegistryRootIsLoggedAndTheKeyStillReturned) {
    WriteFile(Scratch() + "/reg", "not a directory");
    LREPUtils job = MakeJob(0, 33, 57, "datavol1");
    // The key is still returned; only the failure to open the section file is logged, and later
    // writes fail.
    EXPECT_EQ(job.GetRegSection(nullptr), "~ServiceBay/LREP/App_33/57/datavol1");
    const std::string expected = "lvl=-1 Unable to open file [" +
                                 SectionFile("~ServiceBay/LREP/App_33/57/datavol1") + "]. Error [";
    EXPECT_NE(LogText().find(expected), std::string::npos) << LogText();
    EXPECT_FALSE(job.WriteRegInt(nullptr, "nX", 1));
}

// Without a registry root nothing is made, least of all at the top of the file
// system; the registry refuses the calls that follow.
TEST_F(RegistryAccessTest, AnEmptyRegistryRootMakesNothing) {
    // The pid makes the focus name unique to this run, so a directory found at the file-system top
    // can only come from this test.
    const std::string focus = "lreptest-empty-root-" + std::to_string(getpid());
    HXPlatformSettings::setFocus(focus);
    HXPlatformSettings::setRegistryRoot("");
    LREPUtils job = MakeJob(0, 33, 57, "datavol1");
    EXPECT_EQ(job.GetRegSection(nullptr), "~ServiceBay/LREP/App_33/57/datavol1");
    EXPECT_FALSE(job.WriteRegInt(nullptr, "nX", 1));
    // Existence is recorded before cleanup, so the stray tree is removed even when the expectation
    // fails.
    const bool made = PathExists("/" + focus);
    RemoveTree("/" + focus);
    EXPECT_FALSE(made);
}

// Without a focus nothing is made in the root, where every focus keeps its own
// tree; the registry refuses the calls, and says why.
TEST_F(RegistryAccessTest, AnEmptyFocusMakesNothing) {
    // The root is made beforehand so that an empty listing proves nothing was written inside it,
    // rather than showing the root was missing.
    ASSERT_EQ(mkdir(Root().c_str(), 0755), 0);
    HXPlatformSettings::setFocus("");
    LREPUtils job = MakeJob(0, 33, 57, "datavol1");
    ClearLog();
    // With no focus, setting the force-full flag reports an error and reading it back fails.
    EXPECT_TRUE(job.SetForceFullSettingInReg(1).IsError());
    int value = 0;
    EXPECT_FALSE(job.GetRegInt(nullptr, "bFORCEFULL", &value));
    EXPECT_EQ(DirectoryEntries(Root()), std::vector<std::string>{});
    EXPECT_NE(LogText().find("lvl=-1 Unable to make section [~ServiceBay/LREP/App_33/57/datavol1]: "
                             "the registry root [" +
                             HXPlatformSettings::registryRoot() + "] or the focus [] is empty"),
              std::string::npos)
        << LogText();
}

// A thread keeps where its last section lies; a call under another focus, another
// root or for another key makes its section where that call's registry keeps it.
TEST_F(RegistryAccessTest, EachCallMakesItsSectionUnderItsOwnRootFocusAndKey) {
    LREPUtils job = MakeJob(0, 33, 57, "datavol1");
    LREPUtils other = MakeJob(0, 33, 57, "datavol2");
    const std::string section = "ServiceBay/LREP/App_33/57/datavol1.properties";
    // Paths are formed by plain concatenation with "focusB/", so roots here carry a trailing
    // separator.
    const std::string otherRoot = Scratch() + "/other/";
    struct Step {
        LREPUtils* job;
        const char* focus;
        std::string root;
        std::string file;
    };
    const std::vector<Step> steps = {
        {&job, "focusA", Root(), FocusPath(section)},
        {&job, "focusB", Root(), Root() + "focusB/" + section},
        {&job, "focusB", otherRoot, otherRoot + "focusB/" + section},
        {&other, "focusB", otherRoot,
         otherRoot + "focusB/ServiceBay/LREP/App_33/57/datavol2.properties"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.file);
        HXPlatformSettings::setFocus(step.focus);
        HXPlatformSettings::setRegistryRoot(step.root);
        int value = 0;
        // The read fails because nX is not stored yet, but it still creates the section file where
        // this step's root, focus and key place it.
        EXPECT_FALSE(step.job->GetRegInt(nullptr, "nX", &value));
        EXPECT_TRUE(PathExists(step.file));
        EXPECT_TRUE(step.job->WriteRegInt(nullptr, "nX", 5));
        EXPECT_EQ(ReadFile(step.file), "nX=5\n");
    }
}

// Each successful per-job call writes exactly one log line, its section lookup, so four calls give
// four lines.
TEST_F(RegistryAccessTest, SuccessfulPerJobCallsLogOnlyTheSectionLine) {
    LREPUtils job = MakeJob(0, 33, 57, "datavol1");
    ClearLog();
    int value = 0;
    std::string text;
    // A backslash and an "=" inside the value survive the round trip.
    EXPECT_TRUE(job.WriteRegStr(nullptr, "sX", "a\\b=c"));
    EXPECT_TRUE(job.WriteRegInt(nullptr, "nX", -7));
    EXPECT_TRUE(job.GetRegInt(nullptr, "nX", &value));
    EXPECT_TRUE(job.GetRegStr(nullptr, "sX", text));
    EXPECT_EQ(value, -7);
    EXPECT_EQ(text, "a\\b=c");
    const std::string log = LogText();
    EXPECT_EQ(Count(log, "\n"), 4u) << log;
    EXPECT_EQ(Count(log, "Got regsitry section :[~ServiceBay/LREP/App_33/57/datavol1]"), 4u);
}

TEST_F(RegistryAccessTest, FailedWritesAreLoggedWithASecondSectionLookup) {
    const std::string key = "~ServiceBay/LREP/App_33/57/datavol1";
    LREPUtils job = MakeJob(0, 33, 57, "datavol1");
    // The job id appears as a "job=12" prefix on that job's log lines.
    job.m_ullJobId = 12;
    ASSERT_EQ(job.GetRegSection(nullptr), key);
    BreakWritesTo(key);

    ClearLog();
    EXPECT_FALSE(job.WriteRegStr(nullptr, "sX", "value"));
    EXPECT_NE(LogText().find("job=12 lvl=-1 [LREPUtils::WriteRegStr] Writing [" + key +
                             "]/[sX]=[value] to registry"),
              std::string::npos)
        << LogText();
    // A failed write looks the section up twice, once to write and once to build the error line,
    // so the count is 2.
    EXPECT_EQ(Count(LogText(), "Got regsitry section"), 2u);

    ClearLog();
    EXPECT_FALSE(job.WriteRegInt(nullptr, "nX", -7));
    EXPECT_NE(LogText().find("job=12 lvl=-1 [LREPUtils::WriteRegInt] Writing [" + key +
                             "]/[nX]=[-7] to registry"),
              std::string::npos)
        << LogText();
    EXPECT_EQ(Count(LogText(), "Got regsitry section"), 2u);
    // Neither failed write left any content in the section file.
    EXPECT_EQ(ReadFile(SectionFile(key)), "");

    ClearLog();
    // A null value name is logged as [null].
    EXPECT_FALSE(job.WriteRegStr(nullptr, nullptr, "v"));
    EXPECT_NE(LogText().find("Writing [" + key + "]/[null]=[v] to registry"), std::string::npos)
        << LogText();
}

TEST_F(RegistryAccessTest, FailedPerJobReads) {
    const std::string key = "~ServiceBay/LREP/App_33/57/datavol1";
    LREPUtils job = MakeJob(0, 33, 57, "datavol1");
    // A string that is not a number is stored under an "n" name to test a failed integer parse.
    ASSERT_TRUE(job.WriteRegStr(nullptr, "nTEXT", "twelve"));
    int value = -5;
    ClearLog();
    EXPECT_FALSE(job.GetRegInt(nullptr, "nMISSING", &value));
    EXPECT_EQ(value, -5);
    EXPECT_NE(LogText().find("lvl=0 [LREPUtils::GetRegInt] Read registry:[" + key +
                             "],[nMISSING], output[-5]"),
              std::string::npos)
        << LogText();
    // An unparsable stored value fails like a missing one and leaves the output untouched.
    EXPECT_FALSE(job.GetRegInt(nullptr, "nTEXT", &value));
    EXPECT_EQ(value, -5);

    std::string text = "keep";
    ClearLog();
    EXPECT_FALSE(job.GetRegStr(nullptr, "sMISSING", text));
    EXPECT_EQ(text, "keep");
    // A missing string logs only the section lookup line.
    EXPECT_EQ(Count(LogText(), "\n"), 1u) << LogText();
}

// The static overloads take a key directly and need no job identity. A key with backslash
// separators finds values written under "/".
TEST_F(RegistryAccessTest, StaticReadsNeedNoIdentity) {
    HXPlatformInfo registry;
    ASSERT_TRUE(registry.setRegInt("~ServiceBay", "nPort", 10000));
    ASSERT_TRUE(registry.setRegString("~ServiceBay/LREP", "sUser", "ndmp"));
    ClearLog();

    int value = 3;
    EXPECT_TRUE(LREPUtils::GetRegInt("~ServiceBay", nullptr, "nPort", &value));
    EXPECT_EQ(value, 10000);
    EXPECT_FALSE(LREPUtils::GetRegInt("~ServiceBay", nullptr, "nMissing", &value));
    EXPECT_EQ(value, 10000);

    std::string text;
    EXPECT_TRUE(LREPUtils::GetRegStr("~ServiceBay\\LREP", nullptr, "sUser", text));
    EXPECT_EQ(text, "ndmp");
    text = "preset";
    EXPECT_FALSE(LREPUtils::GetRegStr("~ServiceBay/LREP", nullptr, "sMissing", text));
    // On a missing string the output is overwritten with a non-empty text rather than kept.
    EXPECT_NE(text, "preset");
    EXPECT_FALSE(text.empty());
    // The static reads log nothing, whether they succeed or fail.
    EXPECT_EQ(LogText(), "");
}

// Locking and unlocking succeed even when repeated or unbalanced, and they create nothing on disk.
TEST_F(RegistryAccessTest, LockHooksNeverBlockOrFail) {
    LREPUtils job = MakeJob(0, 33, 57, "datavol1");
    EXPECT_FALSE(job.LockRegistryKey().IsError());
    EXPECT_FALSE(job.LockRegistryKey().IsError());
    EXPECT_FALSE(job.UnLockRegistryKey().IsError());
    EXPECT_FALSE(job.UnLockRegistryKey().IsError());
    EXPECT_FALSE(PathExists(Root()));
}

}  // namespace
