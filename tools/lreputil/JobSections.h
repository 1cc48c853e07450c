#pragma once

// Job sections: the registry sections that hold one job's state, below
// ~ServiceBay/LREP, found on disk and read back into the identity they encode.

#include <lreputils/LREPUtils.h>

#include <optional>
#include <string>

#include "Output.h"

// The identity a job section's key encodes. The library builds the key as
//   ~ServiceBay/LREP/App<client>_[<copy id>/]<type id>/<app id>/<mount path>
// (the client: the id of a virtual client, else empty; the copy id part only for a
// copy other than 0; each id as "%lu" writes it), and the registry reads each "\"
// as "/" and empty components as none. DecodeJobSection is the exact inverse on
// what lies on disk. A key of four or more parts whose first three are ids (the
// first not 0) also reads as a copy-0 job whose mount path starts with a number;
// both readings name the same section, and the one with a copy id is taken, as
// every backup request carries one.
struct JobKey {
    unsigned long clientId = 0;  // 0: the key names no client (not a virtual one)
    unsigned long copyId = 0;
    unsigned long typeId = 0;
    unsigned long appId = 0;
    std::string mountPath;
};

// `relative`: the section's path below <focus>/ServiceBay/LREP/ without
// ".properties". None when no job's key reads so.
std::optional<JobKey> DecodeJobSection(const std::string& relative);

// The job of that identity as the agent would build it (its application GUID the
// application id, as a backup request gives it), built without touching the
// registry.
LREPUtils JobOfKey(const JobKey& key);

// Every job section under the focus, in path order, one row each read from one
// reading of its section: "section" (a key that --section takes), the ids, the
// stored job id, force-full flag and paths, the file's size and time, and
// "problem" (null, or why the row cannot be trusted). A section that is a
// block-size level of a job below it (its application or application-type key) is
// no row unless it holds a job's value.
Json ListJobs();

// The identity of the job section named by a key, for --section: a usage error
// when the key names no job section, a failure when the agent would keep that
// job's state elsewhere (its client is not a virtual one).
JobKey JobKeyOfSection(const std::string& key);

// The identity of the one job section whose stored job id (sJOBID) is `id`, for
// --job-id; a failure naming them when none or several hold it.
JobKey JobKeyWithStoredId(HXUint64 id);
