#pragma once

#include <map>
#include <string>
#include <vector>

namespace hostsim {

// A value of a job that one run of the operator's tool showed.
struct ShownRead {
    int job;
    std::string name;  // the value's name in the registry
    bool found;
    std::string value;
};

// The host's values (checkpoint, force-full, byte count, snapshot and database
// paths, job id) in the --json output of `job show`, `job list` and `export`, as
// reads: a text as it is, a number in decimal, null or left out as missing. A
// job's section key, which `job list` and `export` name, is learned from its
// `job show`; rows and sections of jobs not yet learned are passed over.
class ToolReads {
  public:
    // The reads in one run's output; none for another command or output that is
    // no JSON. job: the job the command selected (none for job list).
    std::vector<ShownRead> Parse(const std::string& command, int job, const std::string& out);

  private:
    std::map<std::string, int> m_jobOfSection;
};

}  // namespace hostsim
