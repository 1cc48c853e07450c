#pragma once

#include <lreputils/LREPUtils.h>

#include <string>
#include <vector>

#include "JobSections.h"
#include "Json.h"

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

// The name BlockSizeReport gives a level ("volume", "application", ...).
const char* BlockSizeLevelName(lrep::BlockSizeLevel level);

// Where the checksum database is, as the library places it
// (lrep::PlanDBFilePath), found without creating anything. `foldedMount`: the job's
// mount path was read back from its section's path, where a "//" or "\" it held
// reads as "/", so the agent's path cannot be derived from it: the path the job
// stored (sDB_PATH) is shown instead ("stored": true), or a problem when it stores
// none.
Json DBPathReport(LREPUtils& job, bool foldedMount);

// Why nothing derived from the mount path of a job read back from its section's
// path (--section, --job-id) that may have folded a "//" or "\" can be trusted.
std::string FoldedMountProblem(const LREPUtils& job);

// SetupRegistryForReplication and the three settings it left in the job section,
// read back through their accessors. On failure the error is returned and `report`
// is left alone.
CKoError SetUpReplication(LREPUtils& job, Json& report);

// GenerateLREPDBFilePath (which creates the directory) and, with `record`,
// WriteLREPDBFilePath. On failure the error is returned.
CKoError CreateDBPath(LREPUtils& job, bool record, Json& report);

// Why the registry refused an accessor's write to the section of `key`, found by
// looking, never by writing again: a section it cannot read, a lock or temporary
// file it never writes through, a directory it cannot write in. Empty when no such
// cause is found, or the failure had another.
std::string WriteFailureReason(const CKoError& error, const std::string& key);
