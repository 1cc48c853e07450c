#pragma once

// Job sections: the registry sections that hold one job's state, below
// ~ServiceBay/LREP, found on disk and read back into the identity they encode.

#include <lreputils/LREPUtils.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "JobRules.h"
#include "Json.h"
#include "RegistryTree.h"

// The identity a job section's key encodes, read back by the library's own inverse
// of the key (lrep::DecodeJobSection).
using JobKey = lrep::JobSectionIds;

// The job of that identity as the agent would build it (its application GUID the
// application id, as a backup request gives it), built without touching the
// registry.
LREPUtils JobOfKey(const JobKey& key);

// Every entry under the focus that could hold a job's section, in path order, one
// row each: "section" (a key that --section takes), the ids, the stored job id,
// last job id, force-full flag, checkpoint, bytes sent, snapshot GUID and paths,
// each read through the agent's own accessor, the file's size and time, and
// "problem" (null, or what the agent does with an entry it cannot read, a value it
// misreads or a section it does not use). A link, FIFO or device where a section
// file should be is a row too. A section that is a block-size level of a job below
// it (its application or application-type key) is no row unless it holds a job's
// value (one that cannot be read is none: the block size of the jobs below names
// it). Fails, naming it, when a directory of the job tree cannot be listed.
CKoError ListJobs(Json* rows);

// The same rows, each handed to `visit` as its section is read, with that one
// reading of the section, then dropped: the sections are read in path order, one at
// a time. Fails, before any row, as ListJobs fails.
using JobVisit = std::function<void(Json& row, const SectionValues& section)>;
CKoError ForEachJob(const JobVisit& visit);

struct JobCandidate;

// The rows of ForEachJob, made from the entries where section files lie below the
// focus as they are met in path order, each read once (by the caller, or here
// through the registry). In that order a level section comes after every job whose
// block size it may give.
class JobRows {
  public:
    explicit JobRows(JobVisit visit);
    // Hands the visit the entry's row when the entry is a job's; `section` is its
    // one reading, or null to read it here. Returns whether the section may be a
    // block-size level: it is no job's, or it is a level of a job met before it.
    bool Entry(const std::string& path, const struct stat& status, const SectionValues* section);
    // The same for an entry already found to be a job's.
    bool Visit(const JobCandidate& candidate, const SectionValues* section);

  private:
    void AddLevels(LREPUtils& job);

    JobVisit m_visit;
    std::string m_top;
    std::set<std::string> m_levels;  // below ServiceBay/LREP/
};

// The failure of ForEachJob for a directory that could not be listed, when jobs may
// lie in it; success for one outside the job tree.
CKoError UnlistedJobTree(const std::string& path, int error);

// A section read once, answering the agent's reads of its job's section as the
// registry would (lrep::StoredSectionReads): its accessors then read that text.
class SectionAnswers : public lrep::StoredValues {
  public:
    explicit SectionAnswers(const SectionValues& section) : m_section(section) {}
    bool Int(std::string_view name, int* value) const override;
    bool Text(std::string_view name, std::string* value) const override;

  private:
    const SectionValues& m_section;
};

// The identity of a row of ListJobs.
JobKey JobKeyOfRow(const Json& row);

// The fields of a row of ListJobs, in order.
std::vector<std::string> JobFields();

// Each field of a row that an accessor reads, with the registry value name it
// reads, in row order: {"db_path", "sDB_PATH"}, ...
std::vector<std::pair<std::string, std::string>> RowValueNames();

// The identity of the job section named by a key, for --section: a usage error
// when the key names no job section, a failure when the agent would keep that
// job's state elsewhere (its client is not a virtual one).
CKoError JobKeyOfSection(const std::string& key, JobKey* job);

// The identity of the one job section whose stored job id (sJOBID) is `id`, for
// --job-id; a failure naming them when none or several hold it.
CKoError JobKeyWithStoredId(HXUint64 id, JobKey* job);

// Where the job's state is, found without creating it.
struct StoredSection {
    std::string key;   // the job section's key; empty when the library refuses it
    std::string file;  // its ".properties" file
    bool exists = false;
    CKoError refusal;  // why the key is refused, when it is
};
StoredSection LocateSection(LREPUtils& job);
// The same without asking whether it exists (exists stays false).
StoredSection PlaceOfSection(LREPUtils& job);
