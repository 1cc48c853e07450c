#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Oracle.h"

namespace hostsim {

struct LatencyRow {
    std::string op;
    size_t count = 0;
    double p50 = 0;  // microseconds
    double p99 = 0;
    double max = 0;
};

// Time per operation, leaving out the calls that a checkpoint's pause overlapped.
std::vector<LatencyRow> Latencies(const History& history,
                                  const std::vector<std::pair<Nanos, Nanos>>& pauses);

// The distribution of each library operation's time (microseconds against the
// fraction of calls that took at most that long), one gnuplot data block per
// operation, headed by its name.
bool WritePlotData(const History& history, const std::vector<std::pair<Nanos, Nanos>>& pauses,
                   const std::string& path);

}  // namespace hostsim
