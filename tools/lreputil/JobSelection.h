#pragma once

#include <lreputils/LREPUtils.h>

#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <vector>

// How a job command names its job: exactly one of a backup request, a LUN path or
// explicit identifiers, plus the fields that the agent assigns itself.
struct JobSelection {
    std::string request;
    std::string lun;
    bool ids = false;
    unsigned long copyId = 0;
    unsigned long typeId = 0;
    unsigned long appId = 0;
    std::string mount;
    HXUint64 jobId = 0;
    unsigned long clientId = 0;
    std::string appGuid;

    std::string nameSuffix;
    std::string snap;
    unsigned int backupType = 2;

    CLI::Option* requestOption = nullptr;
    CLI::Option* lunOption = nullptr;
    CLI::Option* idsOption = nullptr;
    std::vector<CLI::Option*> idOptions;  // valid only with --ids
    CLI::Option* nameSuffixOption = nullptr;
    CLI::Option* snapOption = nullptr;
    CLI::Option* backupTypeOption = nullptr;
};

void AddJobSelection(CLI::App& command, JobSelection& selection);

// The job as the agent would build it, but without creating anything in the
// registry: the string constructors would create the job section to fetch the job
// id, which is fetched here only where the section exists. A command that writes
// leaves its trace with its write, not before a usage error. Throws UsageError
// unless exactly one way of naming the job was chosen.
LREPUtils BuildJob(const JobSelection& selection);

// Where the job's state would be, found without creating it.
struct StoredSection {
    std::string key;   // the job section's key
    std::string file;  // its ".properties" file; empty when the key is refused
    bool exists = false;
    // Whether the library's per-job reads leave no trace: the section file exists,
    // or the library refuses the identity or key before it would create anything.
    bool readable = false;
};
StoredSection LocateSection(LREPUtils& job);
