#pragma once

#include <lreputils/LREPUtils.h>

#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

#include "JobSections.h"

// How a job command names its job: exactly one of a backup request, a LUN path,
// explicit identifiers, a job section's key or a stored job id, plus the fields
// that the agent assigns itself.
struct JobSelection {
    std::string request;
    std::string lun;
    std::string section;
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
    CLI::Option* sectionOption = nullptr;
    CLI::Option* jobIdOption = nullptr;   // alone, selects by the stored job id
    std::vector<CLI::Option*> idOptions;  // valid only with --ids
    CLI::Option* nameSuffixOption = nullptr;
    CLI::Option* snapOption = nullptr;
    CLI::Option* backupTypeOption = nullptr;
};

void AddJobSelection(CLI::App& command, JobSelection& selection);

// Whether any option that names one job was given.
bool AnySelected(const JobSelection& selection);

// The job as the agent would build it, built behind the read-only seam so that
// nothing is created: a command that writes leaves its trace with its write, not
// before a usage error or a refusal. The job id is read where the section exists,
// as the string constructors read it. Throws UsageError unless exactly one way of
// naming the job was chosen; fails when --section or --job-id names no job the
// registry holds. *located, where given, receives the job's section as found on the
// way, so that a caller need not look for it again.
CKoError BuildJob(const JobSelection& selection, std::unique_ptr<LREPUtils>* job,
                  StoredSection* located = nullptr);

// Whether the job's mount path was read back from a job section's path (--section,
// --job-id) where a "//" or "\" in the agent's mount path would read as "/": what
// the library derives from it then may not be what the agent derived.
bool FoldedMountPath(const JobSelection& selection, const LREPUtils& job);
