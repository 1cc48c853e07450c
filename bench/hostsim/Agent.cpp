// The replication agent: builds its job's context, sets the job up for the run,
// then goes through replication passes until its deadline or its last pass, as
// the agent does with the job context, journaling every call.

#include <lreputils/HXPlatformSettings.h>
#include <lreputils/LREPUtils.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "Host.h"
#include "Jobs.h"
#include "Journal.h"
#include "Plant.h"
#include "Process.h"

namespace hostsim {
namespace {

constexpr Nanos kSetUpRetry = 20 * kMillisecond;
// Descriptors and memory are measured between passes, when no call holds any, from
// this pass on (every path of a pass has run by then) and every as many passes.
constexpr unsigned int kUsageEvery = 256;
// The watcher's rest between two looks: short beside a write's fsync, so that it
// reads a value several times while another process replaces it.
constexpr Nanos kWatchGap = 500 * 1000;
constexpr int kAppTypeLevel = 3;

class Agent {
  public:
    Agent(const HostSettings& host, const JobPlan& plan, const AgentOptions& options)
        : m_host(host),
          m_plan(plan),
          m_options(options),
          m_journal(options.journal),
          m_secret(Secret()) {}

    int Run() {
        if (!m_journal.IsOpen()) return 3;
        m_job = Construct();
        Plant plant = Plant::kNone;
        PlantByName(m_host.plant, &plant);
        const std::shared_ptr<void> planted = InstallPlant(
            plant, m_host.SectionFileOf(m_job->GetLREPBlockSizeLevelKey(kAppTypeLevel)));
        if (!SetUp()) return 0;
        if (m_options.watch) m_watcher = std::thread([this] { Watch(); });
        const unsigned int last =
            m_options.passes == 0 ? kMaxPass : std::min(m_options.passes, kMaxPass);
        for (unsigned int pass = 0; pass < last && Now() < m_options.deadline; ++pass) Pass(pass);
        m_stop = true;
        if (m_watcher.joinable()) m_watcher.join();
        return 0;
    }

  private:
    // The request and LUN forms read the job id as the constructor's last step: for
    // them the call is journaled as that read.
    std::unique_ptr<LREPUtils> Construct() {
        const Nanos start = Now();
        std::unique_ptr<LREPUtils> job = BuildJob(m_plan);
        const Nanos end = Now();
        if (m_plan.form == JobPlan::Form::kIds) {
            m_journal.Call("construct", true, start, end);
            return job;
        }
        const unsigned long long id = job->m_ullJobId;
        m_journal.Read("construct", m_options.job, value::kJobId, id != 0,
                       std::to_string(static_cast<long long>(id)), start, end);
        return job;
    }

    // A second thread watches the job as a status display would, with a context
    // of its own: it reads the values that the agents of the job write, over and
    // over, so that they are read while another process replaces them.
    void Watch() {
        const std::unique_ptr<LREPUtils> job = Construct();
        while (!m_stop) {
            {
                const std::lock_guard<std::mutex> measuring(m_watching);
                ReadCheckpoint("watch-chkpt", *job);
                ReadBytesSent("watch-bytes-sent", *job);
            }
            SleepFor(kWatchGap);
        }
    }

    // A new run of the job: a new job id and snapshot; set-up is tried again while
    // it fails (a full disk), as the agent would before giving up on the run.
    bool SetUp() {
        LREPUtils& job = *m_job;
        job.m_ullJobId = JobIdOf(m_options.job, m_options.serial);
        job.m_sSnapDevicePath = SnapPathOf(m_options.job, m_options.serial);
        job.m_ulBackupType = m_options.serial % 2 == 1 ? 1 : 2;
        while (Now() < m_options.deadline) {
            m_journal.Intent(m_options.job, value::kSnapPath, job.m_sSnapDevicePath);
            m_journal.Intent(m_options.job, value::kForceFull, job.m_ulBackupType == 1 ? "1" : "0");
            m_journal.Intent(m_options.job, value::kJobId,
                             std::to_string(static_cast<long long>(job.m_ullJobId)));
            const Nanos start = Now();
            const bool ok = !job.SetupRegistryForReplication().IsError();
            m_journal.Outcome("setup", ok, start, Now());
            if (ok) return true;
            SleepFor(kSetUpRetry);
        }
        return false;
    }

    void Pass(unsigned int pass) {
        LREPUtils& job = *m_job;
        Read("read-force-full", value::kForceFull, [&](std::string* text) {
            int flag = 0;
            const bool found = !job.GetForceFullSetting(flag).IsError();
            *text = std::to_string(flag);
            return found;
        });
        ReadCheckpoint("read-chkpt", job);
        ReadBytesSent("read-bytes-sent", job);
        const int checkpoint = CheckpointOf(m_options.serial, pass);
        Write("write-chkpt", value::kCheckpoint, std::to_string(checkpoint),
              [&] { return job.WriteRegInt(nullptr, value::kCheckpoint, checkpoint); });
        const unsigned long long bytes = BytesSentOf(m_options.serial, pass);
        Write("write-bytes-sent", value::kBytesSent, std::to_string(bytes),
              [&] { return !job.SetTotalBytesTransferredInReg(bytes).IsError(); });
        BlockSize();
        DbPath();
        if (pass % 4 == 3) ReadPaths();
        if (pass % 8 == 7) ClearForceFullAndStoreDbPath();
        if (pass % 16 == 15) Credentials();
        if ((pass + 1) % kUsageEvery == 0) {
            // The watcher holds no descriptor meanwhile.
            const std::lock_guard<std::mutex> measuring(m_watching);
            m_journal.Usage(DescriptorCount(getpid()), ResidentKib(getpid()), pass + 1);
        }
    }

    void ReadCheckpoint(const char* op, LREPUtils& job) {
        Read(op, value::kCheckpoint, [&](std::string* text) {
            unsigned long long checkpoint = 0;
            const bool found = !job.GetChkPtNum1(checkpoint).IsError();
            *text = std::to_string(static_cast<long long>(checkpoint));
            return found;
        });
    }

    void ReadBytesSent(const char* op, LREPUtils& job) {
        Read(op, value::kBytesSent, [&](std::string* text) {
            HXUint64 bytes = 0;
            const bool found = !job.GetTotalBytesTransferredFromReg(bytes).IsError();
            *text = std::to_string(bytes);
            return found;
        });
    }

    void BlockSize() {
        unsigned int size = 0;
        const Nanos start = Now();
        const bool ok = !m_job->GetLREPBlockSize(size).IsError();
        m_journal.BlockSize(m_options.job, size, ok, start, Now());
    }

    void DbPath() {
        std::string path;
        const Nanos start = Now();
        const bool ok = !m_job->GenerateLREPDBFilePath(path).IsError();
        m_journal.DbPath(m_options.job, ok, path, start, Now());
        if (ok) m_dbPath = path;
    }

    void ReadPaths() {
        Read("read-snap-path", value::kSnapPath,
             [&](std::string* text) { return !m_job->GetSnapShotPath(*text).IsError(); });
        Read("read-db-path", value::kDbPath,
             [&](std::string* text) { return !m_job->GetLREPDBFilePath(*text).IsError(); });
    }

    // After a full run the agent clears the request for one and records where its
    // checksum database lives.
    void ClearForceFullAndStoreDbPath() {
        Write("clear-force-full", value::kForceFull, "0",
              [&] { return !m_job->SetForceFullSettingInReg(0).IsError(); });
        if (m_dbPath.empty()) return;
        Write("write-db-path", value::kDbPath, m_dbPath,
              [&] { return !m_job->WriteLREPDBFilePath(m_dbPath).IsError(); });
    }

    void Credentials() {
        std::string user, password;
        unsigned long port = 0;
        const Nanos start = Now();
        LREPUtils::GetNDMPCredsForOssvHost(user, password, port);
        const Nanos end = Now();
        const int state = password == m_secret                                    ? 0
                          : password == HXPlatformSettings::defaultNdmpPassword() ? 1
                                                                                  : 2;
        m_journal.Credentials(state, start, end);
    }

    template <typename Get>
    void Read(const char* op, const char* name, Get get) {
        std::string text;
        const Nanos start = Now();
        const bool found = get(&text);
        const Nanos end = Now();
        m_journal.Read(op, m_options.job, name, found, text, start, end);
    }

    template <typename Set>
    void Write(const char* op, const char* name, const std::string& text, Set set) {
        m_journal.Intent(m_options.job, name, text);
        const Nanos start = Now();
        const bool ok = set();
        m_journal.Outcome(op, ok, start, Now());
    }

    const HostSettings& m_host;
    const JobPlan& m_plan;
    const AgentOptions& m_options;
    Journal m_journal;
    const std::string m_secret;
    std::unique_ptr<LREPUtils> m_job;
    std::string m_dbPath;
    std::thread m_watcher;
    std::atomic<bool> m_stop{false};
    std::mutex m_watching;
};

}  // namespace

int RunAgent(const HostSettings& host, const AgentOptions& options) {
    if (!host.Apply()) return 4;
    const std::vector<JobPlan> jobs = MakeJobs(host.jobs);
    if (options.job < 0 || options.job >= static_cast<int>(jobs.size())) return 2;
    return Agent(host, jobs[static_cast<size_t>(options.job)], options).Run();
}

}  // namespace hostsim
