#include "JobSections.h"

#include <lreputils/HXRegistryAdmin.h>

#include <array>
#include <cerrno>
#include <set>
#include <vector>

#include "RegistryNames.h"
#include "RegistryTree.h"
#include "SectionFile.h"
#include "SettingsTable.h"
#include "Text.h"

namespace {

// The levels GetLREPBlockSizeLevelKey takes for the job tree's own sections.
constexpr int kApplicationLevel = 2;
constexpr int kAppTypeLevel = 3;

// <focus>/ServiceBay/LREP/
std::string JobsDirectory() {
    return FocusDirectory() + "/" + lrep::kJobSectionPrefix;
}

}  // namespace

// An entry where a job's section file would be (a regular file, or a link, FIFO or
// device in its place), whose path reads as a job section's.
struct JobCandidate {
    std::string base;      // its path without ".properties"
    std::string relative;  // below ServiceBay/LREP/
    JobKey key;
    struct stat status;
};

namespace {

using Candidate = JobCandidate;

// The candidate at `path`, an entry below the focus that is no directory.
std::optional<Candidate> CandidateAt(const std::string& top, const std::string& path,
                                     const struct stat& status) {
    if (path.compare(0, top.size(), top) != 0 || !hxpi::EndsWith(path, hxpi::kSectionSuffix))
        return std::nullopt;
    std::string base = hxpi::WithoutSuffix(path, hxpi::kSectionSuffix);
    std::string relative = base.substr(top.size());
    std::optional<JobKey> key = lrep::DecodeJobSection(relative);
    if (!key) return std::nullopt;
    return Candidate{std::move(base), std::move(relative), std::move(*key), status};
}

// A directory of the job tree that cannot be listed would hide every job below it:
// the listing fails instead, naming it.
CKoError UnlistedJobs(const std::string& path, int error) {
    return FXErrorUtil::ErrorErrNo(LREPUTIL_HERE, error,
                                   "cannot list the jobs in %s: %s; their jobs cannot be shown",
                                   path.c_str(), FXErrorUtil::SystemErrorText(error).c_str());
}

CKoError FindCandidates(std::vector<Candidate>* found) {
    const std::string top = JobsDirectory();
    CKoError unlisted;
    WalkTree(
        top.substr(0, top.size() - 1),
        [&](const std::string& path, const struct stat& status) {
            if (S_ISDIR(status.st_mode)) return;
            if (std::optional<Candidate> candidate = CandidateAt(top, path, status))
                found->push_back(std::move(*candidate));
        },
        [&unlisted](const std::string& path, int error) {
            if (!unlisted.IsError()) unlisted = UnlistedJobs(path, error);
        });
    return unlisted;
}

bool HoldsJobValue(const SectionValues& section) {
    for (const auto& [name, value] : section.values)
        if (IsJobValueName(name)) return true;
    return false;
}

// What the agent does with a section that cannot be read, after the reason.
std::string UnreadableProblem(const CKoError& error) {
    const std::string problem = "cannot read the section: " + ErrorText(error);
    if (error.ErrNo() == EACCES || error.ErrNo() == EPERM)
        return problem + " (the agent, with its own rights, may; run as its user)";
    return problem + "; the agent's reads of it fail and its writes are refused";
}

// The settings a row shows, by the row's field and the setting's name.
const struct {
    const char* field;
    const char* setting;
} kRowSettings[] = {{"job_id", "job-id"},         {"last_job_id", "last-job-id"},
                    {"force_full", "force-full"}, {"checkpoint", "chkpt"},
                    {"bytes_sent", "bytes-sent"}, {"snap_guid", "snap-guid"},
                    {"snap_path", "snap-path"},   {"db_path", "db-path"}};

// The values of a row's kRowSettings fields, in their order; null where none is read.
using AgentFields = std::array<Json, std::size(kRowSettings)>;

// The setting of each of kRowSettings, found once for every row.
const Setting& RowSetting(size_t field) {
    static const std::vector<const Setting*> settings = [] {
        std::vector<const Setting*> found;
        for (const auto& shown : kRowSettings) found.push_back(&FindSetting(shown.setting));
        return found;
    }();
    return *settings[field];
}

// The row's values as the agent's accessors read them; each stored text that an
// accessor does not take is added to `problems`.
AgentFields AgentValues(LREPUtils& job, const SectionValues& section,
                        std::vector<std::string>& problems) {
    const SectionAnswers answers(section);
    const lrep::StoredSectionReads readOnce(job, answers);
    AgentFields values;
    for (size_t field = 0; field < values.size(); ++field) {
        const Setting& setting = RowSetting(field);
        Json& value = values[field];
        const CKoError error = ReadSetting(job, setting, section, &value);
        const bool crlf = value.is_string() && !value.get<std::string>().empty() &&
                          value.get<std::string>().back() == '\r';
        if (error.IsError())
            problems.push_back(ErrorText(error));
        else if (crlf)
            problems.push_back(std::string(setting.valueName) +
                               ": the stored text ends with a carriage return (a CRLF line "
                               "end), which the agent reads as part of the value");
    }
    return values;
}

// Fails, saying why, when the agent would not read the section; `job` is the
// candidate's.
CKoError AgentReads(LREPUtils& job, const Candidate& candidate) {
    StoredSection located = PlaceOfSection(job);
    if (located.key.empty())
        return located.refusal.Push(LREPUTIL_HERE, "the agent refuses this job's identity");
    const std::string& agentFile = located.file;
    if (agentFile == candidate.base + hxpi::kSectionSuffix) return CKoError::Success();
    // The client kind comes from the client's properties: one that cannot be read
    // says nothing of the client.
    const unsigned long client = candidate.key.clientId;
    const std::string properties = lrep::kClientPropertiesKeyPrefix + std::to_string(client);
    SectionValues kind;
    const CKoError read = ReadSection(properties, &kind);
    if (read.IsError())
        return FXErrorUtil::ErrorErrNo(LREPUTIL_HERE, -1,
                                       "cannot tell whether client %lu is a virtual client: %s",
                                       client, UnreadableProblem(read).c_str());
    return FXErrorUtil::ErrorErrNo(LREPUTIL_HERE, -1,
                                   "the agent does not read this section: client %lu is not a "
                                   "virtual client, so the job keeps its state in %s",
                                   client, agentFile.c_str());
}

// `values`: the agent's values (AgentValues).
Json Row(const Candidate& candidate, AgentFields values, const std::string& problem) {
    const JobKey& key = candidate.key;
    Json::object_t row;
    row.reserve(9 + values.size());
    // Each field is named once: appended in order, without the map's search for it.
    const auto add = [&row](const char* field, Json value) {
        row.emplace_back(field, std::move(value));
    };
    add("section", KeyOfPath(candidate.base));
    add("client_id", key.clientId != 0 ? Json(key.clientId) : Json(nullptr));
    add("copy_id", key.copyId);
    add("app_type_id", key.typeId);
    add("app_id", key.appId);
    add("mount_path", key.mountPath);
    for (size_t field = 0; field < values.size(); ++field)
        add(kRowSettings[field].field, std::move(values[field]));
    add("size", static_cast<long long>(candidate.status.st_size));
    add("modified", IsoTime(candidate.status));
    add("problem", problem.empty() ? Json(nullptr) : Json(problem));
    return Json(std::move(row));
}

// A candidate's row: its values as the agent reads them, or why it reads none.
Json RowOf(LREPUtils& job, const Candidate& candidate, const SectionValues& section,
           const CKoError& read) {
    if (read.IsError()) return Row(candidate, {}, UnreadableProblem(read));
    const CKoError refusal = AgentReads(job, candidate);
    if (refusal.IsError()) return Row(candidate, {}, ErrorText(refusal));
    std::vector<std::string> problems;
    AgentFields values = AgentValues(job, section, problems);
    return Row(candidate, std::move(values), Joined(problems, "; "));
}

}  // namespace

LREPUtils JobOfKey(const JobKey& key) {
    LREPUtils job(key.copyId, key.typeId, key.appId, "", "", 0, key.clientId,
                  std::to_string(key.appId));
    // Assigned as it stands: the constructor would normalise it to a volume token.
    job.m_sSrcVolMountPath = key.mountPath;
    return job;
}

JobRows::JobRows(JobVisit visit) : m_visit(std::move(visit)), m_top(JobsDirectory()) {}

bool JobRows::Entry(const std::string& path, const struct stat& status,
                    const SectionValues* section) {
    const std::optional<Candidate> candidate = CandidateAt(m_top, path, status);
    return !candidate || Visit(*candidate, section);
}

bool JobRows::Visit(const JobCandidate& candidate, const SectionValues* section) {
    LREPUtils job = JobOfKey(candidate.key);
    SectionValues read;
    const CKoError error =
        section != nullptr ? CKoError::Success() : ReadSection(KeyOfPath(candidate.base), &read);
    const SectionValues& values = section != nullptr ? *section : read;
    // A level is no job; one that cannot be read is named by the block size of the
    // jobs below it.
    const bool level = m_levels.count(candidate.relative) > 0;
    if (!level || (!error.IsError() && HoldsJobValue(values))) {
        Json row = RowOf(job, candidate, values, error);
        m_visit(row, values);
    }
    AddLevels(job);
    return level;
}

// A job's levels lie above its section, or (a client that is not a virtual one)
// under "App_", which sorts after every "App<client>_": met in path order, a
// level section comes after every job that names it.
void JobRows::AddLevels(LREPUtils& job) {
    const std::string jobTree = std::string("~") + lrep::kJobSectionPrefix;
    for (const int level : {kAppTypeLevel, kApplicationLevel}) {
        const std::string key = job.GetLREPBlockSizeLevelKey(level);
        if (key.compare(0, jobTree.size(), jobTree) == 0)
            m_levels.insert(key.substr(jobTree.size()));
    }
}

CKoError ForEachJob(const JobVisit& visit) {
    std::vector<Candidate> candidates;
    const CKoError unlisted = FindCandidates(&candidates);
    if (unlisted.IsError()) return unlisted;
    JobRows rows(visit);
    for (const Candidate& candidate : candidates) rows.Visit(candidate, nullptr);
    return CKoError::Success();
}

CKoError UnlistedJobTree(const std::string& path, int error) {
    const std::string top = JobsDirectory();
    const std::string directory = path + "/";
    const bool hidesJobs = directory.compare(0, top.size(), top) == 0 ||
                           top.compare(0, directory.size(), directory) == 0;
    return hidesJobs ? UnlistedJobs(path, error) : CKoError::Success();
}

CKoError ListJobs(Json* rows) {
    *rows = Json::array();
    return ForEachJob([rows](Json& row, const SectionValues&) { rows->push_back(std::move(row)); });
}

bool SectionAnswers::Int(std::string_view name, int* value) const {
    const std::string* const stored = m_section.Stored(name);
    return stored != nullptr && hxpi::ParseRegInt(*stored, value);
}

bool SectionAnswers::Text(std::string_view name, std::string* value) const {
    const std::string* const stored = m_section.Stored(name);
    if (stored != nullptr) *value = *stored;
    return stored != nullptr;
}

JobKey JobKeyOfRow(const Json& row) {
    JobKey key;
    key.clientId = row["client_id"].is_null() ? 0 : row["client_id"].get<unsigned long>();
    key.copyId = row["copy_id"].get<unsigned long>();
    key.typeId = row["app_type_id"].get<unsigned long>();
    key.appId = row["app_id"].get<unsigned long>();
    key.mountPath = row["mount_path"].get<std::string>();
    return key;
}

std::vector<std::string> JobFields() {
    // The names of a row, as Row writes them: there is one list of them.
    const Json row = Row(Candidate{}, {}, "");
    std::vector<std::string> fields;
    for (const auto& [name, value] : row.get_ref<const Json::object_t&>()) fields.push_back(name);
    return fields;
}

std::vector<std::pair<std::string, std::string>> RowValueNames() {
    std::vector<std::pair<std::string, std::string>> names;
    for (size_t field = 0; field < std::size(kRowSettings); ++field)
        names.emplace_back(kRowSettings[field].field, RowSetting(field).valueName);
    return names;
}

CKoError JobKeyOfSection(const std::string& key, JobKey* job) {
    std::string base;
    const CKoError error = HXRegistryAdmin::ResolveKey(key, &base);
    if (error.IsError()) throw UsageError("--section: " + ErrorText(error));
    const std::string top = JobsDirectory();
    const std::optional<JobKey> decoded = base.compare(0, top.size(), top) == 0
                                              ? lrep::DecodeJobSection(base.substr(top.size()))
                                              : std::nullopt;
    if (!decoded)
        throw UsageError("--section: " + key +
                         " is no job section (~ServiceBay/LREP/App<client>_[<copy id>/]<type "
                         "id>/<app id>/<mount path>)");
    Candidate candidate{base, base.substr(top.size()), *decoded, {}};
    LREPUtils built = JobOfKey(*decoded);
    CKoError refused = AgentReads(built, candidate);
    if (refused.IsError()) return refused.Push(LREPUTIL_HERE, "--section %s", key.c_str());
    *job = *decoded;
    return CKoError::Success();
}

namespace {

// The key of the one job section that holds the job id; fails when none or several do.
CKoError SectionWithStoredId(HXUint64 id, std::string* section) {
    Json rows;
    const CKoError error = ListJobs(&rows);
    if (error.IsError()) return error;
    std::vector<std::string> sections;
    for (const Json& row : rows)
        if (row["job_id"] == id) sections.push_back(row["section"]);
    const std::string what = "job id " + std::to_string(id) + " (" + lrep::kJobIdValue + ")";
    if (sections.empty())
        return FXErrorUtil::ErrorErrNo(LREPUTIL_HERE, -1, "no job section holds %s", what.c_str());
    if (sections.size() > 1)
        return FXErrorUtil::ErrorErrNo(
            LREPUTIL_HERE, -1, "several job sections hold %s: %s; select one with --section",
            what.c_str(), Joined(sections, ", ").c_str());
    *section = sections.front();
    return CKoError::Success();
}

}  // namespace

CKoError JobKeyWithStoredId(HXUint64 id, JobKey* job) {
    std::string section;
    CKoError error = SectionWithStoredId(id, &section);
    if (!error.IsError()) error = JobKeyOfSection(section, job);
    if (error.IsError()) error.Push(LREPUTIL_HERE, "--job-id");
    return error;
}

StoredSection PlaceOfSection(LREPUtils& job) {
    StoredSection section;
    std::string problem;
    const std::string key = lrep::JobSectionKeyOf(job, &problem);
    // A key that the library or the registry refuses makes it read and create nothing.
    if (key.empty()) {
        section.refusal = FXErrorUtil::ErrorErrNo(LREPUTIL_HERE, -1, "%s", problem.c_str());
        return section;
    }
    std::string base;
    section.refusal = HXRegistryAdmin::ResolveKey(key, &base);
    if (section.refusal.IsError()) return section;
    section.key = key;
    section.file = base + hxpi::kSectionSuffix;
    return section;
}

StoredSection LocateSection(LREPUtils& job) {
    StoredSection section = PlaceOfSection(job);
    struct stat status {};
    section.exists = !section.file.empty() && lstat(section.file.c_str(), &status) == 0;
    return section;
}
