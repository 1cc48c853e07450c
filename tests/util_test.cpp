/*
 * Unit tests for the library's error type, debug log and file helpers, mostly in fixtures derived
 * from RegistryTest, whose Scratch() and Root() give the directories and LogText() the log read
 * back. The CKoError tests check how an errno maps to Code and ErrNo, how pushed messages build up
 * and render, and that copies share nothing. The EvDebug tests check each line's stamp, ids, level
 * filter and printf formatting. The file-helper tests check directory creation and file opening,
 * then the rules kept below the registry root under both path-resolution modes.
 */
#include <fcntl.h>
#include <lreputils/CKoError.h>
#include <lreputils/CKoFile.h>
#include <lreputils/EvDebug.h>
#include <lreputils/HXPlatformSettings.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "FaultSystem.h"
#include "TestRegistry.h"

namespace {

// One location shared by the tests; the rendering test expects its component, line and function
// text inside AsString.
const FXCodeLocation kLoc("LREPUtils", "CKoError LREPUtils::CheckInputArgs()", 42);

TEST(CKoErrorTest, CodesAndErrNoTellErrnoValuesApart) {
    // Each case gives the errno passed in and the Code and ErrNo expected: a positive value comes
    // back negated in Code and unchanged in ErrNo. EPERM negates to -1, the same Code as a generic
    // failure, so only ErrNo tells them apart; -1 and 0 both give -1 for each.
    struct Case {
        int errnoValue;
        int code;
        int errNo;
    } cases[] = {
        {22, -22, 22}, {61, -61, 61}, {20, -20, 20}, {EPERM, -1, EPERM}, {EACCES, -EACCES, EACCES},
        {-1, -1, -1},  {0, -1, -1}};
    for (const Case& c : cases) {
        CKoError error = FXErrorUtil::ErrorErrNo(kLoc, c.errnoValue, "failed %d", c.errnoValue);
        EXPECT_TRUE(error.IsError()) << c.errnoValue;
        EXPECT_EQ(error.Code(), c.code) << c.errnoValue;
        EXPECT_EQ(error.ErrNo(), c.errNo) << c.errnoValue;
    }
    // A default-constructed error is a success with ErrNo 0, unlike a failure made with errno 0,
    // which reads -1.
    EXPECT_FALSE(CKoError::Success().IsError());
    EXPECT_EQ(CKoError().ErrNo(), 0);
}

TEST(CKoErrorTest, PushOntoSuccessMakesAFailureAndKeepsAnErrorsCode) {
    CKoError error;
    error.Push(kLoc, "Couldn't derive %s.", "checksum DB name");
    EXPECT_TRUE(error.IsError());
    EXPECT_EQ(error.Code(), -1);

    CKoError enodata = FXErrorUtil::ErrorErrNo(kLoc, 61, "first");
    enodata.Push(kLoc, "second");
    // PushErrNo with -1 adds its message but keeps the errno already held, so ErrNo stays 61.
    FXErrorUtil::PushErrNo(enodata, kLoc, -1, "%s", "third");
    EXPECT_EQ(enodata.ErrNo(), 61);
    EXPECT_EQ(enodata.Messages(), (std::vector<std::string>{"first", "second", "third"}));

    CKoError pushed;
    // On a success, PushErrNo with -1 makes a failure whose ErrNo is -1, as ErrorErrNo does for
    // -1.
    FXErrorUtil::PushErrNo(pushed, kLoc, -1, "%s", "filer01");
    EXPECT_TRUE(pushed.IsError());
    EXPECT_EQ(pushed.ErrNo(), -1);
    EXPECT_EQ(pushed.Messages(), std::vector<std::string>{"filer01"});

    CKoError eperm;
    FXErrorUtil::PushErrNo(eperm, kLoc, EPERM, "%s", "denied");
    EXPECT_EQ(eperm.Code(), -1);
    EXPECT_EQ(eperm.ErrNo(), EPERM);
    // A later plain Push keeps the EPERM that PushErrNo recorded.
    eperm.Push(kLoc, "context");
    EXPECT_EQ(eperm.ErrNo(), EPERM);
}

TEST(CKoErrorTest, AsStringRendersEveryMessageOldestFirstWithItsLocation) {
    CKoError error =
        FXErrorUtil::ErrorErrNo(kLoc, 22, "Source Volume mount path hasn't been set yet.");
    error.Push(FXCodeLocation("LREPUtils", "CKoError LREPUtils::SetupRegistryForReplication()", 7),
               "Unable to setup registry for replication");
    // Messages appear oldest first, joined by " | ", each followed by its location as
    // (component:line function).
    EXPECT_EQ(error.AsString(),
              "Source Volume mount path hasn't been set yet. (LREPUtils:42 CKoError "
              "LREPUtils::CheckInputArgs()) | Unable to setup registry for replication "
              "(LREPUtils:7 CKoError LREPUtils::SetupRegistryForReplication())");
    EXPECT_EQ(CKoError::Success().AsString(), "Success");
}

TEST(CKoErrorTest, CopiesStayIndependentWhicheverOnePushes) {
    const CKoError original = FXErrorUtil::ErrorErrNo(kLoc, 61, "first");
    CKoError copy = original;
    copy.Push(kLoc, "second");
    EXPECT_EQ(original.Messages(), std::vector<std::string>{"first"});
    EXPECT_EQ(copy.Messages(), (std::vector<std::string>{"first", "second"}));

    CKoError assigned;
    // Assignment copies too: after it, copy and assigned each push their own third message without
    // seeing the other's.
    assigned = copy;
    copy.Push(kLoc, "third");
    FXErrorUtil::PushErrNo(assigned, kLoc, -1, "%s", "other");
    EXPECT_EQ(copy.Messages(), (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_EQ(assigned.Messages(), (std::vector<std::string>{"first", "second", "other"}));
    EXPECT_EQ(original.Messages(), std::vector<std::string>{"first"});

    const CKoError success;
    // Copying a success and pushing onto the copy leaves the success untouched.
    CKoError failed = success;
    failed.Push(kLoc, "now failed");
    EXPECT_FALSE(success.IsError());
    EXPECT_EQ(success.AsString(), "Success");
}

class EvDebugTest : public RegistryTest {};

TEST_F(EvDebugTest, LineCarriesTimePidThreadJobLevelTagAndText) {
    EvDebug log;
    // debugLvl takes level, then job id, then format, and writes no tag.
    log.debugLvl(7, 4711, "Got Jobid :[%s] from Registry", "4711");
    // DebugLvl takes a tag, then level, then job id, then format; the tag is printed in brackets.
    log.DebugLvl("LREPUtils::WriteRegStr", -1, 12, "Writing [%s]", "x");
    log.setJobId(99);
    // The shorter form without a job id uses the one given to setJobId, here 99.
    log.DebugLvl("GetVolumeGUID", 3, "tagged %d", 5);
    // Debug writes at level 1.
    log.Debug("WriteIPAddressToHostNameMappingInReg", "Successfully wrote IP to hostname mapping");
    // A 3000-character message must still appear whole on its line.
    const std::string longer(3000, 'x');
    log.DebugLvl("LongLine", 1, 7, "[%s]", longer.c_str());
    // A message's line breaks: each further line marked, the long form's too.
    log.DebugLvl("Lines", 1, 8, "one\n%s\n", "two\n2026-01-01 00:00:00.000000 pid=1");
    log.DebugLvl("LongLines", 1, 8, "%s\n%s", longer.c_str(), longer.c_str());
    const std::string text = LogText();
    EXPECT_NE(text.find("job=7 lvl=1 [LongLine] [" + longer + "]\n"), std::string::npos);
    // For "one\ntwo\n2026-...pid=1\n", each further line gets the "  | " prefix, even one that
    // looks like a stamp, and the trailing newline yields an empty continuation line.
    EXPECT_NE(text.find("job=8 lvl=1 [Lines] one\n  | two\n  | 2026-01-01 00:00:00.000000 pid=1\n"
                        "  | \n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("[LongLines] " + longer + "\n  | " + longer + "\n"), std::string::npos);
    // Every line opens with local date and time to the microsecond, then the pid and tid, then job
    // and level.
    const std::string stamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6} pid=\d+ tid=\d+ )";
    EXPECT_TRUE(std::regex_search(
        text, std::regex(stamp + R"(job=4711 lvl=7 Got Jobid :\[4711\] from Registry\n)")));
    EXPECT_TRUE(std::regex_search(
        text, std::regex(stamp + R"(job=12 lvl=-1 \[LREPUtils::WriteRegStr\] Writing \[x\]\n)")));
    EXPECT_TRUE(std::regex_search(
        text, std::regex(stamp + R"(job=99 lvl=3 \[GetVolumeGUID\] tagged 5\n)")));
    EXPECT_NE(text.find("lvl=1 [WriteIPAddressToHostNameMappingInReg] Successfully wrote"),
              std::string::npos);
}

// A line's time is the time it was written, to the microsecond, in local time.
TEST_F(EvDebugTest, ALinesTimeIsWhenItWasWritten) {
    const auto microsecondsNow = [] {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        // Microseconds since the epoch, the same scale as the parsed stamp.
        return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
    };
    for (int line = 0; line < 50; ++line) {
        const long long before = microsecondsNow();
        EvDebug().debugLvl(1, 1, "line %d", line);
        const long long after = microsecondsNow();
        const std::string text = LogText();
        // Starting at size()-2 skips the final newline, so rfind finds the break before the last
        // line, the one just written.
        const size_t start = text.rfind('\n', text.size() - 2) + 1;
        struct tm local {};
        // Parsing stops after the dot, leaving rest at the six microsecond digits.
        const char* const rest = strptime(text.c_str() + start, "%Y-%m-%d %H:%M:%S.", &local);
        ASSERT_NE(rest, nullptr) << text.substr(start);
        // The stamp has no zone, so mktime is left to decide daylight saving itself.
        local.tm_isdst = -1;
        const long long written =
            static_cast<long long>(mktime(&local)) * 1000000 + std::stoll(std::string(rest, 6));
        EXPECT_LE(before, written) << text.substr(start);
        EXPECT_LE(written, after) << text.substr(start);
    }
}

// A message reads as printf writes it, whether its conversions are the plain ones
// put together by hand (%s, %d, %i, %u, with l or ll, and %%) or others that go to
// vsnprintf, mixed ones included: those start over from the first argument.
TEST_F(EvDebugTest, MessagesReadAsPrintfWritesThem) {
    EvDebug log;
    std::vector<std::string> expected;
    // logBoth records what snprintf makes of a format and its arguments, then logs the same call
    // at level 1 with job 0, so each expected text must follow " lvl=1 " on a line.
    auto logBoth = [&](const char* format, auto... args) {
        char text[256];
        snprintf(text, sizeof text, format, args...);
        expected.push_back(text);
        log.debugLvl(1, 0, format, args...);
    };
    logBoth("%s|%s|", "plain", "");
    logBoth("%d %i %u", INT_MIN, -7, UINT_MAX);
    logBoth("%ld %lu %lld %llu", LONG_MIN, ULONG_MAX, LLONG_MIN, ULLONG_MAX);
    logBoth("100%% [%s] %d", "x", 0);
    logBoth("%5d|%-4s|%x|%c|%.2f|%03u", 42, "ab", 255u, 'z', 1.5, 7u);
    // Plain %s and %d mixed with %x in one format still have to give the whole message.
    logBoth("%s %d then %x", "first", 1, 16u);
    const std::string text = LogText();
    for (const std::string& message : expected)
        EXPECT_NE(text.find(" lvl=1 " + message + "\n"), std::string::npos) << message;
}

// The log may carry what the registry holds: its file is owner-only whatever the
// umask.
TEST_F(EvDebugTest, ALogFileIsCreatedOwnerOnly) {
    const std::string path = Scratch() + "/new.log";
    // With the umask cleared, the umask cannot account for an owner-only mode; it is restored
    // before the assertions so that a failing one leaves it as it was.
    const mode_t previous = umask(0);
    const bool opened = HXPlatformSettings::setLogFile(path);
    umask(previous);
    ASSERT_TRUE(opened);
    EvDebug().debugLvl(-1, 0, "a line");
    EXPECT_EQ(PathMode(path), 0600);
}

// The pid and thread id a line carries, by the line's text.
std::string IdsOfLine(const std::string& log, const std::string& text) {
    // The line must carry job 0 and level 1; the captured "pid=N tid=M" is returned, and a missing
    // line gives a text that cannot match any ids.
    const std::regex line(R"((pid=\d+ tid=\d+) job=0 lvl=1 )" + text + "\n");
    std::smatch found;
    return std::regex_search(log, found, line) ? found[1].str() : "no line " + text;
}

std::string Ids(pid_t pid, pid_t tid) {
    return "pid=" + std::to_string(pid) + " tid=" + std::to_string(tid);
}

pid_t ThreadId() {
    // The kernel thread id, which the test expects each line to print as tid.
    return static_cast<pid_t>(syscall(SYS_gettid));
}

// Each line carries the ids of the process and thread that wrote it, although
// the log asks for them once: a child after fork(), whose only thread is new too,
// and every thread of a process.
TEST_F(EvDebugTest, EveryProcessAndThreadLogsItsOwnIds) {
    EvDebug log;
    log.debugLvl(1, 0, "from the parent");
    const pid_t child = fork();
    if (child == 0) {
        // The child leaves through _exit so that it skips the exit handlers and test teardown it
        // inherited from the parent.
        EvDebug().debugLvl(1, 0, "from the child");
        _exit(0);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    // Waiting makes sure the child's line is in the log before the log is read.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    pid_t threadId = 0;
    // Joining before the parent logs again means the thread's line comes first and threadId is set
    // when it is compared.
    std::thread([&] {
        threadId = ThreadId();
        EvDebug().debugLvl(1, 0, "from a thread");
    }).join();
    log.debugLvl(1, 0, "from the parent again");

    const std::string text = LogText();
    EXPECT_EQ(IdsOfLine(text, "from the parent"), Ids(getpid(), ThreadId()));
    // A forked child's only thread has a tid equal to its pid, so both must read as the child's
    // pid.
    EXPECT_EQ(IdsOfLine(text, "from the child"), Ids(child, child));
    EXPECT_EQ(IdsOfLine(text, "from a thread"), Ids(getpid(), threadId));
    EXPECT_EQ(IdsOfLine(text, "from the parent again"), Ids(getpid(), ThreadId()));
}

TEST_F(EvDebugTest, LinesAboveTheMaximumAreNeitherFormattedNorWritten) {
    // With the maximum at 1, lines at levels 7 and 2 are dropped and those at 1 and -1 are
    // written.
    HXPlatformSettings::setLogLevel(1);
    EvDebug log;
    // Formatting this line would dereference a wild pointer.
    log.debugLvl(7, 0, "%s", reinterpret_cast<const char*>(1));
    log.debugLvl(2, 0, "level two");
    log.debugLvl(1, 0, "level one");
    log.debugLvl(-1, 0, "level minus one");
    // With the maximum at -5, level -1 is above it yet is still written: lines at -1 pass whatever
    // the maximum.
    HXPlatformSettings::setLogLevel(-5);
    log.debugLvl(-1, 0, "failures always pass");
    const std::string text = LogText();
    EXPECT_EQ(text.find("level two"), std::string::npos);
    EXPECT_NE(text.find("level one"), std::string::npos);
    EXPECT_NE(text.find("level minus one"), std::string::npos);
    EXPECT_NE(text.find("failures always pass"), std::string::npos);
}

TEST(CKoPathTest, AppendPutsOneSlashBetweenParts) {
    struct Case {
        const char* first;
        const char* second;
        const char* joined;
    } cases[] = {{"/jobres", "lrep/59_A_m", "/jobres/lrep/59_A_m"},
                 {"/jobres/", "lrep", "/jobres/lrep"},
                 {"/jobres//", "//lrep", "/jobres/lrep"},
                 {"/", "lrep", "/lrep"},
                 {"", "lrep", "lrep"},
                 {"/jobres", "", "/jobres"},
                 {nullptr, nullptr, ""}};
    for (const Case& c : cases)
        EXPECT_STREQ(CKoPath::Append(c.first, c.second).c_str(), c.joined)
            << (c.first ? c.first : "null") << " + " << (c.second ? c.second : "null");
}

class FileHelpersTest : public RegistryTest {};

TEST_F(FileHelpersTest, DirectoryCreateMakesParentsAndReportsWhatStopsIt) {
    // The doubled slash inside the path must be accepted.
    const std::string deep = Scratch() + "/a/b//c/d";
    EXPECT_FALSE(CKoDirectory::Create(deep.c_str(), true).IsError());
    EXPECT_EQ(PathMode(deep), 0755);
    EXPECT_FALSE(CKoDirectory::Create(deep.c_str(), true).IsError()) << "existing is success";

    // Without making parents, a missing parent gives ENOENT.
    EXPECT_EQ(CKoDirectory::Create((Scratch() + "/x/y").c_str(), false).ErrNo(), ENOENT);
    WriteFile(Scratch() + "/file", "");
    // A file on the way gives ENOTDIR; a file at the path itself gives EEXIST, unlike an existing
    // directory, which counts as success.
    EXPECT_EQ(CKoDirectory::Create((Scratch() + "/file/sub").c_str(), true).ErrNo(), ENOTDIR);
    EXPECT_EQ(CKoDirectory::Create((Scratch() + "/file").c_str(), true).ErrNo(), EEXIST);
}

TEST_F(FileHelpersTest, FileOpenCreatesAndCloseReportsMisuse) {
    const std::string path = Scratch() + "/s.properties";
    CKoFile file;
    EXPECT_FALSE(file.Open(path.c_str(), O_CREAT | O_RDONLY, 0600).IsError());
    EXPECT_TRUE(file.IsOpen());
    EXPECT_FALSE(file.Close().IsError());
    // A second close reports EBADF.
    EXPECT_EQ(file.Close().ErrNo(), EBADF);
    EXPECT_EQ(PathMode(path), 0600);
    EXPECT_TRUE(CKoPath::Exists(path.c_str()));

    CKoError missing = file.Open((Scratch() + "/none/f").c_str(), O_RDONLY, 0);
    EXPECT_EQ(missing.ErrNo(), ENOENT);
    // The error's text names the path that could not be opened.
    EXPECT_NE(missing.AsString().find("/none/f"), std::string::npos);
}

class ConfinedFileHelpersTest : public RegistryTest, public testing::WithParamInterface<bool> {};

// Below the registry root the helpers keep the registry's rules, with openat2 and
// with the walk that replaces it on kernels without one; elsewhere they follow
// links as the plain calls do.
TEST_P(ConfinedFileHelpersTest, BelowTheRegistryRootNoLinkIsFollowedAndOnlyOwnFilesAreUsed) {
    const std::string outside = Scratch() + "/outside";
    ASSERT_EQ(mkdir(outside.c_str(), 0777), 0);
    ASSERT_EQ(mkdir(Root().c_str(), 0755), 0);
    std::optional<OldKernel> oldKernel;
    // A false parameter runs the checks with an OldKernel on Root() alive, the case of a kernel
    // without openat2.
    if (!GetParam()) oldKernel.emplace(Root());
    const std::string link = Root() + "/linked";
    ASSERT_EQ(symlink(outside.c_str(), link.c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), (Scratch() + "/elsewhere").c_str()), 0);
    ASSERT_EQ(mkfifo((Root() + "/fifo").c_str(), 0600), 0);
    WriteFile(outside + "/file", "");
    // A hard link from inside the root to a file outside gives that file a link count of two.
    ASSERT_EQ(::link((outside + "/file").c_str(), (Root() + "/hard").c_str()), 0);

    // The test only tells whether to make the path: a linked directory on the way
    // is looked through, and what is then made or opened there is refused.
    EXPECT_FALSE(CKoPath::Exists(link.c_str()));
    EXPECT_TRUE(CKoPath::Exists((link + "/file").c_str()));
    // Below the root ".." is refused even where it reaches an existing file, while outside it both
    // the linked directory and ".." resolve as plain calls do.
    EXPECT_FALSE(CKoPath::Exists((Root() + "/../outside/file").c_str()));
    EXPECT_TRUE(CKoPath::Exists((Scratch() + "/elsewhere/file").c_str()));
    EXPECT_TRUE(CKoPath::Exists((Scratch() + "/elsewhere/../outside/file").c_str()));
    // Creating through the linked directory fails with ELOOP whether parents are made or not, and
    // nothing appears outside.
    EXPECT_EQ(CKoDirectory::Create((link + "/made").c_str(), true).ErrNo(), ELOOP);
    EXPECT_EQ(CKoDirectory::Create((link + "/made").c_str(), false).ErrNo(), ELOOP);
    EXPECT_FALSE(PathExists(outside + "/made"));

    struct Refusal {
        std::string path;
        int errnoValue;
        // By default an entry asks to create the file if missing and to open it read-only.
        int flags = O_CREAT | O_RDONLY;
    };
    // A file with a second hard link is not opened for writing, which would reach
    // the other name too.
    const Refusal refusals[] = {
        {link + "/new.properties", ELOOP},
        {Root() + "/fifo", EINVAL, O_RDWR},
        {Root() + "/hard", EMLINK, O_RDWR},
        {Root() + "/hard", EMLINK, O_WRONLY},
        {Root() + "/a/../b.properties", EINVAL},
        {Root() + "/m.properties/x.properties", EINVAL},
        {Root() + "/m.properties.properties", EINVAL},
    };
    for (const Refusal& refusal : refusals) {
        CKoFile file;
        EXPECT_EQ(file.Open(refusal.path.c_str(), refusal.flags, 0777).ErrNo(), refusal.errnoValue)
            << refusal.path;
        // A refused open leaves the CKoFile closed.
        EXPECT_FALSE(file.IsOpen());
    }
    // Only to be read, a FIFO is opened without waiting and left as it is (the
    // registry's read refuses it), and a linked file is opened: nothing reaches the
    // other name through it.
    for (const char* name : {"/fifo", "/hard"}) {
        CKoFile file;
        EXPECT_FALSE(file.Open((Root() + name).c_str(), O_CREAT | O_RDONLY, 0777).IsError());
    }
    struct stat st;
    ASSERT_EQ(lstat((Root() + "/fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_FALSE(PathExists(outside + "/new.properties"));
    // The refused nested path made no m.properties directory on the way.
    EXPECT_FALSE(PathExists(Root() + "/m.properties"));

    // A file created below the root is owner-only, whatever mode is asked for.
    CKoFile made;
    EXPECT_FALSE(made.Open((Root() + "/s.properties").c_str(), O_CREAT | O_RDONLY, 0777).IsError());
    EXPECT_EQ(PathMode(Root() + "/s.properties"), 0600);
}

// testing::Bool() runs the suite twice, true with openat2 and false with the walk that replaces
// it; ResolutionName gives each run its name.
INSTANTIATE_TEST_SUITE_P(Resolution, ConfinedFileHelpersTest, testing::Bool(), ResolutionName);

}  // namespace
