#pragma once

#include <lreputils/LREPUtils.h>

#include <string>
#include <vector>

#include "JobSelection.h"
#include "Output.h"

// The pieces of a job's picture that several commands show. Each returns the
// report object; none creates anything unless its name says so.

// Every id, the mount path as held, the client kind and the agent's fields.
Json IdentityReport(LREPUtils& job);

// The resolved block size, the level that supplied it, whether it was rounded and
// each key path tried with what it holds, for a job whose section exists. A level
// whose value is stored but unreadable (not an integer, a section that cannot be
// read), which the agent passes over, is named in `problems`.
Json BlockSizeReport(LREPUtils& job, const StoredSection& section,
                     std::vector<std::string>& problems);

// Where the checksum database would be, computed without creating anything.
Json PlannedDBPath(LREPUtils& job);

// SetupRegistryForReplication and the three settings it left in the job section,
// read back through their accessors. On failure the error is returned and `report`
// is left alone.
CKoError SetUpReplication(LREPUtils& job, Json& report);

// GenerateLREPDBFilePath (which creates the directory) and, with `record`,
// WriteLREPDBFilePath. On failure the error is returned.
CKoError CreateDBPath(LREPUtils& job, bool record, Json& report);

// Why the registry refused an accessor's write: the same value written again
// directly, so that the registry's own reason can be shown. Empty when the failure
// had another cause.
std::string WriteFailureReason(const CKoError& error, const std::string& key,
                               const std::string& name, const std::string& text);
