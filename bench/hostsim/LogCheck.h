#pragma once

#include <sys/types.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace hostsim {

// The shared debug log, read after the run: every line whole (the prefix that the
// log writes, then the message, then "\n"), none holding the secret, and no level
// -1 line (a failure report) outside the windows when a fault was injected.
struct LogFindings {
    long lines = 0;
    long broken = 0;
    long secret = 0;
    long unexplainedFailures = 0;
    long unexplainedFromOthers = 0;  // of those, lines that no agent wrote (the tool's)
    long failureLines = 0;
    std::vector<std::string> examples;

    long Faults() const { return broken + secret + unexplainedFailures; }
};

// A log time stamp as the log writes it, "YYYY-MM-DD HH:MM:SS.uuuuuu" in local
// time, for now; such stamps compare as texts.
std::string LogStamp();

// faultWindows: [from, to] stamps within which a level -1 line has a cause; agents:
// the pids whose lines are the agents' own.
LogFindings CheckLog(const std::string& path, const std::string& secret,
                     const std::vector<std::pair<std::string, std::string>>& faultWindows,
                     const std::set<pid_t>& agents);

}  // namespace hostsim
