// Looking changes nothing, and answers only from a registry that is there: the
// looking commands against trees that a live host may hold, snapshot before and
// after, and against registries that are missing or cannot be read.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ReadOnlySystem.h"
#include "ToolTest.h"

namespace {

using nlohmann::json;

// Jobs whose state lies in each shape a host may hold.
const std::vector<std::string> kHealthy = {"--request", "App_0/33/57/datavol1"};
const std::vector<std::string> kNoDirectory = {"--request", "App_0/33/57/restored"};
const std::vector<std::string> kByHand = {"--request", "App_0/44/57/byhand"};
const std::vector<std::string> kFifo = {"--request", "App_0/33/57/fifo"};
const std::vector<std::string> kMissing = {"--request", "App_0/33/57/missing"};
constexpr uid_t kNobody = 65534;

class LreputilLooking : public ToolTest {
  protected:
    void SetUp() override {
        ToolTest::SetUp();
        SetString("~JobResults/clientA", "sJobResultsDir", Scratch() + "/jobres");
        SetString("~ServiceBay/LREP", "sPassword", "secret");
        SetInt("~ServiceBay/LREP/App_33", "nLREPBlockSize", 8192);
        for (const char* request : {"App_0/33/57/datavol1", "App_0/33/57/restored"})
            ASSERT_EQ(Tool({"job", "setup", "--snap", "/dev/s", "--request", request}).status, 0);
        // A restore that drops empty directories: the section file without its own.
        std::filesystem::remove(FocusPath("ServiceBay/LREP/App_33/57/restored"));
        // A section written by hand: no directory beside it, no lock file.
        std::filesystem::create_directories(FocusPath("ServiceBay/LREP/App_44/57"));
        WriteFile(FocusPath("ServiceBay/LREP/App_44/57/byhand.properties"), "sSNAP_PATH=/dev/h\n");
        chmod(FocusPath("ServiceBay/LREP/App_44/57/byhand.properties").c_str(), 0600);
        mkfifo(FocusPath("ServiceBay/LREP/App_33/57/fifo.properties").c_str(), 0600);
    }

    // Every looking command, for each job shape.
    static std::vector<std::vector<std::string>> LookingCommands() {
        std::vector<std::vector<std::string>> commands = {
            {"job", "list"},
            {"host", "ndmp", "--host", "filer1"},
            {"host", "map", "192.0.2.1"},
            {"reg", "get", "~ServiceBay/LREP", "sPassword"},
            {"reg", "list", "~ServiceBay/LREP/App_33/57/missing"},
            {"reg", "path", "~A/B"},
            {"reg", "check"},
            {"reg", "check", "~ServiceBay/LREP/App_33/57/restored"},
        };
        for (const auto& job : {kHealthy, kNoDirectory, kByHand, kFifo, kMissing})
            for (std::vector<std::string> args :
                 std::vector<std::vector<std::string>>{{"job", "show", "--show-origin"},
                                                       {"job", "get", "snap-path"},
                                                       {"job", "block-size"},
                                                       {"job", "member"},
                                                       {"job", "db-path"}}) {
                args.insert(args.end(), job.begin(), job.end());
                commands.push_back(args);
            }
        return commands;
    }
};

// Nothing under the registry root changes: no file or directory made, changed or
// removed, lock files included, whatever the tree holds; a read-only tree reads as
// well as a writable one.
TEST_F(LreputilLooking, EveryLookingCommandLeavesEveryTreeAsItWas) {
    for (bool readOnly : {false, true}) {
        SCOPED_TRACE(readOnly ? "read-only tree" : "writable tree");
        if (readOnly)
            for (const auto& entry : std::filesystem::recursive_directory_iterator(Root()))
                if (!entry.is_symlink())
                    chmod(entry.path().c_str(), entry.is_directory() ? 0555 : 0444);
        const std::string before = TreeSnapshot(Root()) + TreeSnapshot(Scratch() + "/jobres");
        for (const std::vector<std::string>& args : LookingCommands()) {
            SCOPED_TRACE(Joined(args));
            const ToolRun run = Tool(args);
            EXPECT_NE(run.status, 2) << run.err;
            EXPECT_EQ(TreeSnapshot(Root()) + TreeSnapshot(Scratch() + "/jobres"), before);
        }
        // The job that is there is read whole, whatever the tree's modes.
        const json shown = ToolJson({"job", "show", "--request", "App_0/33/57/datavol1"});
        EXPECT_EQ(shown["settings"]["snap_path"], "/dev/s");
        EXPECT_EQ(shown["block_size"]["size"], 8192);
    }
}

// Each shape is answered for what it is: state where a section file is, "no state
// stored" where none is, the registry's refusal for a FIFO.
TEST_F(LreputilLooking, EachShapeIsAnsweredForWhatItIs) {
    struct Case {
        std::vector<std::string> job;
        int status;
        const char* answer;  // on standard output, or the error
    } cases[] = {
        {kHealthy, 0, "/dev/s"},          {kNoDirectory, 0, "/dev/s"},
        {kByHand, 0, "/dev/h"},           {kMissing, 1, "no state stored for this job"},
        {kFifo, 1, "not a regular file"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"job", "get", "snap-path"};
        args.insert(args.end(), c.job.begin(), c.job.end());
        SCOPED_TRACE(Joined(args));
        const ToolRun run = Tool(args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE((c.status == 0 ? run.out : run.err).find(c.answer), std::string::npos)
            << run.out << run.err;
    }
}

// The library's level -1 lines are failures; looking at a healthy job causes none.
TEST_F(LreputilLooking, LookingAtAHealthyJobLogsNoFailure) {
    SetClientKind(7, true);
    ASSERT_EQ(Tool({"job", "setup", "--snap", "/dev/v", "--request", "App7_3/59/1234/mnt"}).status,
              0);
    WriteFile(ToolLog(), "");
    for (const auto& job : {kHealthy, kNoDirectory, kByHand,
                            std::vector<std::string>{"--request", "App7_3/59/1234/mnt"},
                            std::vector<std::string>{"--section", kJobSection}})
        for (std::vector<std::string> args :
             std::vector<std::vector<std::string>>{{"job", "show"},
                                                   {"job", "get", "snap-path"},
                                                   {"job", "block-size"},
                                                   {"job", "member"},
                                                   {"job", "db-path"}}) {
            args.insert(args.begin(), {"--log-level", "7"});
            args.insert(args.end(), job.begin(), job.end());
            EXPECT_EQ(Tool(args).status, 0) << Joined(args);
        }
    // Nor does looking at a job that has no section, nor starting one.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"job", "show", "--request", "App_0/33/57/missing"},
             {"job", "get", "snap-path", "--lun", "/vol/v/Appxq_0x33x57xmissing/lun0"},
             {"job", "setup", "--snap", "/dev/n", "--request", "App_0/33/57/new"},
             {"job", "set", "snap-guid", "g", "--new", "--request", "App_0/33/57/newer"}})
        Tool(args);
    EXPECT_EQ(GetString("~ServiceBay/LREP/App_33/57/newer", "sSNAP_GUID"), "g");
    const std::string log = ReadFile(ToolLog());
    EXPECT_NE(log.find("lvl=7"), std::string::npos);
    EXPECT_EQ(log.find("lvl=-1"), std::string::npos) << log;
}

// The seam itself: every call that would create, change or remove is refused with
// EROFS and changes nothing; reading what exists, and the debug log's appends, pass.
TEST_F(LreputilLooking, TheReadOnlySeamRefusesEveryChange) {
    const std::string file = Scratch() + "/file";
    WriteFile(file, "kept");
    const int plain = open(file.c_str(), O_WRONLY | O_CLOEXEC);
    const int appending =
        open((Scratch() + "/log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(plain, 0);
    ASSERT_GE(appending, 0);
    struct Case {
        const char* call;
        std::function<CKoError(hxos::System&)> run;
        int errnoValue;  // 0: passes
    } cases[] = {
        {"open for writing",
         [&](hxos::System& s) {
             int fd = -1;
             return s.Open(AT_FDCWD, file.c_str(), O_WRONLY, 0, hxos::Resolve::kFollow, &fd);
         },
         EROFS},
        {"open read-write",
         [&](hxos::System& s) {
             int fd = -1;
             return s.Open(AT_FDCWD, file.c_str(), O_RDWR, 0, hxos::Resolve::kFollow, &fd);
         },
         EROFS},
        {"open truncating",
         [&](hxos::System& s) {
             int fd = -1;
             return s.Open(AT_FDCWD, file.c_str(), O_RDONLY | O_TRUNC, 0, hxos::Resolve::kFollow,
                           &fd);
         },
         EROFS},
        {"create a missing file",
         [&](hxos::System& s) {
             int fd = -1;
             return s.Open(AT_FDCWD, (Scratch() + "/new").c_str(), O_RDONLY | O_CREAT, 0600,
                           hxos::Resolve::kFollow, &fd);
         },
         EROFS},
        {"create exclusively",
         [&](hxos::System& s) {
             int fd = -1;
             return s.Open(AT_FDCWD, (Scratch() + "/new").c_str(), O_RDONLY | O_CREAT | O_EXCL,
                           0600, hxos::Resolve::kFollow, &fd);
         },
         EROFS},
        {"open an existing file that may create",
         [&](hxos::System& s) {
             int fd = -1;
             CKoError e = s.Open(AT_FDCWD, file.c_str(), O_RDONLY | O_CREAT, 0600,
                                 hxos::Resolve::kFollow, &fd);
             if (fd >= 0) s.Close(fd);
             return e;
         },
         0},
        {"write", [&](hxos::System& s) { return s.Write(plain, "x", 1); }, EROFS},
        {"append to the log", [&](hxos::System& s) { return s.Write(appending, "line\n", 5); }, 0},
        {"rename",
         [&](hxos::System& s) {
             return s.Rename(AT_FDCWD, file.c_str(), AT_FDCWD, (Scratch() + "/moved").c_str());
         },
         EROFS},
        {"unlink", [&](hxos::System& s) { return s.Unlink(AT_FDCWD, file.c_str()); }, EROFS},
        {"mkdir",
         [&](hxos::System& s) {
             return s.MakeDirectory(AT_FDCWD, (Scratch() + "/dir").c_str(), 0755);
         },
         EROFS},
        {"chmod", [&](hxos::System& s) { return s.ChangeMode(plain, 0777); }, EROFS},
    };
    {
        const ReadOnlyScope looking;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.call);
            const CKoError error = c.run(hxos::Current());
            EXPECT_EQ(error.IsError() ? error.ErrNo() : 0, c.errnoValue) << error.AsString();
        }
    }
    close(plain);
    close(appending);
    EXPECT_EQ(ReadFile(Scratch() + "/log"), "line\n");
    std::filesystem::remove(Scratch() + "/log");
    EXPECT_EQ(ReadFile(file), "kept");
    EXPECT_FALSE(PathExists(Scratch() + "/new"));
}

// ---- No answer without a registry ----------------------------------------------------

// A mistyped or unreadable registry root or focus is an error naming the directory
// and why, for every looking command: never an empty list, a default or exit 0.
TEST_F(LreputilLooking, NoAnswerWithoutARegistry) {
    // The scratch is reachable by an unprivileged user; the focus is not readable.
    chmod(Scratch().c_str(), 0755);
    chmod(Root().c_str(), 0755);
    chmod(FocusPath("").c_str(), 0700);
    WriteFile(Scratch() + "/plainfile", "");
    struct Case {
        std::vector<std::string> where;
        ToolIo io;
        std::string directory;
        const char* reason;
    } cases[] = {
        {{"--registry-root", Scratch() + "/mistyped"},
         {},
         Scratch() + "/mistyped",
         "does not exist"},
        {{"--registry-root", Root(), "--focus", "focusZ"}, {}, Root() + "focusZ", "does not exist"},
        {{"--registry-root", Scratch() + "/plainfile"},
         {},
         Scratch() + "/plainfile",
         "Not a directory"},
        {{"--registry-root", Root(), "--focus", "focusA"},
         ToolIo::As(kNobody),
         Root() + "focusA",
         "Permission denied"},
    };
    const std::vector<std::vector<std::string>> commands = {
        {"job", "list"},
        {"job", "show", "--request", "App_0/33/57/datavol1"},
        {"job", "block-size", "--request", "App_0/33/57/datavol1"},
        {"host", "ndmp"},
        {"reg", "check"},
        {"reg", "list", "~ServiceBay/LREP"},
        {"reg", "get", "~ServiceBay/LREP", "sPassword"}};
    for (const Case& c : cases)
        for (const std::vector<std::string>& command : commands) {
            std::vector<std::string> args = c.where;
            args.insert(args.end(), command.begin(), command.end());
            SCOPED_TRACE(Joined(args));
            const ToolRun run = ToolAlone(args, c.io);
            EXPECT_EQ(run.status, 1);
            EXPECT_TRUE(run.out.empty()) << run.out;
            EXPECT_NE(run.err.find(c.directory), std::string::npos) << run.err;
            EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
        }
}

// A value that cannot be read for another reason than its absence is said to be so:
// no default stands in for it.
TEST_F(LreputilLooking, AnUnreadableValueIsNoDefault) {
    // A planted symbolic link: the registry reads no section through it.
    std::filesystem::rename(FocusPath("ServiceBay/LREP.properties"), Scratch() + "/copy");
    std::filesystem::create_symlink(Scratch() + "/copy", FocusPath("ServiceBay/LREP.properties"));
    SetString("~ServiceBay/LREP/App_33/57", "nLREPBlockSize", "65536x");
    struct Case {
        std::vector<std::string> args;
        const char* reason;
    } cases[] = {
        {{"host", "ndmp"}, "symbolic link"},
        {{"host", "map", "192.0.2.1"}, "symbolic link"},
        {{"job", "block-size", "--request", "App_0/33/57/datavol1"}, "[65536x]"},
        {{"job", "show", "--request", "App_0/33/57/datavol1"}, "[65536x]"},
        {{"job", "get", "snap-path", "--request", "App_0/33/57/fifo"}, "not a regular file"},
        {{"reg", "list", "~ServiceBay/LREP/App_33/57/missing"}, "no section"},
        {{"reg", "get", "~ServiceBay/LREP/App_33/57/missing", "sX"}, "missing"},
        {{"reg", "check", "~ServiceBay/Nothing"}, "~ServiceBay/Nothing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Joined(c.args));
        const ToolRun run = Tool(c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    }
    // The block size is still the one the agent uses: the next level's.
    const json report = ToolJson({"job", "block-size", "--request", "App_0/33/57/datavol1"}, 1);
    EXPECT_EQ(report["level"], "application-type");
    EXPECT_EQ(report["keys_tried"][1]["problem"], "the stored text [65536x] is not an integer");
}

}  // namespace
