#pragma once

#include <sys/types.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Host.h"
#include "Jobs.h"
#include "Journal.h"
#include "Oracle.h"

namespace hostsim {

// Where a conductor keeps what is not the registry.
struct ConductorPaths {
    std::string tool;        // the operator's tool
    std::string journals;    // one journal per process
    std::string roster;      // the agents the chaos process may kill
    std::string jobResults;  // the job-results directory of the focus client
};

// The parent of every process of the host: it prepares the registry, starts the
// agents, the operator and the chaos process, replaces the agents that end,
// pauses everything at checkpoints to look at the registry, and in the end runs
// the oracle over the journals. Every child dies with it (PR_SET_PDEATHSIG) and
// none outlives its deadline by more than a grace period, after which it is
// killed and counted as hung.
class Conductor {
  public:
    Conductor(HostSettings host, ConductorPaths paths, unsigned int seed);
    ~Conductor();
    Conductor(const Conductor&) = delete;
    Conductor& operator=(const Conductor&) = delete;

    // Seeds the registry (client kinds, job-results directory, NDMP password,
    // block sizes at every level) and sets every job up, journaled as serial 0.
    bool Prepare(std::string* problem);

    // k agents, each on its own job, for the length of time: library calls per
    // second.
    double Scale(int agents, Nanos length);
    // The day under chaos: steady agents (never killed, watched for leaks),
    // each agent with a thread that watches its job, rotating agents (killed by the chaos process
    // or ending after some passes, replaced on another job or beside an agent already on one), the
    // operator, and checkpoints.
    void Soak(Nanos length, int agents);
    // Starts an agent that runs until the deadline; false when no serial is left.
    bool SpawnAgent(int job, bool steady, unsigned int passes, Nanos deadline);
    // Removes the client level's block size, while no agent works: the jobs that
    // found their size there take the default from then on. False (counted as a
    // failed process) when the tool could not.
    bool RemoveClientLevelBlockSize();
    // Reaps ended children, replacing agents until respawnUntil.
    void Reap(Nanos respawnUntil);
    // Waits for every child to end by the deadline; the rest are killed as hung.
    void WaitForAll(Nanos deadline);
    // The oracle over the whole run: the stored state now, every read, every
    // observation, and a write to every job against anything left in its way.
    void Finish(bool healthyWrites);

    const History& history() const { return m_history; }
    const Findings& findings() const { return m_findings; }
    const std::vector<std::pair<Nanos, Nanos>>& Pauses() const { return m_pauses; }
    // The pids of every agent, to tell their log lines from the tool's.
    const std::set<pid_t>& AgentPids() const { return m_agentPids; }
    long Kills() const { return m_kills; }
    long Crashes() const { return m_crashes; }
    long Hangs() const { return m_hangs; }
    int Checkpoints() const { return m_checkpoints; }
    long StaleTemporaries() const { return m_staleTemporaries; }
    long BlockedWrites() const { return m_blockedWrites; }
    long TemporariesAfterProbe() const { return m_temporariesAfterProbe; }
    Nanos SoakStart() const { return m_soakStart; }
    Nanos SoakEnd() const { return m_soakEnd; }

  private:
    enum class Role { kAgent, kOperator, kChaos };
    struct Child {
        Role role;
        std::string journal;
        int job = 0;
        bool steady = false;
        bool killable = false;
        Nanos deadline = 0;
    };

    bool RegSet(const std::string& key, const std::string& name, const std::string& value,
                bool integer, std::string* problem);
    bool RunTool(const std::vector<std::string>& args, const std::string& input,
                 std::string* problem);
    bool SeedJob(int index, std::string* problem);
    bool StoreLevelBlockSize(const std::string& key, int base, std::string* problem);
    void ExpectBlockSizes();
    pid_t Spawn(const std::vector<std::string>& args, const Child& child);
    int NextJob();
    unsigned int RotatingPasses();
    void WriteRoster();
    void Checkpoint();
    bool WaitUntilStopped(Nanos deadline) const;
    void LoadJournals();
    void ProbeWrites();

    HostSettings m_host;
    ConductorPaths m_paths;
    std::mt19937 m_random;
    std::vector<JobPlan> m_jobs;
    Journal m_journal;
    pid_t m_group = -1;  // a child that only keeps the process group alive
    std::map<pid_t, Child> m_children;
    std::vector<std::string> m_journals;
    std::map<std::string, Nanos> m_ended;
    std::set<pid_t> m_killedAsHung;
    std::set<pid_t> m_agentPids;
    int m_nextSerial = 1;
    int m_nextJob = 0;
    bool m_rosterChanged = false;
    bool m_watching = false;  // agents start with a watcher thread (the day under chaos)

    std::map<int, std::string> m_jobSections;
    std::string m_clientLevelKey;
    std::map<int, std::pair<std::string, std::string>> m_levelKeys;  // application, its type
    std::map<std::string, int> m_levelBlockSizes;                    // by key
    Expectations m_expected;

    History m_history;
    Findings m_findings;
    std::vector<std::pair<Nanos, Nanos>> m_pauses;
    long m_kills = 0;
    long m_crashes = 0;
    long m_hangs = 0;
    int m_checkpoints = 0;
    long m_staleTemporaries = 0;
    long m_blockedWrites = 0;
    long m_temporariesAfterProbe = 0;
    Nanos m_soakStart = 0;
    Nanos m_soakEnd = 0;
};

}  // namespace hostsim
