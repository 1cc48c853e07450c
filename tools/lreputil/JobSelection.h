#pragma once

#include <lreputils/LREPUtils.h>

#include <CLI/CLI.hpp>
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
    long backupType = 2;

    CLI::Option* requestOption = nullptr;
    CLI::Option* lunOption = nullptr;
    CLI::Option* idsOption = nullptr;
    std::vector<CLI::Option*> idOptions;  // valid only with --ids
    CLI::Option* nameSuffixOption = nullptr;
    CLI::Option* snapOption = nullptr;
    CLI::Option* backupTypeOption = nullptr;
};

void AddJobSelection(CLI::App& command, JobSelection& selection);

// The job as the agent would build it. Throws UsageError unless exactly one way of
// naming the job was chosen.
LREPUtils BuildJob(const JobSelection& selection);
