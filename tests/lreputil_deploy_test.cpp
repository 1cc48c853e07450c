// What an operator deploys beside the tool: the systemd units that publish the
// metrics, the alert rules with their promtool tests, and the dashboard. Each
// checker is shown the fault it must catch.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "ToolTest.h"

namespace {

const std::string kUnits = LREPUTIL_SOURCE_DIR "/tools/lreputil/systemd/";
const std::string kPrometheus = LREPUTIL_SOURCE_DIR "/tools/lreputil/prometheus/";

bool Installed(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// `text` with its one `from` replaced by `to`; fails the test when `from` is not in it.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

class LreputilDeploy : public ToolTest {
  protected:
    // The shipped units in a scratch directory, the service's command the build
    // tree's tool (verify wants an executable that exists), the service's text
    // edited by `edit`.
    std::string Units(const std::string& from = "", const std::string& to = "") const {
        const std::string directory = Scratch() + "/units/";
        std::filesystem::create_directories(directory);
        std::string service = Replaced(ReadFile(kUnits + "lreputil-metrics.service"),
                                       "/usr/bin/lreputil", LREPUTIL_PATH);
        if (!from.empty()) service = Replaced(service, from, to);
        WriteFile(directory + "lreputil-metrics.service", service);
        WriteFile(directory + "lreputil-metrics.timer",
                  ReadFile(kUnits + "lreputil-metrics.timer"));
        return directory;
    }

    // systemd-analyze verify's output on both units: empty when they are clean. Its
    // warnings go to the console whatever the environment asks.
    std::string Verify(const std::string& directory) const {
        const ToolRun run = Run({"/bin/sh", "-c",
                                 "cd '" + directory +
                                     "' && SYSTEMD_LOG_TARGET=console SYSTEMD_LOG_LEVEL=info "
                                     "systemd-analyze verify --man=no lreputil-metrics.service "
                                     "lreputil-metrics.timer 2>&1"});
        return run.out +
               (run.status == 0 ? "" : "(exit status " + std::to_string(run.status) + ")");
    }

    // The rules and their tests in a scratch directory, the rules edited; promtool's
    // verdict on them.
    ToolRun TestRules(const std::string& from = "", const std::string& to = "") const {
        const std::string directory = Scratch() + "/rules/";
        std::filesystem::create_directories(directory);
        std::string rules = ReadFile(kPrometheus + "lreputil.rules.yml");
        if (!from.empty()) rules = Replaced(rules, from, to);
        WriteFile(directory + "lreputil.rules.yml", rules);
        WriteFile(directory + "lreputil.rules.test.yml",
                  ReadFile(kPrometheus + "lreputil.rules.test.yml"));
        return Run({"/bin/sh", "-c",
                    "cd '" + directory + "' && promtool test rules lreputil.rules.test.yml 2>&1"});
    }

    // dashboard_check.py on a dashboard, against what the tool writes for a host
    // with a job.
    ToolRun CheckDashboard(const std::string& dashboard) {
        SetInt(kJobSection, "bFORCEFULL", 1);
        const std::string metrics = Scratch() + "/lreputil.prom";
        EXPECT_EQ(Tool({"metrics", "-o", metrics}).status, 0);
        return Run({"/usr/bin/python3", LREPUTIL_SOURCE_DIR "/tests/dashboard_check.py", dashboard,
                    metrics});
    }
};

TEST_F(LreputilDeploy, SystemdVerifiesTheUnitsWithoutAWarning) {
    if (!Installed("systemd-analyze")) GTEST_SKIP() << "systemd-analyze (systemd) is not installed";
    EXPECT_EQ(Verify(Units()), "");
    // A misspelt directive is only a warning to systemd, and fails the check.
    EXPECT_NE(Verify(Units("\nProtectSystem=strict", "\nProtectSytem=strict")), "");
}

// Every exposure that systemd rates is taken away but those the service needs: root
// with the rights to read the registry and write into the collector's directory.
TEST_F(LreputilDeploy, TheServiceKeepsOnlyTheRightsItNeeds) {
    if (!Installed("systemd-analyze")) GTEST_SKIP() << "systemd-analyze (systemd) is not installed";
    const ToolRun run = Run(
        {"/bin/sh", "-c",
         "systemd-analyze security --offline=yes '" + kUnits + "lreputil-metrics.service' 2>&1"});
    ASSERT_EQ(run.status, 0) << run.out;
    const std::set<std::string> accepted = {
        "RootDirectory=/RootImage=",  // the tool and its libraries are the host's
        "User=/DynamicUser=",         // the registry is root's
        "CapabilityBoundingSet=~CAP_(DAC_*|FOWNER|IPC_OWNER)",  // whoever owns the files
        "PrivateUsers=",  // a user namespace hides the owners of the registry's files
        "DeviceAllow=",   // ProtectClock's own allowance to read the clock
    };
    std::istringstream lines(run.out);
    std::set<std::string> exposed;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string mark, setting;
        if (words >> mark >> setting && mark == "\u2717" && accepted.count(setting) == 0)
            exposed.insert(setting);
    }
    EXPECT_TRUE(exposed.empty()) << run.out;
}

TEST_F(LreputilDeploy, TheAlertRulesPassTheirTests) {
    if (!Installed("promtool")) GTEST_SKIP() << "promtool (Debian's prometheus) is not installed";
    const ToolRun run = TestRules();
    EXPECT_EQ(run.status, 0) << run.out;
}

// Each condition of a rule that keeps an alert from firing where it must not is
// missed by a case of the rules' tests when it is taken away.
TEST_F(LreputilDeploy, TheRulesTestsCatchEachConditionTakenAway) {
    if (!Installed("promtool")) GTEST_SKIP() << "promtool (Debian's prometheus) is not installed";
    const struct {
        const char* from;
        const char* to;
    } faults[] = {
        {"\n          and changes(lrep_job_section_modified_timestamp_seconds[30m]) > 0", ""},
        {"for: 1d", "for: 1h"},
        {"\n          and ignoring(name) lrep_job_value_stored{name=\"sDB_PATH\"} == 0", ""},
        {"lrep_registry_findings{severity=\"problem\"}", "lrep_registry_findings"},
        {"{file=~\".*lreputil.prom\"}", ""},
        {" and lrep_jobs offset 1h > 0", ""},
    };
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.from);
        EXPECT_NE(TestRules(fault.from, fault.to).status, 0);
    }
}

TEST_F(LreputilDeploy, EveryDashboardQueryParsesAndNamesWhatTheToolWrites) {
    if (!Installed("promtool")) GTEST_SKIP() << "promtool (Debian's prometheus) is not installed";
    const std::string dashboard = kPrometheus + "lreputil-dashboard.json";
    const ToolRun clean = CheckDashboard(dashboard);
    EXPECT_EQ(clean.status, 0) << clean.err;
    const struct {
        const char* to;
        const char* complaint;
    } faults[] = {
        // A metric by its old name, and one that node_exporter does not write.
        {"rate(lrep_job_bytes_sent[$__rate_interval])", "lreputil writes no lrep_job_bytes_sent"},
        {"node_textfile_mtime_seconds - lrep_disk_bytes", "lreputil writes no lrep_disk_bytes"},
        {"rate(lrep_job_sent_bytes_total[5m]", "promtool refuses a query"},
    };
    const std::string text = ReadFile(dashboard);
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.to);
        const std::string planted = Scratch() + "/planted.json";
        WriteFile(
            planted,
            Replaced(
                text,
                "rate(lrep_job_sent_bytes_total{instance=~\\\"$instance\\\"}[$__rate_interval])",
                fault.to));
        const ToolRun run = CheckDashboard(planted);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(fault.complaint), std::string::npos) << run.err;
    }
}

}  // namespace
