#pragma once

#include <lreputils/LREPUtils.h>

#include <memory>
#include <string>
#include <vector>

namespace hostsim {

// One replication job of the simulated host, as the agent receives it: a backup
// request, a LUN path or explicit identifiers, in every form the job context
// accepts (mount paths with "/" and "\", a copy id of 0, virtual clients, a
// section nested below another job's).
struct JobPlan {
    enum class Form { kRequest, kLun, kIds };

    Form form = Form::kRequest;
    std::string text;  // the backup request or LUN path
    // The explicit identifiers of the ids form.
    unsigned long copyId = 0;
    unsigned long typeId = 0;
    unsigned long appId = 0;
    unsigned long clientId = 0;
    std::string mount;
    std::string nameSuffix;
    // The client that must be registered as virtual for the form to mean what it
    // says; 0 for a physical client.
    unsigned long virtualClient = 0;
    // The block size stored at the job's own (volume) level; 0 for none.
    int volumeBlockSize = 0;
    // Whether the job stores a block size at its application level, and at its
    // application-type level (which other jobs may share).
    bool appLevelBlockSize = false;
    bool appTypeLevelBlockSize = false;
};

// The host's jobs; the same count gives the same jobs in every process.
std::vector<JobPlan> MakeJobs(int count);

// The job context the agent builds for a job. The request and LUN forms read the
// job id from the registry.
std::unique_ptr<LREPUtils> BuildJob(const JobPlan& plan);

// The operator tool's options that select the same job.
std::vector<std::string> ToolSelection(const JobPlan& plan);

// The block size stored at an upper level's key (a value that needs rounding): from
// the level's base up, in a range of its own, so that the size tells the level.
constexpr int kAppLevelBase = 90000;
constexpr int kAppTypeLevelBase = 200000;
int LevelBlockSizeFor(const std::string& key, int base);
// The block size stored at the client level, shared by every job (until the
// conductor removes it).
constexpr int kClientLevelBlockSize = 131073;
// What GetLREPBlockSize answers for a stored value: the nearest multiple of 4096.
unsigned int RoundedBlockSize(unsigned int stored);
constexpr unsigned int kDefaultBlockSize = 65536;

}  // namespace hostsim
