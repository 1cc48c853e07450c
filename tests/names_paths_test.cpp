/*
 * Tests how LREPUtils turns a job's identity (client and its kind, copy, application type,
 * application, mount path, GUID and name suffix) into a data-set member name, a checksum-database
 * directory name and a full database path under the client's job-results directory. Each test
 * plants the registry values it needs, builds an LREPUtils, and checks the returned strings, error
 * numbers, messages and log lines, and what was or was not created on disk. NamesPathsTest plants
 * the job-results directory. ExpectNoJobResultsDirectory holds the checks shared by every missing
 * or refused directory. WorkingDirectory moves the process so that relative paths would land where
 * a test can look.
 */
#include <lreputils/HXPlatformInfo.h>
#include <lreputils/LREPUtils.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "TestRegistry.h"

namespace {

class NamesPathsTest : public RegistryTest {
  protected:
    // The focus client's job-results directory, planted where the platform looks.
    std::string SetJobResultsDir() const {
        // Only the path is stored and nothing is created, so a later test can tell from whether
        // jobres exists that GenerateLREPDBFilePath made a directory or refused to.
        const std::string dir = Scratch() + "/jobres";
        // Keyed by clientA, the client name the jobs below report in m_sClientName, so this is the
        // value their path lookup reads.
        HXPlatformInfo().setRegString("~JobResults/clientA", "sJobResultsDir", dir.c_str());
        return dir;
    }
};

// The member is App, then the client id (only for a virtual client with a nonzero id), an
// underscore and the copy, then type/application/mount path with its slashes dropped. Client 12
// marked virtual with copy 5 gives App12_5/59/1234/mntdata, and the same client marked non-virtual
// with copy 0 gives App_0/... . Client 0 gives App_7 even when marked virtual, and a mount path of
// only a slash is written 2f.
TEST_F(NamesPathsTest, DataSetMemberByClientKind) {
    struct Case {
        unsigned long clientId;
        bool isVirtual;
        unsigned long copyId, typeId, appId;
        const char* mountPath;
        const char* member;
    };
    const Case cases[] = {
        {12, true, 5, 59, 1234, "/mnt/data", "App12_5/59/1234/mntdata"},
        {12, false, 0, 59, 1234, "/mnt/data", "App_0/59/1234/mntdata"},
        {0, true, 7, 3, 42, "data1", "App_7/3/42/data1"},
        {13, true, 0, 3, 0, "/", "App13_0/3/0/2f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.member);
        // Set again for each case, since client 12 is virtual in one case and not in the next.
        SetClientKind(c.clientId, c.isVirtual);
        LREPUtils job(c.copyId, c.typeId, c.appId, c.mountPath, "", 1, c.clientId, "guid");
        // Seeded with text so the check shows that the result replaces it rather than being
        // appended to it.
        std::string member = "old";
        EXPECT_FALSE(job.GenerateDataSetMember(member).IsError());
        EXPECT_EQ(member, c.member);
    }
}

// An empty mount path gives errno 22 and one message, empties the output, and writes a level -1
// log line that embeds the error's own AsString text.
TEST_F(NamesPathsTest, DataSetMemberOfIncompleteIdentityIsTheChecksError) {
    LREPUtils job(5, 59, 1234, "", "", 1, 0, "guid");
    ClearLog();
    std::string member = "old";
    const CKoError result = job.GenerateDataSetMember(member);
    EXPECT_EQ(result.ErrNo(), 22);
    EXPECT_EQ(result.Messages(),
              std::vector<std::string>{"Source Volume mount path hasn't been set yet."});
    EXPECT_EQ(member, "");
    EXPECT_NE(LogText().find("lvl=-1 [GenerateDataSetMember] Unable to Generate dataset member , "
                             "arguments do not look good:[" +
                             result.AsString() + "]"),
              std::string::npos)
        << LogText();
}

// Backslashes become slashes and one final separator is removed, so dir// keeps one slash and a
// lone slash or backslash becomes empty. With strip, everything up to and including the first
// colon goes, so C:\data\vol1 gives /data/vol1 and a:b:c gives b:c. Doubled inner separators and
// letter case are kept.
TEST_F(NamesPathsTest, NormalizeDataSetMember) {
    struct Case {
        const char* input;
        bool strip;
        const char* output;
    };
    const Case cases[] = {
        {"srv\\share\\dir\\", false, "srv/share/dir"},
        {"C:\\data\\vol1", true, "/data/vol1"},
        {"C:\\data\\vol1", false, "C:/data/vol1"},
        {"a:b:c", true, "b:c"},
        {"abc", true, "abc"},
        {"dir//", false, "dir/"},
        {"Mixed\\Case/x\\\\y", false, "Mixed/Case/x//y"},
        {"", true, ""},
        {"", false, ""},
        {"/", false, ""},
        {"\\", false, ""},
        {"x:\\", true, ""},
    };
    LREPUtils job(0, 1, 1, "/m", "", 1, 0, "");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input) + (c.strip ? " strip" : ""));
        const std::string input = c.input;
        EXPECT_EQ(job.NormalizeDataSetMember(input, c.strip), c.output);
        EXPECT_EQ(input, c.input);
    }
}

// Each colon is replaced on its own, so :: gives two underscores, while slashes, backslashes and
// spaces pass through.
TEST_F(NamesPathsTest, ReplaceSpecialCharOnlyReplacesColons) {
    EXPECT_EQ(ReplaceSpecialCharInString("a:b::c"), "a_b__c");
    EXPECT_EQ(ReplaceSpecialCharInString("a/b\\c d"), "a/b\\c d");
    EXPECT_EQ(ReplaceSpecialCharInString(""), "");
}

// Mount path /mnt/data (held as mntdata), application type 59, application 1234,
// application GUID text A1B2C3.
TEST_F(NamesPathsTest, DatabaseDirectoryAndFileByClientKind) {
    struct Case {
        unsigned long copyId;
        bool isVirtual;
        const char* suffix;
        const char* dir;
        const char* file;
    };
    // The directory is lrep/, then the copy and _ for a nonzero copy, then the type, then the GUID
    // for copy 0 of a non-virtual client or the application id otherwise, then _ and the mount
    // path as a member (mntdata). The file is vol plus the same name and, for a non-virtual client
    // only, _ and the suffix with ':' as '_'. An empty suffix therefore still leaves a trailing _,
    // and a virtual client's suffix is dropped.
    const Case cases[] = {
        {0, false, "host1:vol0", "lrep/59_A1B2C3_mntdata", "vol59_A1B2C3_mntdata_host1_vol0.db"},
        {0, false, "", "lrep/59_A1B2C3_mntdata", "vol59_A1B2C3_mntdata_.db"},
        {0, true, "host1:vol0", "lrep/59_1234_mntdata", "vol59_1234_mntdata.db"},
        {7, false, "s", "lrep/7_59_1234_mntdata", "vol7_59_1234_mntdata_s.db"},
        {7, true, "s", "lrep/7_59_1234_mntdata", "vol7_59_1234_mntdata.db"},
    };
    const std::string jobResults = SetJobResultsDir();
    SetClientKind(12, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.dir) + "/" + c.file);
        // Client 12 is the one marked virtual; the non-virtual cases pass client 0.
        LREPUtils job(c.copyId, 59, 1234, "/mnt/data", "", 1, c.isVirtual ? 12 : 0, "A1B2C3");
        job.m_sNameSuffix = c.suffix;
        std::string dir = "old";
        EXPECT_FALSE(job.GetLREPDBDir(dir).IsError());
        EXPECT_EQ(dir, c.dir);

        ClearLog();
        std::string path;
        // Joins the job-results directory, the directory name and the file name, creates the
        // directory, fills m_sClientName, and logs the file name, the directory and the full path
        // at levels 0, 1 and 3.
        ASSERT_FALSE(job.GenerateLREPDBFilePath(path).IsError());
        const std::string directory = jobResults + "/" + c.dir;
        EXPECT_EQ(path, directory + "/" + c.file);
        EXPECT_TRUE(PathExists(directory));
        // Only the directory is made; the database file itself is not created.
        EXPECT_FALSE(PathExists(path));
        EXPECT_EQ(job.m_sClientName, "clientA");
        const std::string log = LogText();
        const std::string tag = "[LREPUtils::GenerateLREPDBFilePath] ";
        // The level 0 line has two spaces after the tag, unlike the other two, and the match is
        // exact.
        EXPECT_NE(log.find("lvl=0 " + tag + " Generated Checksum DB name: " + c.file + "\n"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("lvl=1 " + tag + "Checksum DB directory: " + directory + "\n"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("lvl=3 " + tag + "Generated sDB_PATH :[\"" + path +
                           "\"] for checksum db file.\n"),
                  std::string::npos)
            << log;
    }
}

// GetLREPDBDir uses m_sSrcVolMountPath as the field holds it. The constructor's /mnt/data reads as
// mntdata, but an empty value leaves a trailing _, and a value set afterwards keeps its slashes.
TEST_F(NamesPathsTest, DatabaseDirectoryKeepsAnEmptyOrSlashedMountPath) {
    LREPUtils job(0, 59, 1234, "/mnt/data", "", 1, 0, "A1B2C3");
    std::string dir;
    job.m_sSrcVolMountPath = "";
    EXPECT_FALSE(job.GetLREPDBDir(dir).IsError());
    EXPECT_EQ(dir, "lrep/59_A1B2C3_");
    job.m_sSrcVolMountPath = "/mnt/data";
    EXPECT_FALSE(job.GetLREPDBDir(dir).IsError());
    EXPECT_EQ(dir, "lrep/59_A1B2C3_/mnt/data");
}

// An existing directory is no failure and yields the same path. The file written between the calls
// is left as it was, so a second call does not truncate an existing database.
TEST_F(NamesPathsTest, SecondCallReusesTheDirectory) {
    const std::string jobResults = SetJobResultsDir();
    LREPUtils job(0, 59, 1234, "/mnt/data", "", 1, 0, "A1B2C3");
    std::string first;
    ASSERT_FALSE(job.GenerateLREPDBFilePath(first).IsError());
    WriteFile(first, "checksums");
    std::string second;
    ASSERT_FALSE(job.GenerateLREPDBFilePath(second).IsError());
    EXPECT_EQ(first, second);
    EXPECT_EQ(ReadFile(second), "checksums");
}

// A checksum-database path asked for where no usable job-results directory is
// known: the errno-20 failure, and the path argument left as it was.
CKoError ExpectNoJobResultsDirectory(LREPUtils& job) {
    // Seeded so the check shows that a failure leaves the caller's string untouched.
    std::string path = "keep";
    const CKoError result = job.GenerateLREPDBFilePath(path);
    // Callers know this failure by errno 20 and this first message, whatever follows it.
    EXPECT_EQ(result.ErrNo(), 20);
    EXPECT_EQ(result.Messages().at(0),
              "Can't retrieve job results directory for VM clientA from registry");
    EXPECT_EQ(path, "keep");
    return result;
}

// With nothing planted for clientA there is a single message and an AsString naming the function,
// and the client name is still filled in although the lookup failed.
TEST_F(NamesPathsTest, NoJobResultsDirectoryIsErrno20) {
    LREPUtils job(0, 59, 1234, "/mnt/data", "", 1, 0, "A1B2C3");
    const CKoError result = ExpectNoJobResultsDirectory(job);
    EXPECT_EQ(result.Messages().size(), 1u);
    EXPECT_NE(result.AsString().find("CKoError LREPUtils::GenerateLREPDBFilePath(std::string&)"),
              std::string::npos);
    EXPECT_EQ(job.m_sClientName, "clientA");
}

// Runs the test from another working directory, where a relative job-results
// directory would be created.
class WorkingDirectory {
  public:
    // getcwd with a null buffer returns a heap copy that the destructor frees; mkdir must succeed,
    // so the directory must not exist yet.
    explicit WorkingDirectory(const std::string& directory) : m_previous(getcwd(nullptr, 0)) {
        EXPECT_EQ(mkdir(directory.c_str(), 0755), 0);
        EXPECT_EQ(chdir(directory.c_str()), 0);
    }
    ~WorkingDirectory() {
        // Changes back only where the previous directory was known; free of a null pointer does
        // nothing.
        if (m_previous != nullptr) {
            EXPECT_EQ(chdir(m_previous), 0);
        }
        free(m_previous);
    }
    // A copy would free the same buffer twice and change directory back twice.
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

  private:
    // Heap buffer from getcwd, owned by this object, or null.
    char* m_previous;
};

// A relative directory (including the ./ and ../ forms) and an absolute one with a . or ..
// component are both refused, with a second message giving the reason, and nothing is created in
// the working directory or the scratch tree.
TEST_F(NamesPathsTest, RelativeOrDottedJobResultsDirectoryIsRefusedAndCreatesNothing) {
    const char* const kRelative = "it is not an absolute path";
    const char* const kDotted = "it has a \".\" or \"..\" component";
    struct Case {
        std::string directory;
        const char* reason;
    };
    const Case cases[] = {
        {"jobres", kRelative},
        {"./jobres", kRelative},
        {"../jobres", kRelative},
        {Scratch() + "/jobres/../escaped", kDotted},
        {Scratch() + "/./jobres", kDotted},
        {Scratch() + "/jobres/..", kDotted},
    };
    const std::string cwd = Scratch() + "/cwd";
    // Inside cwd, so a relative directory that slipped through would be created there, where the
    // empty listing below would catch it.
    const WorkingDirectory inCwd(cwd);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.directory);
        HXPlatformInfo().setRegString("~JobResults/clientA", "sJobResultsDir", c.directory.c_str());
        ClearLog();
        LREPUtils job(0, 59, 1234, "/mnt/data", "", 1, 0, "A1B2C3");
        // Retrieved and refused: the failure says so after the message that callers
        // know it by.
        const CKoError result = ExpectNoJobResultsDirectory(job);
        EXPECT_EQ(result.Messages(),
                  (std::vector<std::string>{
                      "Can't retrieve job results directory for VM clientA from registry",
                      "Job results directory [" + c.directory + "] refused: " + c.reason +
                          " (it must be an absolute path without \".\" or \"..\" components)"}));
        EXPECT_NE(LogText().find("lvl=-1 [LREPUtils::GenerateLREPDBFilePath] Job results "
                                 "directory [" +
                                 c.directory + "] refused: " + c.reason + "\n"),
                  std::string::npos)
            << LogText();
        EXPECT_EQ(DirectoryEntries(cwd), std::vector<std::string>{});
        EXPECT_FALSE(PathExists(Scratch() + "/jobres"));
        // escaped is where jobres/../escaped would resolve.
        EXPECT_FALSE(PathExists(Scratch() + "/escaped"));
    }

    // Names that merely begin with dots, empty components and a final "/" are kept.
    const std::string dotted = Scratch() + "/.jobres//..x/";
    HXPlatformInfo().setRegString("~JobResults/clientA", "sJobResultsDir", dotted.c_str());
    LREPUtils job(0, 59, 1234, "/mnt/data", "", 1, 0, "A1B2C3");
    std::string path;
    // The returned path keeps the text as stored, double slash and final slash included, while the
    // directory is created where that text resolves.
    EXPECT_FALSE(job.GenerateLREPDBFilePath(path).IsError());
    EXPECT_EQ(path, Scratch() + "/.jobres//..x/lrep/59_A1B2C3_mntdata/vol59_A1B2C3_mntdata_.db");
    EXPECT_TRUE(PathExists(Scratch() + "/.jobres/..x/lrep/59_A1B2C3_mntdata"));
}

TEST_F(NamesPathsTest, DirectoryNameAtMostFitsTheBuffer) {
    // "lrep/59_A1B2C3_" is 15 characters.
    LREPUtils job(0, 59, 1234, "/mnt/data", "", 1, 0, "A1B2C3");
    std::string dir;
    // 1008 m's bring the name to 1023 characters, the longest accepted; 1009 make 1024, which
    // fails and empties dir.
    job.m_sSrcVolMountPath = std::string(1023 - 15, 'm');
    EXPECT_FALSE(job.GetLREPDBDir(dir).IsError());
    EXPECT_EQ(dir.size(), 1023u);
    job.m_sSrcVolMountPath = std::string(1024 - 15, 'm');
    dir = "old";
    EXPECT_TRUE(job.GetLREPDBDir(dir).IsError());
    EXPECT_EQ(dir, "");
}

// Mount-path faults fail while deriving the directory (errno 20) and suffix faults while deriving
// the file name (errno -1). Either way there is one message, the caller's path is kept, and the
// job-results directory is not even created, so these checks run before anything touches the disk.
TEST_F(NamesPathsTest, UnsafeOrOverlongNamesAreRefusedAndCreateNothing) {
    const char* const kBadDir = "could not get db dir ";
    const char* const kBadFile = "Couldn't derive checksum DB name.";
    struct Case {
        const char* name;
        std::string request;  // a backup request
        std::string suffix;
        const char* message;  // start of the one message
        int errnoValue;
    };
    const Case cases[] = {
        {"mount path with ..", "App_0/59/A1B2C3/../../x", "", kBadDir, 20},
        {"mount path with .", "App_0/59/A1B2C3/a/./b", "", kBadDir, 20},
        {"suffix with ..", "App_0/59/A1B2C3/mntdata", "../x", kBadFile, -1},
        {"suffix of ..", "App_0/59/A1B2C3/mntdata", "..", kBadFile, -1},
        {"over-long mount path", "App_0/59/A1B2C3/" + std::string(1100, 'm'), "", kBadDir, 20},
        {"over-long suffix", "App_0/59/A1B2C3/mntdata", std::string(1100, 's'), kBadFile, -1},
    };
    const std::string jobResults = SetJobResultsDir();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built from the backup request string, whose last component serves as the mount path in
        // these cases.
        LREPUtils job(c.request.c_str());
        job.m_sNameSuffix = c.suffix;
        std::string path = "keep";
        const CKoError result = job.GenerateLREPDBFilePath(path);
        EXPECT_TRUE(result.IsError());
        EXPECT_EQ(result.ErrNo(), c.errnoValue);
        ASSERT_EQ(result.Messages().size(), 1u);
        // rfind at position 0 matches only a prefix, so the message must start with the expected
        // text.
        EXPECT_EQ(result.Messages()[0].rfind(c.message, 0), 0u) << result.Messages()[0];
        EXPECT_EQ(path, "keep");
        EXPECT_FALSE(PathExists(jobResults));
    }
}

}  // namespace
