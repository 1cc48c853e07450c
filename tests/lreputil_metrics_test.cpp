// metrics: the host's jobs in the Prometheus text format that promtool accepts,
// one sample per stored value, written by rename so that the collector never reads
// a half-written file.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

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

}  // namespace
