// The chaos process: kills a random agent with SIGKILL at random intervals; the
// conductor starts another in its place.

#include <hxos/System.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <random>
#include <sstream>

#include "Files.h"
#include "Host.h"
#include "Journal.h"
#include "Process.h"

namespace hostsim {
namespace {

struct RosterEntry {
    pid_t pid;
    long long startTime;
};

std::vector<RosterEntry> ReadRoster(const std::string& path) {
    std::istringstream lines(lreptest::ReadFile(path));
    std::vector<RosterEntry> roster;
    RosterEntry entry{};
    while (lines >> entry.pid >> entry.startTime) roster.push_back(entry);
    return roster;
}

// Kills the process only while it is still the one the roster named: the pidfd
// holds on to the process that the start time was checked against, so a pid that
// was reused in between is never signalled.
// (Through syscall(2): the C library's wrappers are not declared for C++ here.)
bool KillAgent(const RosterEntry& agent) {
    const hxos::Descriptor process(static_cast<int>(syscall(SYS_pidfd_open, agent.pid, 0)));
    if (!process.IsOpen() || StartTime(agent.pid) != agent.startTime) return false;
    return syscall(SYS_pidfd_send_signal, process.Get(), SIGKILL, nullptr, 0) == 0;
}

}  // namespace

int RunChaos(const ChaosOptions& options) {
    Journal journal(options.journal);
    if (!journal.IsOpen()) return 3;
    std::mt19937 random(options.seed);
    std::uniform_int_distribution<Nanos> gap(options.minGap, options.maxGap);
    for (;;) {
        const Nanos next = Now() + gap(random);
        if (next >= options.deadline) return 0;
        SleepFor(next - Now());
        const std::vector<RosterEntry> roster = ReadRoster(options.roster);
        if (roster.empty()) continue;
        const RosterEntry& victim = roster[random() % roster.size()];
        const Nanos at = Now();
        if (KillAgent(victim)) journal.Kill(victim.pid, at);
    }
}

}  // namespace hostsim
