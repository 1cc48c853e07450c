#pragma once

// The job context's rules that the operator's tool must apply exactly as the agent
// does: where a job keeps its state, which identity a job section's path encodes,
// and where its checksum database goes. Exported under the private version node
// (LREPUTILS_PRIVATE) for the tool and the tests; no part of the ABI, never
// installed.

#include <lreputils/CKoError.h>
#include <lreputils/HXExport.h>
#include <lreputils/LREPUtils.h>

#include <optional>
#include <string>
#include <string_view>

namespace lrep {

// The job section's key as GetRegSection builds it, without making anything or
// logging. Empty, with the reason in *problem, when the identity is incomplete or
// the section would leave the job tree.
HX_EXPORT std::string JobSectionKeyOf(LREPUtils& job, std::string* problem);

// The identity a job section's key encodes. The key is
//   ~ServiceBay/LREP/App<client>_[<copy id>/]<type id>/<app id>/<mount path>
// (the client: the id of a virtual client, else empty; the copy id part only for a
// copy other than 0; each id as "%lu" writes it).
struct JobSectionIds {
    unsigned long clientId = 0;  // 0: the key names no client (not a virtual one)
    unsigned long copyId = 0;
    unsigned long typeId = 0;
    unsigned long appId = 0;
    std::string mountPath;
};

// The inverse of the key, on what lies on disk: `relative` is the section's path
// below <focus>/ServiceBay/LREP/ without ".properties", where the registry has
// read each "\" as "/" and dropped empty components. None when no job's key reads
// so. A key of four or more parts whose first three are ids (the first not 0) also
// reads as a copy-0 job whose mount path starts with a number; both readings name
// the same section, and the one with a copy id is taken, as every backup request
// carries one. A mount path that held "//" or "\" comes back with one "/": the path
// cannot tell them apart (MountPathIsExact tells whether that can matter).
HX_EXPORT std::optional<JobSectionIds> DecodeJobSection(const std::string& relative);

// Whether a mount path decoded from a section's path is the one the job was built
// with for certain: one without "/" is; one with "/" may have held "//" or "\"
// there, which the section's path no longer shows.
HX_EXPORT bool MountPathIsExact(const std::string& mountPath);

// The levels GetLREPBlockSize tries, in its order: the first that holds a value
// supplies the size; none does, the default.
enum class BlockSizeLevel { kVolume, kApplication, kAppType, kClient, kDefault };

// GetLREPBlockSize itself (the same reads, log lines and result), telling which
// level supplied the size.
HX_EXPORT CKoError LookUpBlockSize(LREPUtils& job, unsigned int& blockSize, BlockSizeLevel* level);

// The checksum database as GenerateLREPDBFilePath places it, found without
// creating or logging anything.
struct DBFilePlan {
    std::string resultsDir;   // sJobResultsDir of the focus client, as stored
    std::string relativeDir;  // GetLREPDBDir's "lrep/<identity>"
    std::string directory;    // resultsDir + relativeDir: what it would create
    std::string file;         // the database file's name
    std::string path;         // the database file
    std::string problem;      // why the agent refuses, with the failure returned
};
// Fails as GenerateLREPDBFilePath fails (errno 20 for an unusable job-results
// directory or database directory name), with plan->problem telling why.
HX_EXPORT CKoError PlanDBFilePath(LREPUtils& job, DBFilePlan* plan);

// A job section's values as one read of the section found them, answering as the
// registry's getRegInt and getString would from that section.
class StoredValues {
  public:
    virtual ~StoredValues() = default;
    virtual bool Int(std::string_view name, int* value) const = 0;
    virtual bool Text(std::string_view name, std::string* value) const = 0;
};

// While one lives, `job`'s reads of its own section in this thread (GetRegInt and
// GetRegStr without a suffix, through which every accessor reads) take their
// answers from `values` instead of the registry, and make no section: a tool that
// read a section once gets each accessor's value from that one text, through the
// accessor's own code. Every other job reads the registry as always.
class HX_EXPORT StoredSectionReads {
  public:
    StoredSectionReads(const LREPUtils& job, const StoredValues& values);
    ~StoredSectionReads();
    StoredSectionReads(const StoredSectionReads&) = delete;
    StoredSectionReads& operator=(const StoredSectionReads&) = delete;

  private:
    const LREPUtils* m_outerJob;
    const StoredValues* m_outer;
};

// The sections of the levels above the jobs (application, application type,
// client) as one read of them found them.
class StoredLevels {
  public:
    virtual ~StoredLevels() = default;
    // The values of the level of that key (as GetLREPBlockSizeLevelKey gives it),
    // answering as the registry would; null when the registry is to answer.
    virtual const StoredValues* Level(std::string_view key) const = 0;
};

// While one lives, LookUpBlockSize's reads of the levels above a job in this
// thread take their answers from `levels`: a tool that read each level section once
// finds every job's block size through the library's own walk up the levels.
class HX_EXPORT StoredLevelReads {
  public:
    explicit StoredLevelReads(const StoredLevels& levels);
    ~StoredLevelReads();
    StoredLevelReads(const StoredLevelReads&) = delete;
    StoredLevelReads& operator=(const StoredLevelReads&) = delete;

  private:
    const StoredLevels* m_outer;
};

}  // namespace lrep
