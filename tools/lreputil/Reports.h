#pragma once

#include <lreputils/LREPUtils.h>

#include <string>

#include "Output.h"

// The pieces of a job's picture that several commands show. Each returns the
// report object; none creates anything unless its name says so.

// Every id, the mount path as held, the client kind and the agent's fields.
Json IdentityReport(LREPUtils& job);

// The resolved block size, the level that supplied it, whether it was rounded and
// each key path tried with what it holds.
Json BlockSizeReport(LREPUtils& job);

// Where the checksum database would be, computed without creating anything.
Json PlannedDBPath(LREPUtils& job);

// SetupRegistryForReplication and the three values it left in the job section.
// On failure the error is returned and `report` is left alone.
CKoError SetUpReplication(LREPUtils& job, Json& report);

// GenerateLREPDBFilePath (which creates the directory) and, with `record`,
// WriteLREPDBFilePath. On failure the error is returned.
CKoError CreateDBPath(LREPUtils& job, bool record, Json& report);

// A raw registry value at an explicit key as text, or null when it is missing.
Json RawValue(const std::string& key, const char* name);
