#pragma once

#include <string>
#include <vector>

#include "LogCheck.h"
#include "Oracle.h"

namespace hostsim {

// The registry's file system fills up while agents work, and frees again, twice:
// a small tmpfs in a private mount namespace (a forked child of its own, so that
// nothing else sees the mount). Every write that failed must have reported it (no
// acknowledged value lost), nothing may be torn, and once space is free again
// writes must succeed.
struct DiskFullResult {
    bool ran = false;
    std::string skipped;  // why it could not run
    Findings findings;
    long refused = 0;          // writes that reported failure while the disk was full
    long failedWhileFree = 0;  // writes that failed with space to spare
    long ackedAfterFree = 0;   // writes acknowledged after the last free
    long crashes = 0;
    long hangs = 0;
    LogFindings log;

    bool Failed() const;
};

struct DiskFullPaths {
    std::string tool;
    std::string runDirectory;  // on disk: the mount point, the log and the journals go here
};

DiskFullResult RunDiskFull(const DiskFullPaths& paths, unsigned int seed);

}  // namespace hostsim
