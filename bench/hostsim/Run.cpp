/*
 * Drives one whole host run and turns its results into a report and an exit status. HostRun::Run
 * makes the scratch and journal directories and exports the run's password. It runs the disk-full
 * scenario unless a fault is planted. The conductor then prepares the host, measures throughput
 * with 1, 4 and 8 agents, soaks under chaos and finishes, after which the log is checked. Sum
 * folds the conductor's, the disk-full scenario's and the log check's findings into Totals; Report
 * prints a table and then name-value lines; Finish sets the exit status and decides whether the
 * directories are kept.
 */
#include "Run.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "Conductor.h"
#include "DiskFull.h"
#include "LogCheck.h"
#include "Report.h"

namespace hostsim {
namespace {

// Past this, a long-running agent's resident memory is taken to grow.
constexpr long kResidentGrowthLimitKib = 2048;
// Agent counts of the three scale phases, in the same order as Totals::rates.
const int kScaleAgents[] = {1, 4, 8};

struct Phases {
    Nanos scale;  // each of the three
    Nanos soak;
};

Phases Split(Nanos duration) {
    // Each scale phase is a twentieth of the run, held between 3 and 30 s, and the soak gets the
    // rest. A 600 s run gives 30 s phases and a 510 s soak; a 120 s run gives 6 s phases and a 102
    // s soak.
    const Nanos scale = std::clamp(duration / 20, 3 * kSecond, 30 * kSecond);
    return {scale, duration - 3 * scale};
}

std::string MakeScratch(const std::string& parent, const char* prefix) {
    std::string pattern = parent + "/" + prefix + ".XXXXXX";
    // mkdtemp fills in the X's inside pattern's own buffer, so pattern becomes the new directory's
    // path; an empty string means it failed.
    return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

std::string NewSecret(unsigned int seed) {
    // Mixing in random_device makes each run's password differ even with the same seed; the prefix
    // and the 16 hex digits of one 64-bit draw fit the 32-byte buffer.
    std::mt19937_64 random(seed ^ std::random_device()());
    char text[32];
    std::snprintf(text, sizeof text, "ndmp-%016llx", static_cast<unsigned long long>(random()));
    return text;
}

double Seconds(Nanos length) {
    return static_cast<double>(length) / kSecond;
}

// The figures of the run and the checks beside the five fault counts.
struct Totals {
    FaultCounts faults;
    long operations = 0;
    long leakedFds = 0;
    long residentGrowthKib = 0;
    // Operations per second for each entry of kScaleAgents.
    double rates[3] = {0, 0, 0};
    double soakRate = 0;
    long otherFailures = 0;
    double overlappingPercent = 0;
    // Stays kNever when no fault was found, and Report then prints "none".
    Nanos firstFault = kNever;
};

void PrintLatencies(const std::vector<LatencyRow>& rows) {
    std::printf("%-24s %10s %10s %10s %10s\n", "operation", "count", "p50_us", "p99_us", "max_us");
    for (const LatencyRow& row : rows)
        std::printf("%-24s %10zu %10.1f %10.1f %10.1f\n", row.op.c_str(), row.count, row.p50,
                    row.p99, row.max);
}

void Line(const char* name, const std::string& value) {
    std::printf("%-44s %s\n", name, value.c_str());
}

void Line(const char* name, long value) {
    Line(name, std::to_string(value));
}

std::string Rate(double rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", rate);
    return text;
}

std::string Percent(double share) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", share);
    return text;
}

class HostRun {
  public:
    // m_options is kept by reference, so the options must outlive the HostRun.
    explicit HostRun(const RunOptions& options)
        : m_options(options), m_phases(Split(options.duration)) {}

    int Run() {
        m_start = Now();
        m_run = MakeScratch(m_options.workDirectory, "lrep-host");
        // The journals are the instrument, not the load: on a memory file system
        // their syncs cost nothing and do not queue behind the registry's.
        m_journals = MakeScratch("/dev/shm", "lrep-host-journals");
        // When /dev/shm cannot be used, the journals go to a directory inside the run's scratch.
        if (m_journals.empty() && !m_run.empty()) m_journals = m_run + "/journals";
        // A failed run scratch, or a journal directory that cannot be made, stops the run with
        // status 2 before anything starts.
        if (m_run.empty() || !lreptest::MakeDirectories(m_journals)) {
            std::fprintf(stderr, "lrep_host: cannot make a scratch directory under %s\n",
                         m_options.workDirectory.c_str());
            return 2;
        }
        m_secret = NewSecret(m_options.seed);
        // The password is exported so that every process started later inherits it; CheckLog later
        // counts the log lines that show it.
        setenv(kSecretVariable, m_secret.c_str(), 1);
        Progress("scratch " + m_run + ", journals " + m_journals);

        if (m_options.plant.empty()) {
            Progress("disk-full scenario");
            m_disk = RunDiskFull({m_options.tool, m_run}, m_options.seed);
        } else {
            // A planted run skips the disk-full scenario and records the reason, which the report
            // prints in place of its figures.
            m_disk.skipped = "a fault is planted (" + m_options.plant + ")";
        }

        HostSettings host;
        host.plant = m_options.plant;
        host.root = m_run + "/reg/";
        host.log = m_run + "/debug.log";
        host.jobs = m_options.jobs;
        Conductor conductor(host,
                            {m_options.tool, m_journals, m_run + "/roster", m_run + "/jobresults"},
                            m_options.seed);
        std::string problem;
        if (!conductor.Prepare(&problem)) {
            std::fprintf(stderr, "lrep_host: the host could not be prepared: %s\n(kept: %s)\n",
                         problem.c_str(), m_run.c_str());
            return 2;
        }
        // The three scale phases run in order, and each rate is stored at the same index as its
        // agent count.
        for (int i = 0; i < 3; ++i) {
            Progress(std::to_string(kScaleAgents[i]) + " agent(s) on their own jobs");
            m_totals.rates[i] = conductor.Scale(kScaleAgents[i], m_phases.scale);
        }
        conductor.RemoveClientLevelBlockSize();
        Progress("the day under chaos, " + Rate(Seconds(m_phases.soak)) + " s");
        conductor.Soak(m_phases.soak, m_options.agents);
        Progress("oracle");
        conductor.Finish(true);
        // The log is checked only after the conductor finishes, with the password to look for and
        // the agents' pids.
        m_log = CheckLog(host.log, m_secret, {}, conductor.AgentPids());
        Sum(conductor);
        Report(conductor);
        if (!m_options.plotData.empty())
            WritePlotData(conductor.history(), conductor.Pauses(), m_options.plotData);
        return Finish();
    }

  private:
    static void Progress(const std::string& text) {
        std::fprintf(stderr, "lrep_host: %s\n", text.c_str());
    }

    void Sum(const Conductor& conductor) {
        const Findings& findings = conductor.findings();
        m_totals.faults = findings.faults;
        m_totals.faults.Add(m_disk.findings.faults);
        m_totals.firstFault = std::min(findings.firstFault, m_disk.findings.firstFault);
        // Share of reads that overlapped another process's write, or 0 when there were no reads.
        m_totals.overlappingPercent = findings.reads > 0
                                          ? 100.0 * static_cast<double>(findings.readsOverlapping) /
                                                static_cast<double>(findings.reads)
                                          : 0;
        // Operator-tool calls, named with the "lreputil " prefix, are not counted as library
        // operations.
        for (const Sample& sample : conductor.history().Samples())
            if (conductor.history().OpName(sample.op).rfind("lreputil ", 0) != 0)
                ++m_totals.operations;
        for (const auto& usage : conductor.history().Usages()) {
            // Only growth counts: an agent that ended with fewer descriptors adds 0, not a
            // negative number. Memory growth keeps the largest growth of any single agent.
            m_totals.leakedFds += std::max(0, usage.second.lastFds - usage.second.firstFds);
            m_totals.residentGrowthKib =
                std::max(m_totals.residentGrowthKib, usage.second.lastKib - usage.second.firstKib);
        }
        Nanos paused = 0;
        for (const auto& pause : conductor.Pauses()) paused += pause.second - pause.first;
        // Soak throughput divides the calls between the soak's start and end by that span less the
        // summed length of every pause.
        m_totals.soakRate = static_cast<double>(conductor.history().CallsBetween(
                                conductor.SoakStart(), conductor.SoakEnd())) /
                            Seconds(conductor.SoakEnd() - conductor.SoakStart() - paused);
        // Each extra check adds its count. Memory growth beyond kResidentGrowthLimitKib adds 1, a
        // failed disk-full scenario adds 1, and each unanswered block-size level adds 1.
        m_totals.otherFailures = findings.failedCalls + findings.operatorFailures + m_log.Faults() +
                                 conductor.BlockedWrites() + conductor.TemporariesAfterProbe() +
                                 conductor.Hangs() + conductor.Crashes() +
                                 conductor.history().BadRecords() +
                                 (m_totals.residentGrowthKib > kResidentGrowthLimitKib ? 1 : 0) +
                                 (m_disk.Failed() ? 1 : 0) + UnansweredLevels(findings);
    }

    // Every level of the block-size lookup, and the default, must have answered.
    static long UnansweredLevels(const Findings& findings) {
        long unanswered = 0;
        for (int level = 0; level < kBlockSizeLevels; ++level)
            if (findings.blockSizeAnswers[level] == 0) ++unanswered;
        return unanswered;
    }

    void Report(const Conductor& conductor) {
        const Findings& findings = conductor.findings();
        // The human-readable table comes first; after the incidents, the headline figures are
        // repeated with one name and value per line.
        std::printf(
            "\nhost: %d jobs, %d agents at a time, %.0f s: 1, 4 and 8 agents for %.0f s each, "
            "then %.0f s under chaos\n\n",
            m_options.jobs, m_options.agents, Seconds(m_options.duration), Seconds(m_phases.scale),
            Seconds(m_phases.soak));
        PrintLatencies(Latencies(conductor.history(), conductor.Pauses()));
        std::printf("\n");
        Line("operations (library calls)", m_totals.operations);
        Line("kills", conductor.Kills());
        Line("lost", m_totals.faults.lost);
        Line("phantom", m_totals.faults.phantom);
        Line("false missing", m_totals.faults.falseMissing);
        Line("torn", m_totals.faults.torn);
        Line("went back", m_totals.faults.wentBack);
        Line("leaked descriptors", m_totals.leakedFds);
        Line("ops/s, 1 agent", Rate(m_totals.rates[0]));
        Line("ops/s, 4 agents", Rate(m_totals.rates[1]));
        Line("ops/s, 8 agents", Rate(m_totals.rates[2]));
        Line("ops/s, the host under chaos", Rate(m_totals.soakRate));
        Line("checkpoints", conductor.Checkpoints());
        Line("failed calls on a healthy registry", findings.failedCalls);
        Line("operator: failed tool runs", findings.operatorFailures);
        Line("operator: outputs showing the password", findings.secretShown);
        Line("log: lines", m_log.lines);
        Line("log: broken lines", m_log.broken);
        Line("log: lines with the password", m_log.secret);
        Line("log: level -1 lines that no fault caused", m_log.unexplainedFailures);
        Line("  of those, written by the operator's tool", m_log.unexplainedFromOthers);
        Line("temporaries left by kills at the end", conductor.StaleTemporaries());
        Line("writes blocked after the run", conductor.BlockedWrites());
        Line("temporaries left after those writes", conductor.TemporariesAfterProbe());
        Line("hangs", conductor.Hangs());
        Line("crashed processes", conductor.Crashes());
        Line("journal records that do not parse", conductor.history().BadRecords());
        Line("reads overlapping another process's write (%)", Percent(m_totals.overlappingPercent));
        for (int level = 0; level < kBlockSizeLevels; ++level)
            Line(("block sizes answered, " +
                  std::string(LevelName(static_cast<BlockSizeLevel>(level))) + " level")
                     .c_str(),
                 findings.blockSizeAnswers[level]);
        Line("memory growth of long-running agents (KiB)", m_totals.residentGrowthKib);
        ReportDiskFull();
        // Incidents are listed by source: the conductor's first, then the disk-full scenario's,
        // then examples from the two logs.
        std::vector<std::string> incidents = findings.incidents;
        incidents.insert(incidents.end(), m_disk.findings.incidents.begin(),
                         m_disk.findings.incidents.end());
        incidents.insert(incidents.end(), m_log.examples.begin(), m_log.examples.end());
        incidents.insert(incidents.end(), m_disk.log.examples.begin(), m_disk.log.examples.end());
        if (!incidents.empty()) std::printf("\nfirst incidents:\n");
        for (const std::string& incident : incidents) std::printf("  %s\n", incident.c_str());
        std::printf(
            "\noperations %ld\nkills %ld\nlost %ld\nphantom %ld\nfalse_missing %ld\ntorn %ld\n"
            "went_back %ld\nleaked_fds %ld\nops_per_s %s\nreads_overlapping_writes_percent %s\n",
            m_totals.operations, conductor.Kills(), m_totals.faults.lost, m_totals.faults.phantom,
            m_totals.faults.falseMissing, m_totals.faults.torn, m_totals.faults.wentBack,
            m_totals.leakedFds, Rate(m_totals.soakRate).c_str(),
            Percent(m_totals.overlappingPercent).c_str());
        for (int level = 0; level < kBlockSizeLevels; ++level)
            std::printf("block_size_answers_%s %ld\n",
                        LevelName(static_cast<BlockSizeLevel>(level)),
                        findings.blockSizeAnswers[level]);
        // The plant lines are printed only for a planted run.
        if (m_options.plant.empty()) return;
        // When the first fault was seen, from the start of the run.
        const std::string firstCatch = m_totals.firstFault == kNever
                                           ? "none"
                                           : Percent(Seconds(m_totals.firstFault - m_start));
        std::printf("plant %s\nplant_faults %ld\nplant_first_catch_s %s\n", m_options.plant.c_str(),
                    m_totals.faults.Total(), firstCatch.c_str());
    }

    void ReportDiskFull() {
        // A skipped scenario prints one line with its reason instead of figures.
        if (!m_disk.ran) {
            Line("disk full", "skipped: " + m_disk.skipped);
            return;
        }
        const FaultCounts& faults = m_disk.findings.faults;
        Line("disk full: lost / phantom / false missing / torn",
             std::to_string(faults.lost) + " / " + std::to_string(faults.phantom) + " / " +
                 std::to_string(faults.falseMissing) + " / " + std::to_string(faults.torn));
        Line("disk full: writes refused while full", m_disk.refused);
        Line("disk full: writes failed with space free", m_disk.failedWhileFree);
        Line("disk full: writes acknowledged after the last free", m_disk.ackedAfterFree);
        Line("disk full: level -1 lines (outside the fault)",
             std::to_string(m_disk.log.failureLines) + " (" +
                 std::to_string(m_disk.log.unexplainedFailures) + ")");
        // The third figure adds the log lines that show the password to the broken ones.
        Line("disk full: crashes, hangs, broken log lines",
             std::to_string(m_disk.crashes) + ", " + std::to_string(m_disk.hangs) + ", " +
                 std::to_string(m_disk.log.broken + m_disk.log.secret));
    }

    int Finish() {
        // Any fault, leaked descriptor or other failure fails the run, planted or not.
        const bool failed =
            m_totals.faults.Total() > 0 || m_totals.leakedFds > 0 || m_totals.otherFailures > 0;
        // A planted run fails by design: its files are kept only when asked.
        if ((failed && m_options.plant.empty()) || m_options.keep) {
            std::fprintf(stderr, "lrep_host: kept %s and %s\n", m_run.c_str(), m_journals.c_str());
        } else {
            lreptest::RemoveTree(m_run);
            lreptest::RemoveTree(m_journals);
        }
        // Returns 1 for a failed run and 0 otherwise; setup failures have already returned 2.
        return failed ? 1 : 0;
    }

    const RunOptions& m_options;
    const Phases m_phases;
    Nanos m_start = 0;
    std::string m_run;
    std::string m_journals;
    std::string m_secret;
    DiskFullResult m_disk;
    LogFindings m_log;
    Totals m_totals;
};

}  // namespace

int RunHost(const RunOptions& options) {
    // The HostRun is a temporary, so the options it refers to stay valid for the whole run.
    return HostRun(options).Run();
}

}  // namespace hostsim
