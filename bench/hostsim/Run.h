#pragma once

#include <string>

#include "Clock.h"

namespace hostsim {

struct RunOptions {
    Nanos duration = 60 * kSecond;
    int jobs = 60;
    int agents = 4;
    std::string tool;
    std::string plotData;       // the latency distribution, for gnuplot; none when empty
    std::string workDirectory;  // where the run's scratch directory is made
    bool keep = false;          // keep the scratch directory (it is kept anyway on a failure)
    unsigned int seed = 0;
    std::string plant;  // a fault planted in the agents (Plant.h); empty for none
};

// The whole run: the disk-full scenario, 1, 4 and 8 agents on their own jobs, the
// day under chaos, the oracle and the report. 0 when every check held, 1 otherwise,
// 2 when the host could not be prepared.
int RunHost(const RunOptions& options);

}  // namespace hostsim
