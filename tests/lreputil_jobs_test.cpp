// Every job on the host: job list reads each job section back into the identity
// the library built it from, --section and --job-id select by what it lists, and
// a write needs a job that exists.

#include <lreputils/HXRegistryAdmin.h>
#include <lreputils/LREPUtils.h>

#include <filesystem>
#include <string>
#include <vector>

#include "JobSections.h"
#include "JobSelection.h"
#include "ToolTest.h"

namespace {

using nlohmann::json;

using LreputilJobs = ToolTest;

// A job as the agent builds it, from a backup request or a LUN path.
struct AgentJob {
    const char* text;
    bool lun;
};

// Every form of request and LUN path the library accepts: mount paths with "/",
// "\", a drive letter, several parts, a leading number; with and without a copy
// id; virtual and physical clients; an application token that is no number.
const AgentJob kForms[] = {
    {"App7_3/59/2000//mnt/data", false},
    {"App7_3/59/2001/mnt/data/deep", false},
    {"App_5\\21\\4000\\D:\\data", false},
    {"App_5\\21\\4001\\D:\\", false},
    {"App_0/21/4000/plain", false},
    {"App7_0/59/3000/a/b/c", false},
    {"App_0/21/4002/2000/data", false},
    {"App_3/59/abc/x", false},
    {"App12_8/59/77/x/y/z", false},
    {"App_4/59/78/with space/and_under", false},
    {"/vol/vol1/Appxq_3x59x1234xD:\\data/lun0", true},
    {"/vol/vol1/Appxq_0x59x1235xvolume/lun3", true},
};

LREPUtils Build(const AgentJob& form) {
    return form.lun ? LREPUtils(std::string(form.text), true) : LREPUtils(form.text);
}

// The section file of a key, as the registry resolves it.
std::string FileOf(const std::string& key) {
    std::string base;
    EXPECT_FALSE(HXRegistryAdmin::ResolveKey(key, &base).IsError()) << key;
    return base + ".properties";
}

// Reading a section back gives an identity whose section is that very file, for
// every form; where the key is read as the agent's own (a copy id, one-part mount
// path), the ids are the agent's too.
TEST_F(LreputilJobs, EachJobSectionReadsBackToItsIdentity) {
    SetClientKind(7, true);
    SetClientKind(12, true);
    const std::string top = FocusPath("ServiceBay/LREP/");
    for (const AgentJob& form : kForms) {
        SCOPED_TRACE(form.text);
        LREPUtils job = Build(form);
        ASSERT_FALSE(job.CheckInputArgs().IsError());
        const std::string file = FileOf(job.GetRegSection(nullptr));
        const std::string relative =
            file.substr(top.size(), file.size() - top.size() - std::string(".properties").size());
        const std::optional<JobKey> key = lrep::DecodeJobSection(relative);
        ASSERT_TRUE(key.has_value()) << relative;
        LREPUtils decoded = JobOfKey(*key);
        EXPECT_EQ(LocateSection(decoded).file, file);
        EXPECT_EQ(key->clientId, job.isVirtualClient() ? job.m_ulClientId : 0);
        if (job.m_ulArchGroupCopyId != 0) {
            EXPECT_EQ(key->copyId, job.m_ulArchGroupCopyId);
            EXPECT_EQ(key->typeId, job.m_ulAppTypeId);
            EXPECT_EQ(key->appId, job.m_ulAppId);
        }
    }
    // What no job's key can be.
    for (const char* relative : {"Other/1/2/x", "App_1/2", "App_0/1/2/x", "App_01/2/x",
                                 "App_1/02/x", "Appx_1/2/x", "App0_1/2/x", "App_1//2/x"}) {
        SCOPED_TRACE(relative);
        EXPECT_FALSE(lrep::DecodeJobSection(relative).has_value());
    }
}

// job list shows every job, each row with the section that selects it again; the
// stored job id selects it too.
TEST_F(LreputilJobs, JobListFindsEveryJobAndItsRowsSelectThem) {
    SetClientKind(7, true);
    SetClientKind(12, true);
    // A block-size level above the jobs is no job.
    SetInt("~ServiceBay/LREP/App7_3/59/2000", "nLREPBlockSize", 8192);
    std::vector<std::string> files;
    HXUint64 id = 1000;
    for (const AgentJob& form : kForms) {
        LREPUtils job = Build(form);
        job.m_ullJobId = ++id;
        job.m_sSnapDevicePath = "/dev/snap" + std::to_string(id);
        ASSERT_FALSE(job.SetupRegistryForReplication().IsError()) << form.text;
        files.push_back(FileOf(job.GetRegSection(nullptr)));
    }
    const json jobs = ToolJson({"job", "list"})["jobs"];
    ASSERT_EQ(jobs.size(), std::size(kForms)) << jobs.dump(2);
    for (size_t i = 0; i < std::size(kForms); ++i) {
        SCOPED_TRACE(kForms[i].text);
        const HXUint64 stored = 1001 + i;
        const auto row = std::find_if(jobs.begin(), jobs.end(),
                                      [&](const json& r) { return r["job_id"] == stored; });
        ASSERT_NE(row, jobs.end());
        EXPECT_EQ(FileOf((*row)["section"]), files[i]);
        EXPECT_TRUE((*row)["problem"].is_null());
        for (const std::vector<std::string>& selection :
             {std::vector<std::string>{"--section", (*row)["section"]},
              std::vector<std::string>{"--job-id", std::to_string(stored)}}) {
            std::vector<std::string> args = {"job", "get", "snap-path"};
            args.insert(args.end(), selection.begin(), selection.end());
            EXPECT_EQ(ToolJson(args)["value"], "/dev/snap" + std::to_string(stored))
                << Joined(args);
        }
    }
}

// A selection that names no job, or several, fails and says which.
TEST_F(LreputilJobs, ASelectionThatIsNoOneJobFails) {
    SetString("~ServiceBay/LREP/App_1/2/a", "sJOBID", "5");
    SetString("~ServiceBay/LREP/App_1/2/b", "sJOBID", "5");
    // A virtual client's section, for a client that is no longer virtual.
    SetString("~ServiceBay/LREP/App9_1/2/c", "sJOBID", "6");
    struct Case {
        std::vector<std::string> selection;
        int status;
        std::vector<const char*> said;
    } cases[] = {
        {{"--job-id", "5"}, 1, {"~ServiceBay/LREP/App_1/2/a", "~ServiceBay/LREP/App_1/2/b"}},
        {{"--job-id", "404"}, 1, {"no job section holds job id 404"}},
        {{"--section", "~ServiceBay/LREP/App9_1/2/c"}, 1, {"client 9 is not a virtual client"}},
        {{"--section", "~ServiceBay/LREP/Other/x"}, 2, {"no job section"}},
        {{"--section", "~ServiceBay/../x"}, 2, {".."}},
        {{"--section", "~ServiceBay/LREP/App_1/2/a", "--request", "App_1/2/a"}, 2, {"exactly one"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"job", "show"};
        args.insert(args.end(), c.selection.begin(), c.selection.end());
        SCOPED_TRACE(Joined(args));
        const ToolRun run = Tool(args);
        EXPECT_EQ(run.status, c.status);
        for (const char* said : c.said) EXPECT_NE(run.err.find(said), std::string::npos) << run.err;
    }
    // The list says why it cannot vouch for a row.
    const json jobs = ToolJson({"job", "list"}, 1)["jobs"];
    ASSERT_EQ(jobs.size(), 3u);
    for (const json& row : jobs)
        EXPECT_EQ(row["problem"].is_null(), row["section"] != "~ServiceBay/LREP/App9_1/2/c")
            << row.dump();
}

// A per-job write to a job with no stored state (a mistyped selection) creates
// nothing unless --new says the job is new.
TEST_F(LreputilJobs, AWriteNeedsAJobThatExists) {
    SetString("~JobResults/clientA", "sJobResultsDir", Scratch() + "/jobres");
    std::filesystem::create_directories(Scratch() + "/jobres");
    const std::string before = TreeSnapshot(Root()) + TreeSnapshot(Scratch() + "/jobres");
    const std::vector<std::vector<std::string>> writes = {
        {"job", "set", "force-full", "1", "--request", "App_0/33/57/mistyped"},
        {"job", "set", "snap-path", "/dev/s", "--ids", "--type-id", "33", "--app-id", "58",
         "--mount", "/data/vol1"},
        {"job", "db-path", "--create", "--request", "App_0/33/57/mistyped"},
        {"job", "db-path", "--create", "--record", "--request", "App_0/33/57/mistyped"},
    };
    for (const std::vector<std::string>& args : writes) {
        SCOPED_TRACE(Joined(args));
        const ToolRun run = Tool(args);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("--new"), std::string::npos) << run.err;
        EXPECT_EQ(TreeSnapshot(Root()) + TreeSnapshot(Scratch() + "/jobres"), before);
    }
    // An identity whose checksum-database name the library refuses leaves nothing,
    // --new or not: the library would make the directory before refusing the name.
    const ToolRun refused =
        Tool({"job", "db-path", "--create", "--record", "--new", "--ids", "--type-id", "59",
              "--app-id", "1234", "--mount", "/m", "--name-suffix", ".."});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("nothing was created"), std::string::npos) << refused.err;
    EXPECT_EQ(TreeSnapshot(Root()) + TreeSnapshot(Scratch() + "/jobres"), before);

    std::vector<std::string> started = writes[0];
    started.push_back("--new");
    EXPECT_EQ(Tool(started).status, 0);
    EXPECT_EQ(GetString("~ServiceBay/LREP/App_33/57/mistyped", "bFORCEFULL"), "1");
    EXPECT_EQ(Tool(writes[2]).status, 0);
}

}  // namespace
