// The operator: runs the tool's looking commands over the host's jobs, now and
// then a `job set`, as a person at the host would while the agents work. Each run
// is load, and a check: on a healthy registry a looking command succeeds, no
// output shows the NDMP password, and the values that `job show`, `job list` and
// `export` show are journaled as reads over the tool's run, which the oracle
// judges as it judges the agents' own.

#include <iterator>
#include <nlohmann/json.hpp>
#include <random>

#include "Host.h"
#include "Jobs.h"
#include "Journal.h"
#include "Process.h"
#include "ToolReads.h"

namespace hostsim {
namespace {

constexpr Nanos kToolTimeout = 20 * kSecond;
constexpr int kCommandsPerSet = 10;

// reg check reports a temporary file while a writer holds it (and one that a
// killed agent left until the next write removes it): on a live host that is no
// fault. The output's shape may change, so any array of findings is looked at
// loosely: every finding must name a temporary.
bool OnlyTemporaries(const std::string& out) {
    const nlohmann::json json = nlohmann::json::parse(out, nullptr, false);
    if (json.is_discarded()) return false;
    for (const auto& item : json.items()) {
        if (!item.value().is_array()) continue;
        for (const auto& finding : item.value())
            if (finding.dump().find("temporar") == std::string::npos) return false;
        return true;
    }
    return false;
}

class Operator {
  public:
    Operator(const HostSettings& host, const OperatorOptions& options)
        : m_host(host),
          m_options(options),
          m_jobs(MakeJobs(host.jobs)),
          m_journal(options.journal),
          m_secret(Secret()),
          m_random(options.seed) {}

    int Run() {
        if (!m_journal.IsOpen()) return 3;
        for (int n = 1, looks = 0; Now() < m_options.deadline; ++n) {
            const int job = static_cast<int>(m_random() % m_jobs.size());
            if (n % kCommandsPerSet == 0)
                SetForceFull(job);
            else
                Look(looks++, job);
            SleepFor((20 + static_cast<Nanos>(m_random() % 80)) * kMillisecond);
        }
        return 0;
    }

  private:
    // A looking command, in an order that asks about single jobs most often.
    void Look(int n, int job) {
        struct Command {
            const char* name;
            std::vector<std::string> args;
            bool perJob;
        };
        static const Command kCommands[] = {
            {"job show", {"job", "show"}, true},    {"job block-size", {"job", "block-size"}, true},
            {"job list", {"job", "list"}, false},   {"job show", {"job", "show"}, true},
            {"reg check", {"reg", "check"}, false}, {"job block-size", {"job", "block-size"}, true},
            {"host ndmp", {"host", "ndmp"}, false}, {"job show", {"job", "show"}, true},
            {"reg check", {"reg", "check"}, false}, {"export", {"export"}, true}};
        const Command& command = kCommands[static_cast<size_t>(n) % std::size(kCommands)];
        std::vector<std::string> args = command.args;
        if (command.perJob) AddSelection(job, &args);
        const Nanos start = Now();
        const ToolRun run = Run(args);
        const Nanos end = Now();
        const bool isCheck = command.args[0] == "reg";
        Record(command.name, run,
               run.status == 0 || (isCheck && run.status == 1 && OnlyTemporaries(run.out)), start,
               end);
        if (run.status != 0) return;
        for (const ShownRead& read : m_toolReads.Parse(command.name, job, run.out))
            m_journal.Read("tool-read", read.job, read.name.c_str(), read.found, read.value, start,
                           end);
    }

    // The operator asks for a full run: a write like the agents' own, journaled the
    // same way around the tool's run.
    void SetForceFull(int job) {
        std::vector<std::string> args = {"job", "set", "force-full", "1"};
        AddSelection(job, &args);
        m_journal.Intent(job, value::kForceFull, "1");
        const Nanos start = Now();
        const ToolRun run = Run(args);
        const Nanos end = Now();
        m_journal.Outcome("tool-write", run.status == 0, start, end);
        Record("job set", run, run.status == 0, start, end);
    }

    void AddSelection(int job, std::vector<std::string>* args) const {
        const std::vector<std::string> selection = ToolSelection(m_jobs[static_cast<size_t>(job)]);
        args->insert(args->end(), selection.begin(), selection.end());
    }

    ToolRun Run(const std::vector<std::string>& args) const {
        std::vector<std::string> argv = ToolBase(m_options.tool, m_host);
        argv.push_back("--json");
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProgram(argv, kToolTimeout);
    }

    void Record(const std::string& command, const ToolRun& run, bool ok, Nanos start, Nanos end) {
        std::string detail;
        if (!m_secret.empty() && (run.out.find(m_secret) != std::string::npos ||
                                  run.err.find(m_secret) != std::string::npos)) {
            ok = false;
            detail = "secret shown";
        } else if (run.timedOut) {
            detail = "no answer within the timeout";
        } else if (!ok) {
            detail = "status " + std::to_string(run.status) + ": " + run.err.substr(0, 300) +
                     run.out.substr(0, 300);
        }
        m_journal.Tool(command, ok, start, end, detail);
    }

    const HostSettings& m_host;
    const OperatorOptions& m_options;
    const std::vector<JobPlan> m_jobs;
    Journal m_journal;
    const std::string m_secret;
    std::mt19937 m_random;
    ToolReads m_toolReads;
};

}  // namespace

int RunOperator(const HostSettings& host, const OperatorOptions& options) {
    return Operator(host, options).Run();
}

}  // namespace hostsim
