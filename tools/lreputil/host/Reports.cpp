/*
 * Builds the JSON pieces of a job's picture that several commands show, and carries out the two
 * setup actions whose results it reads back. BlockSizeReport takes the answer and its level from
 * lrep::LookUpBlockSize, then reads each level up to that one again through
 * HXPlatformInfo::getRegInt, using ReadSection only to tell an empty level from one whose stored
 * text the library skips. DBPathReport relies on lrep::PlanDBFilePath unless the mount path was
 * folded; in that case it falls back to the stored sDB_PATH. SetUpReplication and CreateDBPath
 * write first and fill `report` only after every step has succeeded. WriteFailureReason only
 * looks, through ReadSection, CheckRegistry and access().
 */
#include "Reports.h"

#include <lreputils/CKoFile.h>
#include <lreputils/HXPI_Focus.h>
#include <lreputils/HXPI_LinkClient.h>
#include <lreputils/HXPlatformInfo.h>
#include <lreputils/HXRegistryAdmin.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "JobRules.h"
#include "RegCheck.h"
#include "RegistryNames.h"
#include "RegistryTree.h"
#include "SettingsTable.h"
#include "Text.h"

namespace {

// The names of lrep::BlockSizeLevel's levels, in its order.
const std::vector<const char*> kBlockSizeLevels = {"volume", "application", "application-type",
                                                   "client", "default"};
// The index of "default" in kBlockSizeLevels; no key is read at this level.
constexpr int kDefaultLevel = 4;

// The key GetLREPBlockSize reads at a level (0 is the job section).
std::string BlockSizeKey(LREPUtils& job, const StoredSection& section, int level) {
    // Any level above the job section is asked of the job by its index plus one, so "application"
    // (1) is requested as 2.
    return level == 0 ? section.key : job.GetLREPBlockSizeLevelKey(level + 1);
}

// A level's value as the library reads it (null when it reads none) and, for one
// that it passes over although something is stored, why.
Json TriedLevel(int level, const std::string& key, std::vector<std::string>& problems) {
    // A level counts as read only when getRegInt yields an integer; the section is read whole only
    // when it does not, to learn whether text is stored there.
    HXPlatformInfo registry;
    int value = 0;
    Json tried{
        {"level", kBlockSizeLevels[level]}, {"key", key}, {"value", nullptr}, {"problem", nullptr}};
    if (registry.getRegInt(key.c_str(), lrep::kBlockSizeValue, &value)) {
        tried["value"] = value;
        return tried;
    }
    SectionValues stored;
    const CKoError error = ReadSection(key, &stored);
    std::string problem;
    if (error.IsError())
        problem = "cannot read the section: " + ErrorText(error);
    else if (const std::optional<std::string> text = stored.Find(lrep::kBlockSizeValue))
        problem = "the stored text [" + *text + "] is not an integer";
    // The section is readable but holds no such value, so the level is simply empty and nothing is
    // reported.
    if (problem.empty()) return tried;
    tried["problem"] = problem;
    problems.push_back(std::string(lrep::kBlockSizeValue) + " at the " + kBlockSizeLevels[level] +
                       " level (" + key + "): " + problem + "; the agent passes over it");
    return tried;
}

}  // namespace

Json IdentityReport(LREPUtils& job) {
    return Json{{"client_id", job.m_ulClientId},
                {"client_kind", job.isVirtualClient() ? "virtual" : "physical"},
                {"copy_id", job.m_ulArchGroupCopyId},
                {"app_type_id", job.m_ulAppTypeId},
                {"app_id", job.m_ulAppId},
                {"app_guid", job.m_sAppGUID},
                {"job_id", job.m_ullJobId},
                {"mount_path", job.m_sSrcVolMountPath},
                {"name_suffix", job.m_sNameSuffix},
                {"snap_device_path", job.m_sSnapDevicePath},
                {"backup_type", job.m_ulBackupType}};
}

// The enum is used directly as an index, so its order must match kBlockSizeLevels.
const char* BlockSizeLevelName(lrep::BlockSizeLevel level) {
    return kBlockSizeLevels[static_cast<size_t>(level)];
}

Json BlockSizeReport(LREPUtils& job, const StoredSection& section,
                     std::vector<std::string>& problems) {
    unsigned int size = 0;
    lrep::BlockSizeLevel answered = lrep::BlockSizeLevel::kDefault;
    // Fills both the size and the level that answered; `answered` starts at the default in case
    // the lookup leaves it untouched.
    lrep::LookUpBlockSize(job, size, &answered);
    const int level = static_cast<int>(answered);
    Json tried = Json::array();
    // Lists the levels from the job section up to the one that answered, but never the default,
    // which has no key: an answer at "application-type" (2) lists levels 0, 1 and 2, and an answer
    // at the default lists all four keyed levels.
    for (int passed = 0; passed <= std::min(level, kDefaultLevel - 1); ++passed)
        tried.push_back(TriedLevel(passed, BlockSizeKey(job, section, passed), problems));
    // The value as stored at the level that supplied it; none for the default.
    const Json stored = level == kDefaultLevel ? Json(nullptr) : tried.back()["value"];
    // For any answer but the default, tried.back() is the level that answered. A stored 5000
    // reported with a size of 4096 gives true; a null stored value gives false.
    const bool rounded = stored.is_number() && stored.get<int>() != static_cast<int>(size);
    return Json{{"size", size},
                {"level", kBlockSizeLevels[level]},
                {"stored_value", stored},
                {"rounded", rounded},
                {"keys_tried", tried}};
}

namespace {

// The database path the job stored (sDB_PATH), for a job whose mount path the
// section's path may have folded.
Json StoredDBPath(LREPUtils& job, Json report) {
    // Works on its own copy of `report` and returns it. A read that fails and an empty stored path
    // are treated the same way.
    std::string stored;
    if (job.GetLREPDBFilePath(stored).IsError() || stored.empty()) {
        report["problem"] = FoldedMountProblem(job) + "; the job stores no database path (" +
                            std::string(lrep::kDBPathValue) + ")";
        return report;
    }
    // The directory is everything before the last slash: "/a/b/db" gives "/a/b". A path with no
    // slash, or one whose only slash comes first, gives "", which is reported as not existing
    // without any check.
    const size_t slash = stored.rfind('/');
    const std::string directory = slash == std::string::npos ? "" : stored.substr(0, slash);
    report["directory"] = directory;
    report["directory_exists"] = !directory.empty() && CKoPath::Exists(directory.c_str());
    report["path"] = stored;
    report["stored"] = true;
    return report;
}

}  // namespace

std::string FoldedMountProblem(const LREPUtils& job) {
    return "the mount path [" + job.m_sSrcVolMountPath +
           "] was read from the job section's path, where a \"//\" or \"\\\" reads as \"/\", "
           "so what the agent derives from its own mount path cannot be told from it (select "
           "the job with --request or --ids)";
}

Json DBPathReport(LREPUtils& job, bool foldedMount) {
    // The plan is made even for a folded mount, so the focus client and the results and relative
    // directories are always filled from it.
    lrep::DBFilePlan plan;
    const CKoError error = lrep::PlanDBFilePath(job, &plan);
    Json report{
        {"focus_client", std::string(HXPI_Focus::getFocusClientName(true))},
        {"job_results_dir", plan.resultsDir.empty() ? Json(nullptr) : Json(plan.resultsDir)},
        {"relative_dir", plan.relativeDir},
        {"directory", nullptr},
        {"directory_exists", nullptr},
        {"path", nullptr},
        {"stored", false},
        {"problem", nullptr}};
    // With a folded mount, the stored path replaces the plan and any planning error is ignored.
    if (foldedMount) return StoredDBPath(job, report);
    if (error.IsError()) {
        // Directory, existence and path stay null; the problem joins the plan's own explanation
        // with the error text.
        report["problem"] = plan.problem + " (" + ErrorText(error) + ")";
        return report;
    }
    report["directory"] = plan.directory;
    report["directory_exists"] = CKoPath::Exists(plan.directory.c_str());
    report["path"] = plan.path;
    return report;
}

CKoError SetUpReplication(LREPUtils& job, Json& report) {
    // The write comes first; the job section is then located and read once, so each of the three
    // settings is checked against the same snapshot.
    CKoError result = job.SetupRegistryForReplication();
    if (result.IsError()) return result;
    const StoredSection section = LocateSection(job);
    SectionValues stored;
    result = ReadSection(section.key, &stored);
    if (result.IsError()) return result;
    Json wrote = Json::object();
    for (const char* name : {"snap-path", "force-full", "job-id"}) {
        const Setting& setting = FindSetting(name);
        // A value the accessor does not take shows as null; the write succeeded.
        ReadSetting(job, setting, stored, &wrote[FieldName(setting)]);
    }
    report = Json{{"job_section", section.key}, {"wrote", wrote}};
    // This is the success of ReadSection; a setting the accessor does not take is shown as null
    // but does not fail the call.
    return result;
}

CKoError CreateDBPath(LREPUtils& job, bool record, Json& report) {
    // Planned before GenerateLREPDBFilePath creates anything, so "directory_created" reflects the
    // state beforehand. A null "directory_exists" (the plan failed) counts as not existing.
    const Json plan = DBPathReport(job, false);
    const bool existed = plan["directory_exists"] == true;
    std::string path;
    CKoError result = job.GenerateLREPDBFilePath(path);
    if (result.IsError()) return result;
    Json created{{"path", path}, {"directory_created", !existed}, {"recorded_as", nullptr}};
    if (record) {
        // Only a successful record names the value in "recorded_as"; on any failure `report` keeps
        // whatever it held before.
        result = job.WriteLREPDBFilePath(path);
        if (result.IsError()) return result;
        created["recorded_as"] = lrep::kDBPathValue;
    }
    report = created;
    return result;
}

std::string WriteFailureReason(const CKoError& error, const std::string& key) {
    // Only an ENODATA failure with a known key is examined; any other failure gives "".
    if (error.ErrNo() != ENODATA || key.empty()) return "";
    SectionValues stored;
    const CKoError read = ReadSection(key, &stored);
    // A section that cannot be read is its own reason, given as that read's error text.
    if (read.IsError()) return ErrorText(read);
    // The survey names a link, special file or second hard link among the section's
    // own files, which the registry writes through none of.
    // A survey that cannot run names nothing.
    RegCheckResult survey;
    std::vector<std::string> found;
    // Only findings about whole files count, meaning those with no "line" and no problem beginning
    // "mode ".
    if (!CheckRegistry(key, false, &survey).IsError())
        for (const Json& finding : survey.findings)
            if (finding["line"].is_null() &&
                finding["problem"].get<std::string>().rfind("mode ", 0) != 0)
                found.push_back(finding["path"].get<std::string>() + ": " +
                                finding["problem"].get<std::string>());
    if (!found.empty()) return Joined(found, "; ");
    std::string base;
    // The directory is taken from the resolved path up to its last slash; the result of ResolveKey
    // is not checked.
    HXRegistryAdmin::ResolveKey(key, &base);
    const std::string directory = base.substr(0, base.rfind('/'));
    // A directory that does not exist is not reported as the reason; any other refusal of
    // write-and-search access is, with the errno text.
    if (access(directory.c_str(), W_OK | X_OK) != 0 && errno != ENOENT)
        return "cannot write in " + directory + ": " + std::strerror(errno);
    return "";
}
