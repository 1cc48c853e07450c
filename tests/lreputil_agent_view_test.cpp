// What the agent sees, the tool shows: each rule comes out of the library's own code
// (the same answer through the tool as through the library, on the same cases), and
// no entry that could hold a job drops out of a bulk view, a bulk edit or the
// metrics, whatever it is or whoever looks.

#include <lreputils/HXPlatformInfo.h>
#include <lreputils/HXRegistryAdmin.h>
#include <lreputils/LREPUtils.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Commands.h"
#include "FaultSystem.h"
#include "Metrics.h"
#include "Reports.h"
#include "ToolTest.h"

namespace {

using nlohmann::json;

constexpr uid_t kNobody = 65534;

class LreputilAgentView : public ToolTest {
  protected:
    // The section file of a key, as the registry resolves it.
    static std::string FileOf(const std::string& key) {
        std::string base;
        EXPECT_FALSE(HXRegistryAdmin::ResolveKey(key, &base).IsError()) << key;
        return base + ".properties";
    }
    // The row of `job list` for the section of `key`.
    static json RowOf(const json& jobs, const std::string& key) {
        for (const json& row : jobs)
            if (FileOf(row["section"]) == FileOf(key)) return row;
        ADD_FAILURE() << "no row for " << key << " in " << jobs.dump(2);
        return json();
    }
    void SetResultsDir(const std::string& directory) const {
        SetString("~JobResults/clientA", "sJobResultsDir", directory);
    }
};

// ---- The rules are the library's --------------------------------------------------

struct RuleCase {
    const char* request;
    std::string resultsDir;  // "" : under the scratch directory
    bool recorded;           // the job stores its database path (sDB_PATH)
};

// Each rule through the tool and through the library on the same job: the section
// key, the member name, the database path or its refusal (errno 20); selected by
// its section, the job's database path is the one it stored or none, never one
// derived from a mount path whose "//" or "\" the section's path no longer shows.
TEST_F(LreputilAgentView, TheToolAnswersAsTheLibraryDoes) {
    const std::string results = Scratch() + "/results";
    const RuleCase cases[] = {
        {"App_5/59/2001/vol0", "", false},
        {"App_5/59/2002/srv/vol0", "", true},
        {"App_5/59/2003//srv/vol0", "", true},
        {"App_5/59/2004//srv/vol0", "", false},
        {"App_5\\59\\2005\\srv\\vol0", "", true},
        {"App_5\\59\\2006\\\\srv/vol0", "", false},
        {"App_5/59/2007/vol0", "relative/results", false},
        {"App_5/59/2008/vol0", Scratch() + "/a/../results", false},
        {"App_5/59/2009/vol0", Scratch() + "/./results", false},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.request);
        SetResultsDir(c.resultsDir.empty() ? results : c.resultsDir);
        LREPUtils job(c.request);
        job.m_ullJobId = 7;
        job.m_sSnapDevicePath = "/dev/snap";
        ASSERT_FALSE(job.SetupRegistryForReplication().IsError());
        std::string libraryPath;
        const CKoError generated = job.GenerateLREPDBFilePath(libraryPath);
        if (c.recorded) {
            ASSERT_FALSE(job.WriteLREPDBFilePath(libraryPath).IsError());
        }
        std::string member;
        ASSERT_FALSE(job.GenerateDataSetMember(member).IsError());

        const json shown = ToolJson({"job", "show", "--request", c.request}, 0);
        EXPECT_EQ(shown["job_section"], job.GetRegSection(nullptr));
        EXPECT_EQ(shown["member"], member);
        const json planned =
            ToolJson({"job", "db-path", "--request", c.request}, generated.IsError() ? 1 : 0);
        if (generated.IsError()) {
            EXPECT_EQ(generated.ErrNo(), 20);
            EXPECT_TRUE(shown["db_path"].is_null());
            EXPECT_TRUE(planned["path"].is_null());
            EXPECT_FALSE(planned["problem"].is_null());
            continue;
        }
        EXPECT_EQ(shown["db_path"], libraryPath);
        EXPECT_EQ(planned["path"], libraryPath);

        const json row = RowOf(ToolJson({"job", "list"})["jobs"], job.GetRegSection(nullptr));
        const json bySection = ToolJson({"job", "show", "--section", row["section"]}, 0);
        // What the agent uses, or none with the reason: never another one.
        const json path = bySection["db_path"];
        if (c.recorded || !path.is_null()) {
            EXPECT_EQ(path, libraryPath);
        } else {
            EXPECT_FALSE(bySection["db_path_problem"].is_null());
        }
        if (bySection["member"].is_null()) {
            EXPECT_FALSE(bySection["member_problem"].is_null());
        } else {
            EXPECT_EQ(bySection["member"], member);
        }
    }
}

// reg check calls a stored integer unreadable exactly when the registry's own
// getRegInt refuses it.
TEST_F(LreputilAgentView, RegCheckTakesTheRegistrysIntegerRule) {
    const std::string key = "~ServiceBay/LREP/App_33/57";
    for (const char* text : {"12", "+12", "-0", "07", " 12", "12 ", "0x10", "1e3", "2147483647",
                             "2147483648", "-2147483648", "-2147483649", "", "-"}) {
        SCOPED_TRACE(std::string("[") + text + "]");
        std::filesystem::create_directories(FocusPath("ServiceBay/LREP/App_33"));
        WriteFile(SectionFile(key), std::string("nLREPBlockSize=") + text + "\n");
        int value = 0;
        const bool agentReads = HXPlatformInfo().getRegInt(key.c_str(), "nLREPBlockSize", &value);
        const ToolRun check = Tool({"reg", "check", key});
        EXPECT_EQ(check.out.find("is not an integer") == std::string::npos, agentReads)
            << check.out;
    }
}

// ---- Nothing vanishes -------------------------------------------------------------

class LreputilNothingVanishes : public LreputilAgentView {
  protected:
    const std::string kGood = "~ServiceBay/LREP/App_33/57/good";
    const std::string kLink = "~ServiceBay/LREP/App_33/57/link";
    const std::string kFifo = "~ServiceBay/LREP/App_33/57/fifo";
    const std::string kCrlf = "~ServiceBay/LREP/App_33/57/crlf";

    // A readable job, a link and a FIFO in a section's place, and a section that
    // an editor saved with CRLF line ends.
    void PlantJobs() const {
        SetString(kGood, "sJOBID", "1");
        SetInt(kGood, "bFORCEFULL", 0);
        WriteFile(Scratch() + "/elsewhere", "sJOBID=2\n");
        std::filesystem::create_symlink(Scratch() + "/elsewhere", SectionFile(kLink));
        ASSERT_EQ(mkfifo(SectionFile(kFifo).c_str(), 0600), 0);
        WriteFile(SectionFile(kCrlf), "sJOBID=470001\r\nbFORCEFULL=1\r\nsSNAP_PATH=/dev/s\r\n");
    }

    // Every directory open to all, as on a host, for a run as another user; the
    // registry's files stay 0600.
    void OpenDirectoriesToAll() const {
        std::filesystem::permissions(Scratch(), std::filesystem::perms(0755));
        std::filesystem::permissions(Root(), std::filesystem::perms(0755));
        for (const auto& entry : std::filesystem::recursive_directory_iterator(Root()))
            if (entry.is_directory())
                std::filesystem::permissions(entry.path(), std::filesystem::perms(0755));
    }
};

TEST_F(LreputilNothingVanishes, EveryEntryIsARowWithWhatTheAgentDoes) {
    PlantJobs();
    const json jobs = ToolJson({"job", "list"}, 1)["jobs"];
    ASSERT_EQ(jobs.size(), 4u) << jobs.dump(2);
    EXPECT_TRUE(RowOf(jobs, kGood)["problem"].is_null());
    for (const std::string& key : {kLink, kFifo}) {
        const json row = RowOf(jobs, key);
        ASSERT_TRUE(row["problem"].is_string()) << key;
        EXPECT_NE(row["problem"].get<std::string>().find("the agent's reads of it fail"),
                  std::string::npos)
            << row["problem"];
    }
    // The job id as the agent's accessor reads it; the flag it cannot read named.
    const json crlf = RowOf(jobs, kCrlf);
    EXPECT_EQ(crlf["job_id"], 470001);
    EXPECT_TRUE(crlf["force_full"].is_null());
    EXPECT_NE(crlf["problem"].get<std::string>().find("bFORCEFULL"), std::string::npos);

    const ToolRun missing = Tool({"job", "list", "--missing", "job_id", "--format", "tsv"});
    EXPECT_EQ(missing.out.find("crlf"), std::string::npos) << missing.out;
    const ToolRun byId = Tool({"job", "get", "job-id", "--job-id", "470001", "--value"});
    EXPECT_EQ(byId.out, "470001\n") << byId.err;
}

TEST_F(LreputilNothingVanishes, ABulkEditNamesWhatItCannotWrite) {
    PlantJobs();
    const ToolRun run = Tool({"job", "set", "force-full", "1", "--all"});
    EXPECT_EQ(run.status, 1);
    for (const std::string& key : {kLink, kFifo, kCrlf})
        EXPECT_NE(run.out.find(key + ": force-full (none) -> 1 (failed: "), std::string::npos)
            << key << "\n"
            << run.out;
    EXPECT_NE(run.out.find(kGood + ": force-full 0 -> 1 (written)"), std::string::npos) << run.out;
    EXPECT_TRUE(std::filesystem::is_fifo(SectionFile(kFifo)));
    EXPECT_EQ(ReadFile(Scratch() + "/elsewhere"), "sJOBID=2\n");
}

TEST_F(LreputilNothingVanishes, MetricsPublishAProblemInsteadOfDroppingAJob) {
    PlantJobs();
    const ToolRun run = Tool({"metrics"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("lrep_jobs 4\n"), std::string::npos) << run.out;
    EXPECT_EQ(Count(run.out, "lrep_job_problem{"), 3u) << run.out;
    EXPECT_NE(run.out.find("volume=\"fifo\",problem=\"cannot read the section"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("lrep_registry_unreadable_paths 0\n"), std::string::npos);
    // The carriage return the agent reads is named, and no raw one breaks a line.
    EXPECT_NE(run.out.find("stored text [1\\\\x0d]"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find('\r'), std::string::npos);
}

// Whoever cannot read the registry gets no answer that passes for the host's: no
// permission error is a finding, every job is named, and the previous output stays.
TEST_F(LreputilNothingVanishes, MetricsWithoutTheRightToReadFail) {
    SetString(kGood, "sJOBID", "1");
    SetString("~ServiceBay/LREP/App_33/57", "nLREPBlockSize", "8192");
    const std::string directory = Scratch() + "/textfile";
    std::filesystem::create_directory(directory);
    const std::string output = directory + "/lrep.prom";
    WriteFile(output, "previous\n");
    OpenDirectoriesToAll();
    const ToolRun run = Tool({"metrics"}, ToolIo::As(kNobody));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("could not be read whole"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("lrep_jobs 1\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("lrep_job_problem{section=\"" + kGood), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("lrep_registry_findings{kind=\"unopenable\",severity=\"problem\"} 0\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("lrep_registry_unreadable_paths 0\n"), std::string::npos) << run.out;
    EXPECT_EQ(Tool({"metrics", "-o", output}, ToolIo::As(kNobody)).status, 1);
    EXPECT_EQ(ReadFile(output), "previous\n");
}

// A directory of the job tree that cannot be listed hides its jobs: the listing
// fails, naming it, instead of showing the others as the whole host.
TEST_F(LreputilNothingVanishes, AnUnlistableDirectoryFailsTheListing) {
    SetString(kGood, "sJOBID", "1");
    SetString("~ServiceBay/LREP/App_34/58/other", "sJOBID", "2");
    OpenDirectoriesToAll();
    std::filesystem::permissions(FocusPath("ServiceBay/LREP/App_34"), std::filesystem::perms(0700));
    for (const std::vector<std::string>& args : {std::vector<std::string>{"job", "list"},
                                                 {"job", "set", "force-full", "1", "--all"},
                                                 {"job", "show", "--job-id", "1"},
                                                 {"export", "--job-id", "1"},
                                                 {"metrics"}}) {
        const ToolRun run = Tool(args, ToolIo::As(kNobody));
        EXPECT_EQ(run.status, 1) << Joined(args);
        EXPECT_NE(run.err.find("cannot list the jobs in " + FocusPath("ServiceBay/LREP/App_34")),
                  std::string::npos)
            << run.err;
    }
}

// A client whose properties cannot be read is not called a physical one.
TEST_F(LreputilNothingVanishes, AnUnreadableClientKindIsNotBlamedOnTheClient) {
    SetClientKind(7, true);
    const std::string key = "~ServiceBay/LREP/App7_3/59/1234/mnt";
    SetString(key, "sJOBID", "1");
    OpenDirectoriesToAll();
    const ToolRun run = Tool({"job", "show", "--section", key}, ToolIo::As(kNobody));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.find("is not a virtual client"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("cannot tell whether client 7 is a virtual client"), std::string::npos)
        << run.err;
}

// ---- Small truths -----------------------------------------------------------------

// A bulk edit leaves a job whose value would not change as it is: not rewritten,
// so its section keeps its file (and its time).
TEST_F(LreputilAgentView, ABulkEditSkipsJobsThatWouldNotChange) {
    const std::string same = "~ServiceBay/LREP/App_33/57/same";
    const std::string other = "~ServiceBay/LREP/App_33/57/other";
    SetInt(same, "bFORCEFULL", 0);
    SetInt(other, "bFORCEFULL", 1);
    struct stat before {};
    ASSERT_EQ(stat(SectionFile(same).c_str(), &before), 0);
    const ToolRun run = Tool({"job", "set", "force-full", "0", "--all"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(same + ": force-full 0 -> 0 (unchanged)"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(other + ": force-full 1 -> 0 (written)"), std::string::npos) << run.out;
    struct stat after {};
    ASSERT_EQ(stat(SectionFile(same).c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
}

// Why a write failed is found by looking: nothing is written to find it.
TEST_F(LreputilAgentView, AFailedWriteIsDiagnosedWithoutWriting) {
    SetString(kJobSection, "sJOBID", "1");
    std::filesystem::remove(SectionFile(kJobSection) + ".lock");
    std::filesystem::create_symlink(Scratch() + "/lock", SectionFile(kJobSection) + ".lock");
    FaultSystem system(Root());
    const hxos::ScopedSystem scope(system);
    const std::string reason = WriteFailureReason(
        FXErrorUtil::ErrorErrNo(FXCodeLocation("test", "test", 1), ENODATA, "write"), kJobSection);
    EXPECT_NE(reason.find(".properties.lock"), std::string::npos) << reason;
    for (const hxos::Call call : system.Calls())
        EXPECT_TRUE(call == hxos::Call::kOpen || call == hxos::Call::kRead ||
                    call == hxos::Call::kStat)
            << static_cast<int>(call);
    EXPECT_FALSE(PathExists(Scratch() + "/lock"));
}

// metrics -o survives a power loss at any point whole: the old file or the new one,
// never an empty or torn one; a completed write is durable.
TEST_F(LreputilAgentView, MetricsOutputSurvivesAPowerLossWhole) {
    const std::string directory = Scratch() + "/textfile";
    std::filesystem::create_directory(directory);
    const std::string output = directory + "/lrep.prom";
    WriteFile(output, "old\n");
    const std::string text = "lrep_jobs 1\n";
    FaultSystem system(Scratch());
    const hxos::ScopedSystem scope(system);
    for (size_t calls = 0;; ++calls) {
        SCOPED_TRACE(calls);
        system.LosePowerAfter(calls);
        const bool done = !WriteFileAtomically(output, text).IsError();
        system.LosePowerAfter(0);
        system.Reboot();
        const std::string survived = ReadFile(output);
        if (done) {
            EXPECT_EQ(survived, text);
            break;
        }
        EXPECT_TRUE(survived == "old\n" || survived == text) << "[" << survived << "]";
        ASSERT_LT(calls, 50u);
    }
}

// A temporary that a killed run left is the next run's to replace; a file of the
// same look that the tool does not make is left alone.
TEST_F(LreputilAgentView, MetricsOutputReplacesOnlyItsOwnStaleTemporary) {
    SetString(kJobSection, "sJOBID", "1");
    const std::string directory = Scratch() + "/textfile";
    std::filesystem::create_directory(directory);
    const std::string output = directory + "/lrep.prom";
    WriteFile(output + kOutputTemporarySuffix, "left by a killed run");
    WriteFile(output + ".tmp", "someone else's");
    ASSERT_EQ(Tool({"metrics", "-o", output}).status, 0);
    EXPECT_NE(ReadFile(output).find("lrep_jobs 1\n"), std::string::npos);
    EXPECT_EQ(DirectoryEntries(directory),
              (std::vector<std::string>{"lrep.prom", "lrep.prom.tmp"}));
}

// The command line's wiring lives in lreputil_core: a program of its own runs a
// command with it, without the tool's main().
TEST_F(LreputilAgentView, TheCoreRunsACommandWithoutMain) {
    Context context;
    CLI::App app;
    AddGlobalOptions(app, context.global);
    AddRegCommands(app, context);
    app.parse("reg path ~ServiceBay/LREP", false);
    testing::internal::CaptureStdout();
    const int status = context.RunSelected();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find(SectionFile("~ServiceBay/LREP")), std::string::npos) << out;
}

}  // namespace
