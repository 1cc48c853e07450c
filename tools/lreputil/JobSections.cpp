/*
 * Finds the job sections below ServiceBay/LREP on disk and decodes each key back into the job
 * identity it encodes. FindCandidates walks the directory tree and keeps the regular section files
 * whose relative path DecodeJobSection accepts. ListJobs reads each section once, skips block-size
 * level sections that hold no job value, and turns the rest into rows, each with any reason the
 * agent would not read it. JobKeyOfSection resolves --section, and JobKeyWithStoredId resolves
 * --job-id by scanning the ListJobs rows.
 */
#include "JobSections.h"

#include <lreputils/HXRegistryAdmin.h>

#include <set>
#include <stdexcept>
#include <vector>

#include "JobSelection.h"
#include "Numbers.h"
#include "RegistryNames.h"
#include "RegistryTree.h"
#include "SettingsTable.h"

namespace {

// An id as "%lu" writes it: digits without a leading zero, but for "0" itself.
bool ParseId(const std::string& text, unsigned long& id) {
    // Refusing leading zeros keeps decoding one-to-one: "07" is rejected because a key written
    // with %lu never contains it, while "0" and "70" parse.
    return !text.empty() && (text[0] != '0' || text.size() == 1) && ParseDecimal(text, id);
}

std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    // Every slash ends a part, so "a//b" gives an empty middle part and a trailing slash an empty
    // last part; DecodeJobSection rejects both.
    for (size_t slash = text.find('/'); slash != std::string::npos; slash = text.find('/', start)) {
        parts.push_back(text.substr(start, slash - start));
        start = slash + 1;
    }
    parts.push_back(text.substr(start));
    return parts;
}

// The parts from `first` on, joined again.
std::string Join(const std::vector<std::string>& parts, size_t first) {
    std::string text;
    // E.g. parts {"3","59","mnt","data"} joined from 2 give "mnt/data".
    for (size_t i = first; i < parts.size(); ++i) text += (i == first ? "" : "/") + parts[i];
    return text;
}

// <focus>/ServiceBay/LREP/
std::string JobsDirectory() {
    return FocusDirectory() + "/" + lrep::kJobSectionPrefix;
}

// The ids after "App<client>_": with a copy id, or without one.
bool DecodeIds(const std::vector<std::string>& parts, JobKey& key) {
    // The copy-id reading is tried first and needs four parts, leaving at least one for the mount
    // path: 5/3/59/mnt gives copy 5, type 3, app 59.
    if (parts.size() >= 4 && ParseId(parts[0], key.copyId) && key.copyId != 0 &&
        ParseId(parts[1], key.typeId) && key.typeId != 0 && ParseId(parts[2], key.appId))
        return true;
    // The failed attempt may have filled ids; copyId is reset here, and typeId and appId are
    // overwritten by the second reading, which needs three parts, e.g. 3/59/mnt.
    key.copyId = 0;
    return parts.size() >= 3 && ParseId(parts[0], key.typeId) && key.typeId != 0 &&
           ParseId(parts[1], key.appId);
}

// A section file that reads as a job section's.
struct Candidate {
    std::string base;      // its path without ".properties"
    std::string relative;  // below ServiceBay/LREP/
    JobKey key;
    // Kept for the size and modification time shown in the row.
    struct stat status;
};

std::vector<Candidate> FindCandidates() {
    const std::string top = JobsDirectory();
    std::vector<Candidate> found;
    // The walk starts at the directory without its trailing slash, while top keeps it, so
    // base.substr(top.size()) also drops the separator.
    WalkTree(top.substr(0, top.size() - 1),
             [&](const std::string& path, const struct stat& status) {
                 if (!S_ISREG(status.st_mode) || !hxpi::EndsWith(path, hxpi::kSectionSuffix))
                     return;
                 const std::string base = hxpi::WithoutSuffix(path, hxpi::kSectionSuffix);
                 const std::string relative = base.substr(top.size());
                 if (const std::optional<JobKey> key = DecodeJobSection(relative))
                     found.push_back({base, relative, *key, status});
             });
    return found;
}

// The block-size levels above a job section, as paths below ServiceBay/LREP/: its
// application-type and application keys, the first one or two id parts.
std::set<std::string> LevelsOf(const std::vector<Candidate>& candidates) {
    std::set<std::string> levels;
    for (const Candidate& candidate : candidates) {
        const std::vector<std::string> parts = Split(candidate.relative);
        // The id parts before the app id: the first part (App<client>_<copy id>) and the type id,
        // or the first part alone. E.g. "App_5/3/59/mnt" gives the levels "App_5/3" and
        // "App_5/3/59", and "App_3/59/mnt" gives "App_3" and "App_3/59".
        const size_t typeParts = candidate.key.copyId != 0 ? 2 : 1;
        for (size_t count : {typeParts, typeParts + 1}) {
            // count never exceeds the part count, because a decoded key has at least four parts
            // with a copy id and three without.
            std::vector<std::string> level(parts.begin(), parts.begin() + count);
            levels.insert(Join(level, 0));
        }
    }
    return levels;
}

// A level section counts as a job's own when any of its value names is a job value name.
bool HoldsJobValue(const SectionValues& section) {
    for (const auto& [name, value] : section.values)
        if (IsJobValueName(name)) return true;
    return false;
}

Json Stored(const SectionValues& section, const char* name) {
    const std::optional<std::string> text = section.Find(name);
    return text ? Json(*text) : Json(nullptr);
}

template <typename T>
Json StoredNumber(const SectionValues& section, const char* name) {
    const std::optional<std::string> text = section.Find(name);
    T number{};
    // A missing value, or one that does not parse as T, shows as null.
    return text && ParseDecimal(*text, number) ? Json(number) : Json(nullptr);
}

// Why the agent would not read the section, or "".
std::string AgentProblem(const Candidate& candidate) {
    // Rebuilds the job as the agent would and compares the file the agent would use with the file
    // found; any other file means this section is not the one the agent reads.
    LREPUtils job = JobOfKey(candidate.key);
    const std::string agentFile = LocateSection(job).file;
    if (agentFile == candidate.base + hxpi::kSectionSuffix) return "";
    return "the agent does not read this section: client " +
           std::to_string(candidate.key.clientId) +
           " is not a virtual client, so the job keeps "
           "its state in " +
           agentFile;
}

Json Row(const Candidate& candidate, const SectionValues& section, const std::string& problem) {
    const JobKey& key = candidate.key;
    // A client id of 0 means no client in the key and is shown as null; the other ids are shown as
    // numbers even when 0.
    return Json{{"section", KeyOfPath(candidate.base)},
                {"client_id", key.clientId != 0 ? Json(key.clientId) : Json(nullptr)},
                {"copy_id", key.copyId},
                {"app_type_id", key.typeId},
                {"app_id", key.appId},
                {"mount_path", key.mountPath},
                {"job_id", StoredNumber<HXUint64>(section, lrep::kJobIdValue)},
                {"force_full", StoredNumber<int>(section, lrep::kForceFullValue)},
                {"snap_path", Stored(section, lrep::kSnapPathValue)},
                {"db_path", Stored(section, lrep::kDBPathValue)},
                {"size", static_cast<long long>(candidate.status.st_size)},
                {"modified", IsoTime(candidate.status)},
                {"problem", problem.empty() ? Json(nullptr) : Json(problem)}};
}

}  // namespace

std::optional<JobKey> DecodeJobSection(const std::string& relative) {
    // Only keys that start with "App" and hold an underscore decode. The client between them may
    // be empty: "App_3/59/mnt" gives client 0, type 3, app 59, mount "mnt".
    if (relative.compare(0, 3, "App") != 0) return std::nullopt;
    const size_t underscore = relative.find('_', 3);
    if (underscore == std::string::npos) return std::nullopt;
    JobKey key;
    const std::string client = relative.substr(3, underscore - 3);
    // A non-empty client must be a non-zero id, since a key for a client that is not virtual
    // leaves it empty.
    if (!client.empty() && (!ParseId(client, key.clientId) || key.clientId == 0))
        return std::nullopt;
    const std::vector<std::string> parts = Split(relative.substr(underscore + 1));
    // A key's components are never empty on disk (see JobKey), so a path with "//" or a trailing
    // slash decodes as nothing.
    for (const std::string& part : parts)
        if (part.empty()) return std::nullopt;
    if (!DecodeIds(parts, key)) return std::nullopt;
    // The mount path is everything after the ids, with its slashes kept.
    key.mountPath = Join(parts, key.copyId != 0 ? 3 : 2);
    return key;
}

LREPUtils JobOfKey(const JobKey& key) {
    // The application GUID is the app id as text; the other strings are empty and the job id is 0.
    LREPUtils job(key.copyId, key.typeId, key.appId, "", "", 0, key.clientId,
                  std::to_string(key.appId));
    // Assigned as it stands: the constructor would normalise it to a volume token.
    job.m_sSrcVolMountPath = key.mountPath;
    return job;
}

Json ListJobs() {
    const std::vector<Candidate> candidates = FindCandidates();
    const std::set<std::string> levels = LevelsOf(candidates);
    Json rows = Json::array();
    for (const Candidate& candidate : candidates) {
        SectionValues section;
        // Each section is read once, and that one reading feeds both the level check and the row.
        const CKoError error = ReadSection(KeyOfPath(candidate.base), &section);
        // A block-size level of some job is skipped unless it holds a job value; an unreadable
        // section is always listed, with the read error as its problem.
        if (!error.IsError() && levels.count(candidate.relative) > 0 && !HoldsJobValue(section))
            continue;
        rows.push_back(Row(candidate, section,
                           error.IsError() ? "cannot read the section: " + ErrorText(error)
                                           : AgentProblem(candidate)));
    }
    return rows;
}

JobKey JobKeyOfSection(const std::string& key) {
    std::string base;
    // ResolveKey turns the registry key into the section's file path base; a failure there is a
    // usage error.
    const CKoError error = HXRegistryAdmin::ResolveKey(key, &base);
    if (error.IsError()) throw UsageError("--section: " + ErrorText(error));
    const std::string top = JobsDirectory();
    const std::optional<JobKey> decoded = base.compare(0, top.size(), top) == 0
                                              ? DecodeJobSection(base.substr(top.size()))
                                              : std::nullopt;
    if (!decoded)
        throw UsageError("--section: " + key +
                         " is no job section (~ServiceBay/LREP/App<client>_[<copy id>/]<type "
                         "id>/<app id>/<mount path>)");
    // The stat stays zeroed, since AgentProblem uses only the key and the base.
    Candidate candidate{base, base.substr(top.size()), *decoded, {}};
    const std::string problem = AgentProblem(candidate);
    // A section that decodes but that the agent would not read is a runtime failure, not a usage
    // error.
    if (!problem.empty()) throw std::runtime_error("--section " + key + ": " + problem);
    return *decoded;
}

JobKey JobKeyWithStoredId(HXUint64 id) {
    std::vector<std::string> sections;
    for (const Json& row : ListJobs())
        if (row["job_id"] == id) sections.push_back(row["section"]);
    const std::string what = "job id " + std::to_string(id) + " (" + lrep::kJobIdValue + ")";
    if (sections.empty()) throw std::runtime_error("--job-id: no job section holds " + what);
    if (sections.size() > 1)
        throw std::runtime_error("--job-id: several job sections hold " + what + ": " +
                                 CLI::detail::join(sections, ", ") + "; select one with --section");
    // The single match is resolved again through JobKeyOfSection, which also refuses a section the
    // agent would not read.
    return JobKeyOfSection(sections.front());
}
