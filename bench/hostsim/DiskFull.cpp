/*
 * Runs a disk-full scenario in a forked child. The child mounts a 2 MiB tmpfs under the run
 * directory and builds a Conductor whose registry and job-results directory live on it. Three
 * steady agents work on two jobs while a Filler takes every free byte during set windows. The
 * child then judges failed and acknowledged writes against those windows and checks the debug log.
 * Its result goes back to the parent as "name value" lines through a pipe; the exit code
 * kCannotMount instead marks the scenario as skipped, with the reason as the text.
 */
#include "DiskFull.h"

#include <fcntl.h>
#include <hxos/System.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "Conductor.h"
#include "Files.h"
#include "PrivateMount.h"

namespace hostsim {
namespace {

// Exit code that tells the parent the tmpfs could not be set up, so the run counts as skipped
// rather than failed.
constexpr int kCannotMount = 77;
constexpr int kJobs = 4;
constexpr Nanos kLength = 6 * kSecond;
constexpr Nanos kGrace = 30 * kSecond;
// How long after space is freed the log may still show failures caused by the full disk.
constexpr Nanos kLogSlack = 2 * kSecond;
// When the disk is full, from the start of the scenario.
const std::pair<Nanos, Nanos> kFullWindows[] = {{1000 * kMillisecond, 2500 * kMillisecond},
                                                {3500 * kMillisecond, 4500 * kMillisecond}};

// Takes every free byte of the file system, and takes again what failed writes
// give back, until freed.
class Filler {
  public:
    explicit Filler(std::string path) : m_path(std::move(path)) {}

    // Each size is written until a write returns 0 or fails, then the next smaller size takes what
    // is left: 64 KiB, then 4096 bytes, then single bytes. Called again and again, it also takes
    // back space that failed writes free. The file is reopened after Free.
    void TopUp() {
        if (!m_file.IsOpen())
            m_file = hxos::Descriptor(
                open(m_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
        static const std::string block(64 * 1024, 'f');
        for (size_t size : {block.size(), size_t{4096}, size_t{1}})
            while (write(m_file.Get(), block.data(), size) > 0) {
            }
    }

    // The descriptor is closed before the unlink, since an open descriptor would keep the file's
    // space held.
    void Free() {
        m_file = hxos::Descriptor();
        unlink(m_path.c_str());
    }

  private:
    std::string m_path;
    hxos::Descriptor m_file;
};

// A full window as clock times and as log stamps; the stamps bracket the log lines it may explain.
struct Window {
    Nanos from;
    Nanos to;
    std::string fromStamp;
    std::string toStamp;
};

class Scenario {
  public:
    // The Conductor is built here, inside the child after the mount, so its anchor and agents
    // share the child's mounts.
    Scenario(const DiskFullPaths& paths, unsigned int seed)
        : m_mount(paths.runDirectory + "/small"),
          m_conductor(Host(paths), Paths(paths), seed),
          m_filler(m_mount + "/filler"),
          m_log(paths.runDirectory + "/diskfull.log") {}

    DiskFullResult Run() {
        DiskFullResult result;
        result.ran = true;
        std::string problem;
        // A failed preparation is reported as a finding and a crash, and no agent starts.
        if (!m_conductor.Prepare(&problem)) {
            result.findings.Note("disk full: the registry could not be prepared: " + problem);
            ++result.crashes;
            return result;
        }
        const Nanos start = Now();
        // Two agents on one job, one on another.
        for (int job : {0, 1, 1}) m_conductor.SpawnAgent(job, true, 0, start + kLength);
        // Returns only after the last window and its log slack, reaping ended agents meanwhile.
        FillAndFree(start);
        m_conductor.WaitForAll(start + kLength + kGrace);
        // False for healthyWrites, since writes are meant to fail in this scenario.
        m_conductor.Finish(false);
        result.findings = m_conductor.findings();
        result.crashes = m_conductor.Crashes();
        result.hangs = m_conductor.Hangs();
        JudgeWrites(&result);
        std::vector<std::pair<std::string, std::string>> causes;
        for (const Window& window : m_windows)
            causes.emplace_back(window.fromStamp, window.toStamp);
        // The windows' stamp pairs are the causes the log check may accept for failure lines.
        result.log = CheckLog(m_log, Secret(), causes, m_conductor.AgentPids());
        return result;
    }

  private:
    static HostSettings Host(const DiskFullPaths& paths) {
        HostSettings host;
        // The registry sits on the small tmpfs, while the log and the journals stay outside it.
        host.root = paths.runDirectory + "/small/reg/";
        host.log = paths.runDirectory + "/diskfull.log";
        host.jobs = kJobs;
        return host;
    }

    static ConductorPaths Paths(const DiskFullPaths& paths) {
        const std::string journals = paths.runDirectory + "/diskfull-journals";
        lreptest::MakeDirectories(journals);
        return {paths.tool, journals, journals + "/roster",
                paths.runDirectory + "/small/jobresults"};
    }

    void FillAndFree(Nanos start) {
        for (const auto& full : kFullWindows) {
            WaitUntil(start + full.first);
            Window window{Now(), 0, LogStamp(), ""};
            while (Now() < start + full.second) {
                m_filler.TopUp();
                // Reaping with no respawn time, so agents that end inside a window are counted but
                // not replaced.
                m_conductor.Reap(0);
                SleepFor(2 * kMillisecond);
            }
            m_filler.Free();
            window.to = Now();
            // A write that began while full may log its failure a little later.
            WaitUntil(Now() + kLogSlack);
            window.toStamp = LogStamp();
            m_windows.push_back(window);
        }
    }

    void WaitUntil(Nanos instant) {
        while (Now() < instant) {
            m_conductor.Reap(0);
            SleepFor(5 * kMillisecond);
        }
    }

    // A failed write whose start-to-end span touches any window, ends included, is refused: one
    // from 2.4 s to 2.6 s meets a window ending at 2.5 s. Any other failed write is a finding.
    // Acknowledged writes are counted only when they start after the last window's end.
    void JudgeWrites(DiskFullResult* result) const {
        for (const auto& failed : m_conductor.history().FailedWrites()) {
            bool overlaps = false;
            for (const Window& window : m_windows)
                overlaps = overlaps || (failed.first <= window.to && failed.second >= window.from);
            if (overlaps) {
                ++result->refused;
                continue;
            }
            ++result->failedWhileFree;
            result->findings.Note("disk full: a write failed with space free");
        }
        const Nanos lastFree = m_windows.empty() ? 0 : m_windows.back().to;
        for (const auto& cell : m_conductor.history().Cells())
            for (const WriteEvent& write : cell.second.writes)
                if (write.acked && write.start > lastFree) ++result->ackedAfterFree;
    }

    std::string m_mount;
    Conductor m_conductor;
    Filler m_filler;
    std::string m_log;
    std::vector<Window> m_windows;
};

// One line per count, then incident and log lines; Decode must use the same names.
std::string Encode(const DiskFullResult& result) {
    std::ostringstream out;
    const FaultCounts& faults = result.findings.faults;
    out << "lost " << faults.lost << "\nphantom " << faults.phantom << "\nfalse_missing "
        << faults.falseMissing << "\ntorn " << faults.torn << "\nfailed_calls "
        << result.findings.failedCalls << "\nrefused " << result.refused << "\nfailed_while_free "
        << result.failedWhileFree << "\nacked_after_free " << result.ackedAfterFree << "\ncrashes "
        << result.crashes << "\nhangs " << result.hangs << "\nlog_lines " << result.log.lines
        << "\nlog_broken " << result.log.broken << "\nlog_secret " << result.log.secret
        << "\nlog_unexplained " << result.log.unexplainedFailures << "\nlog_failures "
        << result.log.failureLines << "\n";
    for (const std::string& incident : result.findings.incidents)
        out << "incident " << incident << "\n";
    for (const std::string& example : result.log.examples) out << "log " << example << "\n";
    return out.str();
}

// Names it does not know are skipped and missing counts stay zero; a count's text must be
// something std::stol accepts.
DiskFullResult Decode(const std::string& text) {
    DiskFullResult result;
    result.ran = true;
    std::istringstream lines(text);
    std::map<std::string, long*> numbers = {{"lost", &result.findings.faults.lost},
                                            {"phantom", &result.findings.faults.phantom},
                                            {"false_missing", &result.findings.faults.falseMissing},
                                            {"torn", &result.findings.faults.torn},
                                            {"failed_calls", &result.findings.failedCalls},
                                            {"refused", &result.refused},
                                            {"failed_while_free", &result.failedWhileFree},
                                            {"acked_after_free", &result.ackedAfterFree},
                                            {"crashes", &result.crashes},
                                            {"hangs", &result.hangs},
                                            {"log_lines", &result.log.lines},
                                            {"log_broken", &result.log.broken},
                                            {"log_secret", &result.log.secret},
                                            {"log_unexplained", &result.log.unexplainedFailures},
                                            {"log_failures", &result.log.failureLines}};
    for (std::string line; std::getline(lines, line);) {
        const size_t space = line.find(' ');
        const std::string name = line.substr(0, space);
        const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
        if (name == "incident")
            result.findings.Note(rest);
        else if (name == "log")
            result.log.examples.push_back(rest);
        else if (numbers.count(name) != 0)
            *numbers[name] = std::stol(rest);
    }
    return result;
}

}  // namespace

// A run that did not happen never fails. A run also fails when no write was refused or none was
// acknowledged after space came back, since then the disk-full case went untested.
bool DiskFullResult::Failed() const {
    return ran && (findings.faults.Total() > 0 || findings.failedCalls > 0 || refused == 0 ||
                   failedWhileFree > 0 || ackedAfterFree == 0 || crashes > 0 || hangs > 0 ||
                   log.Faults() > 0);
}

DiskFullResult RunDiskFull(const DiskFullPaths& paths, unsigned int seed) {
    int report[2];
    DiskFullResult result;
    if (pipe(report) != 0) {
        result.skipped = "no pipe";
        return result;
    }
    hxos::Descriptor reader(report[0]), writer(report[1]);
    const pid_t child = fork();
    if (child == 0) {
        // The child keeps only its write end of the pipe.
        reader = hxos::Descriptor();
        std::string why;
        const std::string mountPoint = paths.runDirectory + "/small";
        if (!lreptest::MakeDirectories(mountPoint) || !lreptest::EnterPrivateMountNamespace(&why) ||
            mount("lrephost", mountPoint.c_str(), "tmpfs", 0, "size=2m,mode=0755") != 0) {
            // A reason from the namespace step is kept; otherwise errno from the failed step is
            // the reason.
            if (why.empty()) why = std::string("mounting a tmpfs: ") + strerror(errno);
            _exit(lreptest::WriteAll(writer.Get(), why) ? kCannotMount : 1);
        }
        const std::string text = Encode(Scenario(paths, seed).Run());
        _exit(lreptest::WriteAll(writer.Get(), text) ? 0 : 1);
    }
    // Closing the parent's write end lets the read loop stop at end of file once the child exits.
    writer = hxos::Descriptor();
    std::string text;
    char buffer[4096];
    for (ssize_t n; child > 0 && (n = read(reader.Get(), buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    int status = 0;
    if (child > 0) waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == kCannotMount) {
        result.skipped = text;
        return result;
    }
    result = Decode(text);
    // Any other exit adds a crash to the decoded counts, which hold whatever text arrived before.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ++result.crashes;
        result.findings.Note("disk full: the scenario ended with wait status " +
                             std::to_string(status));
    }
    return result;
}

}  // namespace hostsim
