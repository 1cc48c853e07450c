// The host's inventory: job list's filters select exactly the jobs whose values
// meet every condition, in each output form; job set --where writes exactly those
// jobs, and --dry-run writes nothing.

#include <gtest/gtest.h>
#include <lreputils/HXPlatformSettings.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "JobFilter.h"
#include "ToolTest.h"

namespace {

using nlohmann::json;

const std::string kA = "~ServiceBay/LREP/App_33/57/a";
const std::string kB = "~ServiceBay/LREP/App_33/57/b";
const std::string kC = "~ServiceBay/LREP/App_33/58/c";
const std::string kD = "~ServiceBay/LREP/App_34/58/d";

class LreputilInventory : public ToolTest {
  protected:
    // Four jobs that differ in what they hold.
    static void PlantJobs();
};

void LreputilInventory::PlantJobs() {
    SetString(kA, "sJOBID", "1");
    SetInt(kA, "bFORCEFULL", 1);
    SetString(kA, "sDB_PATH", "/db/a");
    SetString(kA, "sTotalBytesSent", "18446744073709551615");
    SetString(kB, "sJOBID", "2");
    SetInt(kB, "bFORCEFULL", 0);
    SetInt(kB, "nCHKPTNUM", 7);
    SetString(kC, "sJOBID", "3");
    SetString(kC, "sSNAP_GUID", "tab\there");
    SetString(kD, "sJOBID", "4");
    SetInt(kD, "bFORCEFULL", 1);
    SetString(kD, "sLastPelorimJobId", "3");
}

std::set<std::string> Sections(const json& jobs) {
    std::set<std::string> sections;
    for (const json& job : jobs) sections.insert(job["section"].get<std::string>());
    return sections;
}

struct FilterCase {
    std::vector<std::string> filters;
    std::set<std::string> selected;
};

const FilterCase kFilterCases[] = {
    {{}, {kA, kB, kC, kD}},
    {{"--where", "force_full=1"}, {kA, kD}},
    {{"--where", "force_full!=1"}, {kB, kC}},
    {{"--missing", "db_path"}, {kB, kC, kD}},
    {{"--where", "force_full=1", "--missing", "db_path"}, {kD}},
    {{"--where", "app_id=57", "--where", "mount_path!=a"}, {kB}},
    // A number compares as the number, as the id options read it.
    {{"--where", "app_id=057"}, {kA, kB}},
    {{"--where", "checkpoint!=07"}, {kA, kC, kD}},
    {{"--where", "checkpoint=7"}, {kB}},
    {{"--where", "bytes_sent=18446744073709551615"}, {kA}},
    {{"--where", "last_job_id=3"}, {kD}},
    {{"--where", "snap_guid=tab\there"}, {kC}},
    {{"--where", "app_type_id=34", "--where", "app_type_id=33"}, {}},
    {{"--where", "force_full="}, {}},
};

TEST_F(LreputilInventory, FiltersSelectExactlyTheJobsThatMeetEveryCondition) {
    PlantJobs();
    for (const FilterCase& c : kFilterCases) {
        std::vector<std::string> args = {"job", "list"};
        args.insert(args.end(), c.filters.begin(), c.filters.end());
        SCOPED_TRACE(Joined(args));
        EXPECT_EQ(Sections(ToolJson(args)["jobs"]), c.selected);
        // The same rows in every form: one JSON object per line, one tab line each.
        args.insert(args.end(), {"--format", "jsonl"});
        const ToolRun lines = Tool(args);
        ASSERT_EQ(lines.status, 0) << lines.err;
        std::istringstream in(lines.out);
        json rows = json::array();
        for (std::string line; std::getline(in, line);) rows.push_back(json::parse(line));
        EXPECT_EQ(Sections(rows), c.selected);
        args.back() = "tsv";
        const ToolRun tsv = Tool(args);
        ASSERT_EQ(tsv.status, 0) << tsv.err;
        EXPECT_EQ(Count(tsv.out, "\n"), c.selected.size() + 1) << tsv.out;
    }
}

TEST_F(LreputilInventory, InventoryCarriesTheJobsCountersAndEscapesTabs) {
    PlantJobs();
    const json jobs = ToolJson({"job", "list", "--where", "section=" + kA})["jobs"];
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0]["bytes_sent"], 18446744073709551615ull);
    EXPECT_TRUE(jobs[0]["checkpoint"].is_null());
    const ToolRun tsv = Tool({"job", "list", "--format", "tsv", "--where", "section=" + kC});
    EXPECT_NE(tsv.out.find("\ttab\\there\t"), std::string::npos) << tsv.out;
}

// Each form writes a job as it is read: a job the agent misreads, between two it
// reads, is still a row in its place, and the list still fails naming it.
TEST_F(LreputilInventory, AMisreadJobAmongOthersKeepsItsRowAndFailsTheListInEveryForm) {
    PlantJobs();
    SetString(kB, "bFORCEFULL", "yes");
    for (const std::string format : {"table", "tsv", "json", "jsonl"}) {
        SCOPED_TRACE(format);
        const ToolRun run = Tool({"job", "list", "--format", format});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(Count(run.err, "App_33/57/b: "), 1u) << run.err;
        EXPECT_NE(run.err.find("bFORCEFULL: the stored text [yes]"), std::string::npos) << run.err;
        const size_t a = run.out.find("App_33/57/a");
        const size_t b = run.out.find("App_33/57/b");
        const size_t c = run.out.find("App_33/58/c");
        EXPECT_TRUE(a < b && b < c && c < run.out.find("App_34/58/d")) << run.out;
    }
    const json jobs = json::parse(Tool({"job", "list", "--json"}).out)["jobs"];
    ASSERT_EQ(jobs.size(), 4u);
    EXPECT_TRUE(jobs[1]["force_full"].is_null());
    EXPECT_FALSE(jobs[1]["problem"].is_null());
    EXPECT_EQ(jobs[2]["job_id"], 3);
}

TEST_F(LreputilInventory, ABadConditionIsAUsageError) {
    PlantJobs();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"job", "list", "--where", "nosuch=1"},
          {"job", "list", "--where", "force_full"},
          {"job", "list", "--missing", "nosuch"},
          {"job", "list", "--format", "xml"},
          {"job", "list", "--json", "--format", "tsv"}}) {
        const ToolRun run = Tool(args);
        EXPECT_EQ(run.status, 2) << Joined(args) << "\n" << run.err;
    }
}

// The filter alone: a row that lacks a field is neither equal to a value nor kept
// by a condition on it, but meets "!=" and --missing; a number is the number the
// text reads as, a text only itself.
TEST(LreputilHostJobFilter, AStoredFieldMeetsEqualsAndAMissingOneMeetsDiffers) {
    const json row = {
        {"section", "s"}, {"force_full", 1}, {"db_path", nullptr}, {"snap_guid", "07"}};
    struct Case {
        const char* where;
        const char* missing;
        bool matches;
    } cases[] = {{"force_full=1", nullptr, true},   {"force_full=01", nullptr, true},
                 {"force_full=1x", nullptr, false}, {"snap_guid=7", nullptr, false},
                 {"force_full!=1", nullptr, false}, {"db_path!=x", nullptr, true},
                 {"db_path=", nullptr, false},      {nullptr, "db_path", true},
                 {nullptr, "force_full", false}};
    for (const Case& c : cases) {
        JobFilter filter;
        if (c.where != nullptr) filter.AddWhere(c.where);
        if (c.missing != nullptr) filter.AddMissing(c.missing);
        EXPECT_EQ(filter.Matches(row), c.matches) << (c.where ? c.where : c.missing);
    }
}

}  // namespace

namespace {

// job set --where writes exactly the jobs the filter selects, through the accessor,
// and tells each one.
TEST_F(LreputilInventory, BulkSetWritesExactlyTheSelectedJobs) {
    PlantJobs();
    const ToolRun run = Tool({"job", "set", "force-full", "0", "--where", "force_full=1"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              kA + ": force-full 1 -> 0 (written)\n" + kD + ": force-full 1 -> 0 (written)\n");
    for (const std::string& section : {kA, kB, kD})
        EXPECT_EQ(GetString(section, "bFORCEFULL"), "0");
    EXPECT_EQ(GetString(kC, "bFORCEFULL"), "(missing)");
    const json all = ToolJson({"job", "set", "bytes-sent", "5", "--all"});
    ASSERT_EQ(all["jobs"].size(), 4u);
    for (const json& result : all["jobs"]) EXPECT_EQ(result["result"], "written") << result;
    EXPECT_EQ(all["jobs"][0]["old_value"], 18446744073709551615ull);
}

TEST_F(LreputilInventory, BulkSetDryRunWritesNothing) {
    PlantJobs();
    const std::string before = TreeSnapshot(Root());
    const json plan =
        ToolJson({"job", "set", "snap-guid", "g", "--missing", "db_path", "--dry-run"});
    EXPECT_EQ(TreeSnapshot(Root()), before);
    EXPECT_TRUE(plan["dry_run"]);
    std::set<std::string> listed;
    for (const json& result : plan["jobs"]) {
        EXPECT_EQ(result["result"], "would write");
        listed.insert(result["section"].get<std::string>());
    }
    EXPECT_EQ(listed, (std::set<std::string>{kB, kC, kD}));
    EXPECT_EQ(plan["jobs"][1]["old_value"], "tab\there");
}

// A job that cannot be written fails alone: the others are written, the run exits 1.
TEST_F(LreputilInventory, BulkSetGoesOnPastAFailedJobAndExitsOne) {
    PlantJobs();
    // A virtual client's section, for a client that is no longer virtual: the agent
    // does not read it, so it is not written.
    SetString("~ServiceBay/LREP/App9_33/57/z", "sJOBID", "9");
    const ToolRun run = Tool({"job", "set", "force-full", "1", "--where", "app_id=57"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("App9_33/57/z: force-full (none) -> 1 (failed: the agent does not"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(GetString(kB, "bFORCEFULL"), "1");
    EXPECT_EQ(GetString("~ServiceBay/LREP/App9_33/57/z", "bFORCEFULL"), "(missing)");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"job", "set", "force-full", "1", "--all", "--section", kA},
          {"job", "set", "force-full", "1", "--section", kA, "--dry-run"},
          {"job", "set", "force-full", "x", "--all"}}) {
        const std::string before = TreeSnapshot(Root());
        EXPECT_EQ(Tool(args).status, 2) << Joined(args);
        EXPECT_EQ(TreeSnapshot(Root()), before);
    }
}

}  // namespace

namespace {

// job watch tells each change of the job's values as another process writes them,
// whether a value is added, changed or removed.
TEST_F(LreputilInventory, WatchTellsEachChangeAsAnotherProcessWritesIt) {
    PlantJobs();
    ToolProcess watch({LREPUTIL_PATH, "--registry-root", Root(), "--focus",
                       HXPlatformSettings::focus(), "--json", "job", "watch", "--section", kB});
    // The watch is set up once the tool has read the section, which the test cannot
    // see: a marker, a new value each time, is written until the watch tells of it.
    // Each later wait names the value and the change it awaits, so neither a marker
    // line nor an earlier change can answer it.
    std::string seen = watch.WriteUntilTold(
        [&](int attempt) {
            Tool({"reg", "set", kB, "sMARKER", "marker-" + std::to_string(attempt)});
        },
        "\"value_name\":\"sMARKER\"");
    ASSERT_NE(seen.find("sMARKER"), std::string::npos) << seen;
    ASSERT_EQ(Tool({"job", "set", "bytes-sent", "100", "--section", kB}).status, 0);
    seen = watch.WaitFor("\"value_name\":\"sTotalBytesSent\"");
    ASSERT_NE(seen.find("\"value_name\":\"sTotalBytesSent\",\"change\":\"added\""),
              std::string::npos)
        << seen;
    ASSERT_EQ(Tool({"job", "set", "force-full", "1", "--section", kB}).status, 0);
    seen = watch.WaitFor("\"value_name\":\"bFORCEFULL\"");
    EXPECT_NE(seen.find("\"value_name\":\"bFORCEFULL\",\"change\":\"changed\",\"old_value\":\"0\","
                        "\"value\":\"1\""),
              std::string::npos)
        << seen;
    ASSERT_EQ(Tool({"job", "set", "force-full", "0", "--section", kA}).status, 0);
    ASSERT_EQ(Tool({"reg", "unset", kB, "nCHKPTNUM"}).status, 0);
    seen = watch.WaitFor("\"value_name\":\"nCHKPTNUM\"");
    EXPECT_NE(seen.find("\"value_name\":\"nCHKPTNUM\",\"change\":\"removed\",\"old_value\":\"7\","
                        "\"value\":null"),
              std::string::npos)
        << seen;
    // Another job's writes are not this job's changes.
    EXPECT_EQ(seen.find(kA), std::string::npos);
    // The section's directory removed: no change can come any more, and the watch
    // says so instead of waiting for ever, even when it learns of the section's
    // removal and of its directory's in one read.
    const std::string file = SectionFile(kB);
    watch.Pause();
    RemoveTree(file.substr(0, file.rfind('/')));
    watch.Resume();
    EXPECT_EQ(watch.Exit(), 1);
}

}  // namespace
