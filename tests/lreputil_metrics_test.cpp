// metrics: the host's jobs in the Prometheus text format that promtool accepts,
// one sample per stored value, written by rename so that the collector never reads
// a half-written file.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "FaultSystem.h"
#include "Metrics.h"
#include "RegCheck.h"
#include "ToolTest.h"

namespace {

class LreputilMetrics : public ToolTest {
  protected:
    // promtool's verdict on the text, or skips the test where it is not installed.
    ToolRun Promtool(const std::string& text) const {
        const std::string file = Scratch() + "/check.prom";
        std::ofstream(file, std::ios::binary) << text;
        return Run({"/bin/sh", "-c", "promtool check metrics < '" + file + "' 2>&1"});
    }
};

bool HasPromtool() {
    return std::system("command -v promtool >/dev/null 2>&1") == 0;
}

TEST_F(LreputilMetrics, PromtoolAcceptsEveryJobsSamples) {
    if (!HasPromtool()) GTEST_SKIP() << "promtool (Debian's prometheus) is not installed";
    SetClientKind(7, true);
    SetString("~ServiceBay/LREP/App7_3/59/1234/mnt", "sTotalBytesSent", "18446744073709551615");
    SetInt("~ServiceBay/LREP/App7_3/59/1234/mnt", "nCHKPTNUM", -1);
    SetInt("~ServiceBay/LREP/App7_3/59/1234", "nLREPBlockSize", 8192);
    // Label values that must be escaped, and one that is no UTF-8.
    SetInt("~ServiceBay/LREP/App_33/57/a\"quoted\"\nline", "bFORCEFULL", 1);
    SetInt("~ServiceBay/LREP/App_33/57/\xff", "bFORCEFULL", 0);
    const std::string output = Scratch() + "/lrep.prom";
    const ToolRun run = Tool({"metrics", "--output", output});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string text = ReadFile(output);
    const ToolRun check = Promtool(text);
    EXPECT_EQ(check.status, 0) << check.out << "\n" << text;
    EXPECT_NE(text.find("lrep_jobs 3\n"), std::string::npos) << text;
    // The bytes sent only grow, but for the reset after a full copy: a counter.
    const std::string mnt =
        "{section=\"~ServiceBay/LREP/App7_3/59/1234/mnt\",client=\"7\",copy=\"3\",type=\"59\","
        "app=\"1234\",volume=\"mnt\"";
    EXPECT_NE(text.find("# TYPE lrep_job_sent_bytes_total counter\nlrep_job_sent_bytes_total" +
                        mnt + "} 18446744073709551615\n"),
              std::string::npos)
        << text;
    // Whether each value the job table shows is stored, so that "no checksum-database
    // path" can be asked.
    EXPECT_NE(text.find("lrep_job_value_stored" + mnt + ",name=\"sTotalBytesSent\"} 1\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("lrep_job_value_stored" + mnt + ",name=\"sDB_PATH\"} 0\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(Count(text, "lrep_job_value_stored" + mnt), 8u) << text;
    EXPECT_NE(text.find("volume=\"mnt\",level=\"application\"} 8192\n"), std::string::npos) << text;
    EXPECT_NE(text.find("volume=\"a\\\"quoted\\\"\\nline\"} 1\n"), std::string::npos) << text;
    // One sample per stored value: a checkpoint only where one is stored.
    EXPECT_EQ(Count(text, "lrep_job_checkpoint{"), 1u) << text;
    EXPECT_EQ(Count(text, "lrep_job_force_full{"), 2u) << text;
}

// Every kind has its sample, 0 when none is found, so that an alert on one ends when
// the finding is repaired.
TEST_F(LreputilMetrics, CountsTheRegistryChecksFindingsByKind) {
    SetInt("~ServiceBay/LREP/App_33/57/a", "bFORCEFULL", 1);
    std::ofstream(SectionFile("~ServiceBay/LREP/App_33/57/a"), std::ios::app)
        << "nCHKPTNUM=x\nnCHKPTNUM=y\n";
    const ToolRun run = Tool({"metrics"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(
        run.out.find("lrep_registry_findings{kind=\"non_integer_value\",severity=\"problem\"} 1\n"),
        std::string::npos)
        << run.out;
    EXPECT_NE(
        run.out.find("lrep_registry_findings{kind=\"repeated_name\",severity=\"problem\"} 1\n"),
        std::string::npos)
        << run.out;
    EXPECT_NE(
        run.out.find("lrep_registry_findings{kind=\"snapshot_link\",severity=\"information\"} 0\n"),
        std::string::npos)
        << run.out;
    EXPECT_EQ(Count(run.out, "lrep_registry_findings{"), std::size(kFindingKinds)) << run.out;
}

// The file is replaced by rename: the old one stays whole until the new one is
// complete, a failed write leaves it and no temporary behind.
TEST_F(LreputilMetrics, TheOutputIsReplacedWholeOrNotAtAll) {
    SetInt("~ServiceBay/LREP/App_33/57/a", "bFORCEFULL", 1);
    const std::string directory = Scratch() + "/textfile";
    std::filesystem::create_directory(directory);
    const std::string output = directory + "/lrep.prom";
    std::ofstream(output) << "old\n";
    const auto mode = [&] { return std::filesystem::status(output).permissions(); };
    ASSERT_EQ(Tool({"metrics", "-o", output}).status, 0);
    EXPECT_NE(ReadFile(output).find("lrep_jobs 1\n"), std::string::npos);
    EXPECT_EQ(mode(), std::filesystem::perms(0644));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory),
                            std::filesystem::directory_iterator()),
              1);
    // A directory where the file should be: the rename fails, nothing is left.
    const std::string blocked = directory + "/blocked.prom";
    std::filesystem::create_directory(blocked);
    std::ofstream(blocked + "/inside") << "x";
    EXPECT_EQ(Tool({"metrics", "-o", blocked}).status, 1);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory),
                            std::filesystem::directory_iterator()),
              2);
}

// Each job's block size and its level are those `job block-size` finds for the job
// through the registry: a level section met after the jobs below it, the client
// level met after the whole job tree, a level that is itself a job's section, a
// level whose text is no integer, and none at all.
TEST_F(LreputilMetrics, EachJobsBlockSizeIsTheOneItsOwnLookUpFinds) {
    SetClientKind(7, true);
    const std::string jobs[] = {
        "~ServiceBay/LREP/App_33/57/vol",    // its own
        "~ServiceBay/LREP/App_33/58/vol",    // its application's
        "~ServiceBay/LREP/App_34/1/vol",     // past an application's that is no integer
        "~ServiceBay/LREP/App_35/1/vol",     // the client's, or the default
        "~ServiceBay/LREP/App_5/1/2",        // a job's section that is also...
        "~ServiceBay/LREP/App_5/1/2/vol",    // ...the application level of copy 5's job
        "~ServiceBay/LREP/App7_3/59/1/mnt",  // a virtual client's
    };
    for (const std::string& job : jobs) SetString(job, "sJOBID", "1");
    SetInt("~ServiceBay/LREP/App_33/57/vol", "nLREPBlockSize", 12288);
    SetInt("~ServiceBay/LREP/App_33/58", "nLREPBlockSize", 16384);
    SetString("~ServiceBay/LREP/App_34/1", "nLREPBlockSize", "x");
    SetInt("~ServiceBay/LREP/App_34", "nLREPBlockSize", 20480);
    SetInt("~ServiceBay/LREP/App_5/1/2", "nLREPBlockSize", 24576);
    SetInt("~ServiceBay/LREP/App7_3/59", "nLREPBlockSize", 28672);
    for (const char* client : {"x", "32768"}) {
        SetString("~ServiceBay\\LREP", "nLREPBlockSize", client);
        const ToolRun run = Tool({"metrics"});
        ASSERT_EQ(run.status, 0) << run.err;
        for (const std::string& job : jobs) {
            SCOPED_TRACE(job + ", client level " + client);
            const ToolRun asked = Tool({"--json", "job", "block-size", "--section", job});
            const nlohmann::json found = nlohmann::json::parse(asked.out);
            const size_t at = run.out.find("lrep_job_block_size_bytes{section=\"" + job + "\"");
            ASSERT_NE(at, std::string::npos) << run.out;
            const size_t level = run.out.find(",level=", at);
            EXPECT_EQ(run.out.substr(level, run.out.find('\n', level) - level),
                      ",level=\"" + found["level"].get<std::string>() + "\"} " +
                          std::to_string(found["size"].get<unsigned>()));
        }
    }
}

// The one walk that serves both shows what each command shows on its own: every
// finding counted as reg check finds it, every job that job list lists, with the
// same problem, whether its section is misread, a link, a FIFO or a snapshot's.
TEST_F(LreputilMetrics, TheJobsAndFindingsAreThoseOfJobListAndRegCheck) {
    const std::string jobs = "~ServiceBay/LREP/App_33/57/";
    SetString(jobs + "plain", "sJOBID", "2");
    SetString(jobs + "misread", "sJOBID", "1");
    std::ofstream(SectionFile(jobs + "misread"), std::ios::app)
        << "nCHKPTNUM=x\nnCHKPTNUM=y\nsTotalBytesSent=5\r\n bFORCEFULL=1\njunk\n";
    std::filesystem::create_symlink(SectionFile(jobs + "plain"), SectionFile(jobs + "link"));
    ASSERT_EQ(mkfifo(SectionFile(jobs + "fifo").c_str(), 0600), 0);
    std::filesystem::create_hard_link(SectionFile(jobs + "plain"), SectionFile(jobs + "snapshot"));
    SetString("~Other", "v", "1");
    std::ofstream(SectionFile("~Other"), std::ios::app) << "v=2\n";

    const ToolRun run = Tool({"metrics"});
    ASSERT_EQ(run.status, 0) << run.err;
    const nlohmann::json checked = ToolJson({"reg", "check"}, 1);
    std::map<std::string, size_t> kinds;
    for (const nlohmann::json& finding : checked["findings"]) ++kinds[finding["kind"]];
    EXPECT_GE(kinds.size(), 6u) << checked.dump(2);
    for (const FindingKindName& named : kFindingKinds)
        EXPECT_EQ(Count(run.out, std::string("lrep_registry_findings{kind=\"") + named.name +
                                     "\",severity=\"" + named.severity + "\"} " +
                                     std::to_string(kinds[named.name]) + "\n"),
                  1u)
            << named.name << "\n"
            << run.out;

    const nlohmann::json listed = ToolJson({"job", "list"}, 1);
    EXPECT_NE(run.out.find("lrep_jobs " + std::to_string(listed["jobs"].size()) + "\n"),
              std::string::npos)
        << run.out;
    size_t problems = 0;
    for (const nlohmann::json& job : listed["jobs"]) {
        if (job["problem"].is_null()) continue;
        ++problems;
        const std::string section = job["section"];
        EXPECT_EQ(Count(run.out, "lrep_job_problem{section=\"" + section + "\""), 1u)
            << section << "\n"
            << run.out;
    }
    EXPECT_EQ(problems, 3u) << listed.dump(2);
    EXPECT_EQ(Count(run.out, "lrep_job_problem{"), problems) << run.out;
}

// A section whose read fails part way is surveyed with the lines that came, and
// its job is read again, whole, through the registry: the job loses no value.
TEST_F(LreputilMetrics, ASectionThatFailsToReadPartWayIsReadAgainForItsJob) {
    const std::string job = "~ServiceBay/LREP/App_33/57/vol";
    SetString(job, "sJOBID", "1");
    SetString(job, "sSNAP_PATH", "/dev/mapper/snapshot-of-vol");
    SetString(job, "sTotalBytesSent", "1048576");
    SetInt(job, "nCHKPTNUM", 7);
    HostMetrics whole;
    ASSERT_FALSE(GatherMetrics(&whole).IsError());
    const std::string jobSamples =
        MetricsText(whole).substr(0, MetricsText(whole).find("# HELP lrep_registry_findings"));
    ASSERT_NE(jobSamples.find("lrep_job_checkpoint{"), std::string::npos) << jobSamples;

    // The survey's reads of the section, a few bytes each, are the only reads.
    const auto reads = [this](size_t failed) {
        FaultSystem system(Root());
        system.CutReadsTo(8);
        if (failed > 0) system.FailCall(failed, EIO);
        const hxos::ScopedSystem scope(system);
        HostMetrics metrics;
        EXPECT_FALSE(GatherMetrics(&metrics).IsError());
        std::vector<size_t> indexes;
        for (size_t i = 0; i < system.Calls().size(); ++i)
            if (system.Calls()[i] == hxos::Call::kRead) indexes.push_back(i);
        return std::make_pair(MetricsText(metrics), indexes);
    };
    const std::vector<size_t> surveyed = reads(0).second;
    ASSERT_GT(surveyed.size(), 3u);
    const std::string cut = reads(surveyed[2]).first;
    EXPECT_EQ(cut.substr(0, cut.find("# HELP lrep_registry_findings")), jobSamples);
}

}  // namespace
