/*
 * Drives one simulated host from its parent process. The constructor starts an anchor child whose
 * pid becomes the process group of every later child, so one negative-pid kill reaches all of
 * them. Prepare seeds the registry through the command-line tool and the library and records what
 * each job should later read. Scale or Soak then spawn the children and loop: they reap ended
 * children, respawn agents, and in Soak stop the group for checkpoints. Finish loads every journal
 * ever spawned into m_history, runs the checks and ends with ProbeWrites. m_children, m_journals
 * and m_ended tie spawning, reaping and journal loading together.
 */
#include "Conductor.h"

#include <hxos/System.h>
#include <lreputils/LREPUtils.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Process.h"

namespace hostsim {
namespace {

// Time past a deadline before WaitForAll kills what still runs and counts it as hung.
constexpr Nanos kGrace = 30 * kSecond;
constexpr Nanos kToolTimeout = 30 * kSecond;
// How long Checkpoint waits for every process of the group to show as stopped.
constexpr Nanos kStopTimeout = 10 * kSecond;
constexpr Nanos kLoopTick = 5 * kMillisecond;
// Soak's checkpoint gap is a fifth of its length held within these bounds: a 120 s soak gives 24
// s, a 20 s soak gives 10 s, a 10-minute soak gives 60 s.
constexpr Nanos kMinCheckpointGap = 10 * kSecond;
constexpr Nanos kMaxCheckpointGap = 60 * kSecond;
// Seconds before the alarm ends ProbeWrites' child, so a blocked write cannot stall Finish.
constexpr int kProbeAlarmSeconds = 60;
// GetLREPBlockSizeLevelKey's levels.
constexpr int kAppLevel = 2;
constexpr int kAppTypeLevel = 3;
constexpr int kClientLevel = 4;

// Linux process-state letters: stopped or traced, and also zombie or dead, since those run no more
// and cannot hold up a checkpoint.
bool Stopped(char state) {
    return state == 'T' || state == 't' || state == 'Z' || state == 'X';
}

}  // namespace

// m_journals starts with the conductor's own journal, so LoadJournals reads the intents and
// outcomes that SeedJob writes as well.
Conductor::Conductor(HostSettings host, ConductorPaths paths, unsigned int seed)
    : m_host(std::move(host)),
      m_paths(std::move(paths)),
      m_random(seed),
      m_jobs(MakeJobs(m_host.jobs)),
      m_journal(m_paths.journals + "/conductor"),
      m_journals{m_paths.journals + "/conductor"} {
    // A pid of zero or less here makes Prepare fail before anything is written.
    m_group = SpawnSelf({"anchor"}, 0);
}

// Every child gets SIGKILL before any is waited for, so they die together rather than one after
// another; the anchor goes last.
Conductor::~Conductor() {
    for (const auto& child : m_children) kill(child.first, SIGKILL);
    for (const auto& child : m_children) waitpid(child.first, nullptr, 0);
    if (m_group > 0) {
        kill(m_group, SIGKILL);
        waitpid(m_group, nullptr, 0);
    }
}

// Builds "reg set key name value [--int] --create"; for sPassword it runs "reg set key sPassword
// --value-stdin --create" and passes the value on standard input instead.
bool Conductor::RegSet(const std::string& key, const std::string& name, const std::string& value,
                       bool integer, std::string* problem) {
    std::vector<std::string> args = {"reg", "set", key, name};
    // The password goes through standard input, out of the process list.
    const bool secret = name == "sPassword";
    args.push_back(secret ? "--value-stdin" : value);
    if (integer) args.push_back("--int");
    args.push_back("--create");
    return RunTool(args, secret ? value : "", problem);
}

// problem must not be null. The message names at most the first four arguments: for RegSet that is
// "reg set key name", so the value, the fifth, never appears in it.
bool Conductor::RunTool(const std::vector<std::string>& args, const std::string& input,
                        std::string* problem) {
    std::vector<std::string> argv = ToolBase(m_paths.tool, m_host);
    argv.insert(argv.end(), args.begin(), args.end());
    const ToolRun run = RunProgram(argv, kToolTimeout, input);
    if (run.status == 0) return true;
    *problem = "lreputil";
    for (size_t i = 0; i < args.size() && i < 4; ++i) *problem += " " + args[i];
    *problem += " failed (status " + std::to_string(run.status) + "): " + run.err;
    return false;
}

// The time stored in m_expected marks from when the block size expected without the client level
// applies. A failure is counted as a crash.
bool Conductor::RemoveClientLevelBlockSize() {
    std::string problem;
    if (!RunTool({"reg", "unset", m_clientLevelKey, value::kBlockSize}, "", &problem)) {
        m_findings.Note("the client level's block size could not be removed: " + problem);
        ++m_crashes;
        return false;
    }
    m_expected.clientLevelRemovedAt = Now();
    return true;
}

// Stops at the first failing step and leaves its reason in problem; every job must be seeded
// before ExpectBlockSizes runs, since it reads m_levelKeys for each index.
bool Conductor::Prepare(std::string* problem) {
    if (!m_journal.IsOpen() || m_group <= 0) {
        *problem = "cannot open the conductor's journal or start its process group";
        return false;
    }
    if (!m_host.Apply()) {
        *problem = "cannot open the debug log " + m_host.log;
        return false;
    }
    // A set, so a virtual client shared by several jobs is marked once.
    std::set<unsigned long> virtualClients;
    for (const JobPlan& plan : m_jobs)
        if (plan.virtualClient != 0) virtualClients.insert(plan.virtualClient);
    for (unsigned long client : virtualClients)
        if (!RegSet("~ClientProperties/" + std::to_string(client), "bIsVirtualClient", "1", true,
                    problem))
            return false;
    // The client level's key is built from the first job's plan alone, so there must be at least
    // one job.
    m_clientLevelKey = BuildJob(m_jobs[0])->GetLREPBlockSizeLevelKey(kClientLevel);
    if (!lreptest::MakeDirectories(m_paths.jobResults) ||
        !RegSet("~JobResults/" + m_host.clientName, "sJobResultsDir", m_paths.jobResults, false,
                problem) ||
        !RegSet("~ServiceBay/LREP", "sPassword", Secret(), false, problem) ||
        !RegSet(m_clientLevelKey, value::kBlockSize, std::to_string(kClientLevelBlockSize), true,
                problem))
        return false;
    for (int index = 0; index < m_host.jobs; ++index)
        if (!SeedJob(index, problem)) return false;
    ExpectBlockSizes();

    // Reads the password back through the library's own path to confirm the stored value is what
    // it returns.
    std::string user, password;
    unsigned long port = 0;
    LREPUtils::GetNDMPCredsForOssvHost(user, password, port);
    if (password != Secret()) *problem = "the NDMP password did not read back as stored";
    return password == Secret();
}

// Stores the application and application-type sizes, the volume size and the job's registry setup,
// each library call journaled as an intent before and an outcome with its start and end after. It
// then refuses a job whose section file matches an earlier job's.
bool Conductor::SeedJob(int index, std::string* problem) {
    const JobPlan& plan = m_jobs[static_cast<size_t>(index)];
    const std::unique_ptr<LREPUtils> job = BuildJob(plan);
    const std::string appKey = job->GetLREPBlockSizeLevelKey(kAppLevel);
    const std::string appTypeKey = job->GetLREPBlockSizeLevelKey(kAppTypeLevel);
    // Kept for ExpectBlockSizes even when the plan stores no size at either level.
    m_levelKeys[index] = {appKey, appTypeKey};
    if ((plan.appLevelBlockSize && !StoreLevelBlockSize(appKey, kAppLevelBase, problem)) ||
        (plan.appTypeLevelBlockSize &&
         !StoreLevelBlockSize(appTypeKey, kAppTypeLevelBase, problem)))
        return false;
    // ok gathers every step's failure while the later steps still run, so the whole setup is
    // journaled before the job is refused.
    bool ok = true;
    if (plan.volumeBlockSize != 0) {
        m_journal.Intent(index, value::kBlockSize, std::to_string(plan.volumeBlockSize));
        const Nanos start = Now();
        ok = job->WriteRegInt(nullptr, value::kBlockSize, plan.volumeBlockSize);
        m_journal.Outcome("seed", ok, start, Now());
    }
    // Pass 0 of this job: the same job id and snap path that the intents below record.
    job->m_ullJobId = JobIdOf(index, 0);
    job->m_sSnapDevicePath = SnapPathOf(index, 0);
    job->m_ulBackupType = 1;
    m_journal.Intent(index, value::kSnapPath, job->m_sSnapDevicePath);
    m_journal.Intent(index, value::kForceFull, "1");
    m_journal.Intent(index, value::kJobId, std::to_string(JobIdOf(index, 0)));
    const Nanos start = Now();
    // The call comes first in the expression, so it runs even when an earlier step already failed.
    ok = !job->SetupRegistryForReplication().IsError() && ok;
    m_journal.Outcome("seed", ok, start, Now());

    const std::string file = m_host.SectionFileOf(job->GetRegSection(nullptr));
    std::string dbPath;
    ok = !job->GenerateLREPDBFilePath(dbPath).IsError() && ok;
    // Compares against the jobs seeded before this one; sharing a section would let two jobs
    // overwrite each other's values.
    for (const auto& other : m_jobSections) {
        if (other.second != file) continue;
        *problem = "jobs " + std::to_string(other.first) + " and " + std::to_string(index) +
                   " share the section " + file;
        return false;
    }
    if (!ok) {
        *problem = "job " + std::to_string(index) + " (section " + file + ") cannot be set up";
        return false;
    }
    m_jobSections[index] = file;
    m_expected.dbPath[index] = dbPath;
    return true;
}

// Each key gets one size however many jobs share it; the first call decides, and later calls
// succeed without touching the registry.
bool Conductor::StoreLevelBlockSize(const std::string& key, int base, std::string* problem) {
    if (m_levelBlockSizes.count(key) != 0) return true;
    m_levelBlockSizes[key] = LevelBlockSizeFor(key, base);
    return RegSet(key, value::kBlockSize, std::to_string(m_levelBlockSizes[key]), true, problem);
}

// The levels in the order GetLREPBlockSize tries them; found at the job's own level
// is the only success. Without the client level's size, a job that would find it
// there takes the default.
void Conductor::ExpectBlockSizes() {
    for (int index = 0; index < m_host.jobs; ++index) {
        const JobPlan& plan = m_jobs[static_cast<size_t>(index)];
        const auto app = m_levelBlockSizes.find(m_levelKeys[index].first);
        const auto appType = m_levelBlockSizes.find(m_levelKeys[index].second);
        // The client level is the fallback. A plan with a volume size expects that size at the
        // volume level; without one, an application size found in m_levelBlockSizes wins over an
        // application-type size.
        BlockSizeExpectation want{RoundedBlockSize(kClientLevelBlockSize), BlockSizeLevel::kClient};
        if (plan.volumeBlockSize != 0)
            want = {RoundedBlockSize(static_cast<unsigned int>(plan.volumeBlockSize)),
                    BlockSizeLevel::kVolume};
        else if (app != m_levelBlockSizes.end())
            want = {RoundedBlockSize(static_cast<unsigned int>(app->second)),
                    BlockSizeLevel::kApplication};
        else if (appType != m_levelBlockSizes.end())
            want = {RoundedBlockSize(static_cast<unsigned int>(appType->second)),
                    BlockSizeLevel::kAppType};
        m_expected.blockSize[index] = want;
        // Only a job that would find its size at the client level changes when that level is
        // removed: it then expects kDefaultBlockSize.
        m_expected.blockSizeWithoutClientLevel[index] =
            want.level == BlockSizeLevel::kClient
                ? BlockSizeExpectation{kDefaultBlockSize, BlockSizeLevel::kDefault}
                : want;
    }
}

// Host arguments go right after the role word: {"agent","--job","3"} becomes {"agent", host
// args..., "--job","3","--journal",path,"--deadline",n}. A failed start is counted as a crash and
// records no child.
pid_t Conductor::Spawn(const std::vector<std::string>& args, const Child& child) {
    std::vector<std::string> argv = args;
    const std::vector<std::string> host = m_host.Args();
    argv.insert(argv.begin() + 1, host.begin(), host.end());
    argv.insert(argv.end(),
                {"--journal", child.journal, "--deadline", std::to_string(child.deadline)});
    const pid_t pid = SpawnSelf(argv, m_group);
    if (pid <= 0) {
        m_findings.Note("cannot start a process: " + std::string(strerror(errno)));
        ++m_crashes;
        return pid;
    }
    m_children[pid] = child;
    if (child.role == Role::kAgent) m_agentPids.insert(pid);
    // The journal stays listed after the child ends, so LoadJournals keeps reading it.
    m_journals.push_back(child.journal);
    // Only killable children appear in the roster, so only their coming and going makes it stale.
    if (child.killable) m_rosterChanged = true;
    return pid;
}

bool Conductor::SpawnAgent(int job, bool steady, unsigned int passes, Nanos deadline) {
    // Once serials pass kMaxSerial no agent starts, and the caller gets false.
    if (m_nextSerial > kMaxSerial) return false;
    const int serial = m_nextSerial++;
    // Rotating agents, the non-steady ones, are the killable ones listed in the roster.
    Child child{Role::kAgent, m_paths.journals + "/agent-" + std::to_string(serial),
                job,          steady,
                !steady,      deadline};
    std::vector<std::string> args = {"agent",
                                     "--job",
                                     std::to_string(job),
                                     "--serial",
                                     std::to_string(serial),
                                     "--passes",
                                     std::to_string(passes)};
    if (m_watching) args.push_back("--watch");
    return Spawn(args, child) > 0;
}

// Three times in four the job of an agent that works alone, so that two agents run
// most jobs at once and read what the other just wrote; otherwise the next job in
// turn.
int Conductor::NextJob() {
    // Counts every agent, steady ones included. With one agent on job 0 and two on job 1, alone is
    // {0}; when m_random() % 4 is nonzero, job 0 is returned. m_host.jobs must be above zero.
    std::map<int, int> agentsOnJob;
    for (const auto& child : m_children)
        if (child.second.role == Role::kAgent) ++agentsOnJob[child.second.job];
    std::vector<int> alone;
    for (const auto& [job, agents] : agentsOnJob)
        if (agents == 1) alone.push_back(job);
    if (!alone.empty() && m_random() % 4 != 0) return alone[m_random() % alone.size()];
    return m_nextJob++ % m_host.jobs;
}

// From 20 to 199 passes.
unsigned int Conductor::RotatingPasses() {
    return 20 + m_random() % 180;
}

// One "pid start-time" line per killable child; the start time lets a reader tell the listed
// process from a later one that reuses its pid.
void Conductor::WriteRoster() {
    std::string roster;
    for (const auto& child : m_children)
        if (child.second.killable)
            roster +=
                std::to_string(child.first) + " " + std::to_string(StartTime(child.first)) + "\n";
    lreptest::ReplaceFile(m_paths.roster, roster);
    m_rosterChanged = false;
}

// Collects every ended child without blocking. Pids not in m_children are skipped. A SIGKILL
// already counted as a hang is not counted again; a SIGKILL on a killable child is a kill; any
// other signal or a nonzero exit is a crash, a steady agent's SIGKILL included. Reap(0) never
// respawns.
void Conductor::Reap(Nanos respawnUntil) {
    int status = 0;
    pid_t pid;
    while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
        const auto found = m_children.find(pid);
        if (found == m_children.end()) continue;
        // Copied before erase, which would leave found dangling.
        const Child child = found->second;
        m_children.erase(found);
        // Keyed by journal so LoadJournals can give each finished child's calls an end.
        m_ended[child.journal] = Now();
        if (child.killable) m_rosterChanged = true;
        const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        if (killed && m_killedAsHung.count(pid) != 0) continue;
        if (killed && child.killable) {
            ++m_kills;
        } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            ++m_crashes;
            m_findings.Note("crash: " + child.journal.substr(child.journal.rfind('/') + 1) +
                            " ended with wait status " + std::to_string(status));
        }
        if (child.role == Role::kAgent && Now() < respawnUntil)
            SpawnAgent(child.steady ? child.job : NextJob(), child.steady,
                       child.steady ? 0 : RotatingPasses(), child.deadline);
    }
}

// First reaps until the deadline, then kills what is left as hung, then reaps those;
// m_killedAsHung keeps Reap from counting them again as crashes.
void Conductor::WaitForAll(Nanos deadline) {
    while (!m_children.empty() && Now() < deadline) {
        Reap(0);
        SleepFor(kLoopTick);
    }
    for (const auto& child : m_children) {
        ++m_hangs;
        m_findings.Note(
            "hang: " + child.second.journal.substr(child.second.journal.rfind('/') + 1) +
            " still ran after its deadline and the grace period; killed");
        m_killedAsHung.insert(child.first);
        kill(child.first, SIGKILL);
    }
    // No deadline here, since SIGKILL cannot be caught or ignored.
    while (!m_children.empty()) {
        Reap(0);
        SleepFor(kLoopTick);
    }
}

// One steady agent on each job from 0 to agents-1. The rate counts only calls between start and
// end: 3000 calls in a 10 s run give 300 per second.
double Conductor::Scale(int agents, Nanos length) {
    const Nanos start = Now();
    const Nanos end = start + length;
    for (int job = 0; job < agents; ++job) SpawnAgent(job, true, 0, end);
    WaitForAll(end + kGrace);
    LoadJournals();
    return static_cast<double>(m_history.CallsBetween(start, end)) * kSecond /
           static_cast<double>(length);
}

void Conductor::Soak(Nanos length, int agents) {
    m_watching = true;
    m_soakStart = Now();
    m_soakEnd = m_soakStart + length;
    // A quarter of the agents, at least one, are steady: 10 agents give steady agents on jobs 0
    // and 1, and m_nextJob starts at 2 so rotating agents first go to other jobs.
    const int steady = std::max(1, agents / 4);
    m_nextJob = std::max(m_nextJob, steady);
    for (int slot = 0; slot < agents; ++slot) {
        const bool isSteady = slot < steady;
        SpawnAgent(isSteady ? slot : NextJob(), isSteady, isSteady ? 0 : RotatingPasses(),
                   m_soakEnd);
    }
    Spawn({"operator", "--tool", m_paths.tool, "--seed", std::to_string(m_random())},
          Child{Role::kOperator, m_paths.journals + "/operator", 0, false, false, m_soakEnd});
    // Written before the chaos process starts, so the roster file already exists when it reads it.
    WriteRoster();
    Spawn({"chaos", "--roster", m_paths.roster, "--seed", std::to_string(m_random())},
          Child{Role::kChaos, m_paths.journals + "/chaos", 0, false, false, m_soakEnd});

    const Nanos gap = std::clamp(length / 5, kMinCheckpointGap, kMaxCheckpointGap);
    Nanos nextCheckpoint = m_soakStart + gap;
    while (Now() < m_soakEnd) {
        // Respawning stops one second before the end.
        Reap(m_soakEnd - kSecond);
        if (m_rosterChanged) WriteRoster();
        // A checkpoint is skipped when less than half a gap would remain before the end.
        if (Now() >= nextCheckpoint && Now() + gap / 2 < m_soakEnd) {
            Checkpoint();
            nextCheckpoint = Now() + gap;
        }
        SleepFor(kLoopTick);
    }
    WaitForAll(m_soakEnd + kGrace);
}

// Polls every millisecond and checks at least once even past the deadline. A process whose state
// cannot be read does not hold up the answer; the anchor is in the group and is checked too.
bool Conductor::WaitUntilStopped(Nanos deadline) const {
    do {
        bool all = true;
        for (pid_t pid : ProcessesInGroup(m_group)) {
            char state = 0;
            pid_t group = 0;
            if (StateAndGroup(pid, &state, &group) && !Stopped(state)) all = false;
        }
        if (all) return true;
        SleepFor(kMillisecond);
    } while (Now() < deadline);
    return false;
}

// Everything stops (SIGSTOP to the whole process group, the operator's tool
// included), the registry's files are read, and everything goes on; the files are
// judged while the host runs again.
void Conductor::Checkpoint() {
    const Nanos from = Now();
    // A negative pid signals the whole process group.
    kill(-m_group, SIGSTOP);
    const bool stopped = WaitUntilStopped(from + kStopTimeout);
    Snapshot snapshot;
    if (stopped) snapshot = TakeSnapshot(m_host.FocusDirectory(), Now());
    // The group is resumed even when it never stopped, so a failed checkpoint does not leave the
    // host frozen; the pause is recorded either way.
    kill(-m_group, SIGCONT);
    m_pauses.emplace_back(from, Now());
    if (!stopped) {
        ++m_hangs;
        m_findings.Note("hang: a process of the host did not stop for a checkpoint");
        return;
    }
    ++m_checkpoints;
    // Journals are read after the resume, while the host runs again.
    LoadJournals();
    CheckSnapshot(m_history, snapshot, m_jobSections, &m_findings);
}

void Conductor::LoadJournals() {
    for (const std::string& journal : m_journals) {
        const auto ended = m_ended.find(journal);
        // A child still running gets kNever as its end.
        m_history.Load(journal, ended != m_ended.end() ? ended->second : kNever);
    }
}

void Conductor::Finish(bool healthyWrites) {
    // Stale temporaries come from this snapshot, taken before ProbeWrites writes anything.
    const Snapshot snapshot = TakeSnapshot(m_host.FocusDirectory(), Now());
    m_staleTemporaries = snapshot.temporaries;
    LoadJournals();
    CheckSnapshot(m_history, snapshot, m_jobSections, &m_findings);
    CheckReads(m_history, &m_findings);
    CheckObservations(m_history, m_expected, healthyWrites, &m_findings);
    ProbeWrites();
}

// A temporary or a lock left by a killed agent must not stand in the way of the
// next write: one write to every job section, in a child that an alarm ends should
// a write block, must succeed and leave no temporary behind.
void Conductor::ProbeWrites() {
    // The child writes sHostProbe to every job's section and reports how many writes failed as
    // decimal text through the pipe. If the alarm ends it, or it exits with anything but 0, every
    // job counts as blocked.
    int report[2];
    if (pipe(report) != 0) return;
    hxos::Descriptor reader(report[0]), writer(report[1]);
    const pid_t child = fork();
    if (child == 0) {
        alarm(kProbeAlarmSeconds);
        int failed = 0;
        for (const JobPlan& plan : m_jobs)
            if (!BuildJob(plan)->WriteRegStr(nullptr, "sHostProbe", "1")) ++failed;
        const std::string text = std::to_string(failed);
        _exit(lreptest::WriteAll(writer.Get(), text) ? 0 : 1);
    }
    // Closing the parent's write end lets the read see end of file if the child dies without
    // writing, instead of waiting forever.
    writer = hxos::Descriptor();
    // Zeroed, and read with one byte left over, so the text is terminated for std::stol.
    char buffer[32] = {};
    const ssize_t n = child > 0 ? read(reader.Get(), buffer, sizeof buffer - 1) : -1;
    int status = 0;
    if (child > 0) waitpid(child, &status, 0);
    if (n <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        m_blockedWrites = m_host.jobs;
        m_findings.Note("blocked: the writes after the run did not finish (wait status " +
                        std::to_string(status) + ")");
    } else {
        m_blockedWrites = std::stol(buffer);
        if (m_blockedWrites > 0)
            m_findings.Note("blocked: " + std::to_string(m_blockedWrites) +
                            " writes after the run failed");
    }
    // Taken after the probe, so temporaries its writes left behind are counted apart from the
    // earlier stale ones.
    m_temporariesAfterProbe = TakeSnapshot(m_host.FocusDirectory(), Now()).temporaries;
}

}  // namespace hostsim
