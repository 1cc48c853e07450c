/*
 * Builds the JSON pieces of a job's report from an LREPUtils job and the registry, and carries out
 * the two setup steps that write. The block-size report takes the resolved size from the library,
 * then walks the same levels itself through TriedLevel. TriedLevel reads each key raw to tell an
 * empty level from one the library passed over, and adds the latter to the caller's problems list.
 * CreateDBPath reuses the read-only database-path plan to learn whether the directory existed
 * before generation creates it.
 */
#include "Reports.h"

#include <lreputils/CKoFile.h>
#include <lreputils/HXPI_Focus.h>
#include <lreputils/HXPI_LinkClient.h>
#include <lreputils/HXPlatformInfo.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "RegistryNames.h"
#include "RegistryTree.h"
#include "SettingsTable.h"

namespace {

// In the order GetLREPBlockSize tries them; the first that holds a value supplies
// the size.
const std::vector<const char*> kBlockSizeLevels = {"volume", "application", "application-type",
                                                   "client", "default"};
// This is the index of "default" in kBlockSizeLevels; the report loop reads levels 0 to 3 and
// lands here when none of them holds a value.
constexpr int kDefaultLevel = 4;

// The key GetLREPBlockSize reads at a level (0 is the job section).
std::string BlockSizeKey(LREPUtils& job, const StoredSection& section, int level) {
    // Every other level is shifted by one when the library is asked for its key, so level 1 asks
    // for level key 2.
    return level == 0 ? section.key : job.GetLREPBlockSizeLevelKey(level + 1);
}

// A level's value as the library reads it (null when it reads none) and, for one
// that it passes over although something is stored, why.
Json TriedLevel(int level, const std::string& key, std::vector<std::string>& problems) {
    HXPlatformInfo registry;
    int value = 0;
    Json tried{
        {"level", kBlockSizeLevels[level]}, {"key", key}, {"value", nullptr}, {"problem", nullptr}};
    // A successful integer read ends here with no problem; only a failed read goes on to the raw
    // section to learn why.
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
    // If nothing is stored and the section read fine, the level is simply empty, so value and
    // problem both stay null.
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

Json BlockSizeReport(LREPUtils& job, const StoredSection& section,
                     std::vector<std::string>& problems) {
    unsigned int size = 0;
    // This is the library's own result; the loop below only explains where it came from.
    job.GetLREPBlockSize(size);
    Json tried = Json::array();
    int level = 0;
    for (; level < kDefaultLevel; ++level) {
        tried.push_back(TriedLevel(level, BlockSizeKey(job, section, level), problems));
        // The loop stops at the first level with a value, so tried.back() is the entry of the
        // supplying level, while empty levels before it stay in the list.
        if (!tried.back()["value"].is_null()) break;
    }
    // The value as stored at the level that supplied it; none for the default.
    const Json stored = level == kDefaultLevel ? Json(nullptr) : tried.back()["value"];
    // This is true when the library's size differs from the stored integer, e.g. a stored 1000
    // against a returned 1024. It is false for the default level, whose stored value is null.
    const bool rounded = stored.is_number() && stored.get<int>() != static_cast<int>(size);
    return Json{{"size", size},
                {"level", kBlockSizeLevels[level]},
                {"stored_value", stored},
                {"rounded", rounded},
                {"keys_tried", tried}};
}

Json PlannedDBPath(LREPUtils& job) {
    const std::string client = HXPI_Focus::getFocusClientName(true);
    HXPI_LinkClient link;
    const std::string results = link.getJobResultsDirectory(client.c_str());
    std::string relative;
    job.GetLREPDBDir(relative);
    Json report{{"focus_client", client},
                {"job_results_dir", results.empty() ? Json(nullptr) : Json(results)},
                {"relative_dir", relative},
                {"directory", nullptr},
                {"directory_exists", nullptr},
                {"path", nullptr},
                {"problem", nullptr}};
    // Without a results directory, or later without a file name, the remaining fields stay null
    // and the problem says which step failed.
    if (results.empty()) {
        report["problem"] = std::string("no job-results directory (") + lrep::kJobResultsDirValue +
                            " under " + lrep::kJobResultsKeyPrefix + client + ")";
        return report;
    }
    const std::string file = job.GetLREPDBFileName(relative);
    if (file.empty()) {
        report["problem"] = "no checksum-database name can be derived for this job";
        return report;
    }
    const CKoString directory = CKoPath::Append(results.c_str(), relative.c_str());
    report["directory"] = directory.str();
    report["directory_exists"] = CKoPath::Exists(directory.c_str());
    report["path"] = CKoPath::Append(directory.c_str(), file.c_str()).str();
    return report;
}

CKoError SetUpReplication(LREPUtils& job, Json& report) {
    CKoError result = job.SetupRegistryForReplication();
    if (result.IsError()) return result;
    const StoredSection section = LocateSection(job);
    SectionValues stored;
    result = ReadSection(section.key, &stored);
    if (result.IsError()) return result;
    Json wrote = Json::object();
    for (const char* name : {"snap-path", "force-full", "job-id"}) {
        const Setting& setting = FindSetting(name);
        wrote[FieldName(setting)] = ReadSetting(job, setting, stored).value;
    }
    report = Json{{"job_section", section.key}, {"wrote", wrote}};
    return result;
}

CKoError CreateDBPath(LREPUtils& job, bool record, Json& report) {
    const Json plan = PlannedDBPath(job);
    // The check is read before GenerateLREPDBFilePath creates the directory. A plan with a problem
    // holds null here, which also counts as not existing.
    const bool existed = plan["directory_exists"] == true;
    std::string path;
    CKoError result = job.GenerateLREPDBFilePath(path);
    if (result.IsError()) return result;
    Json created{{"path", path}, {"directory_created", !existed}, {"recorded_as", nullptr}};
    if (record) {
        result = job.WriteLREPDBFilePath(path);
        if (result.IsError()) return result;
        created["recorded_as"] = lrep::kDBPathValue;
    }
    report = created;
    return result;
}

std::string WriteFailureReason(const CKoError& error, const std::string& key,
                               const std::string& name, const std::string& text) {
    // Only ENODATA with a known key is probed. The probe really writes the value again, so when it
    // succeeds it changes the registry.
    if (error.ErrNo() != ENODATA || key.empty()) return "";
    HXPlatformInfo registry;
    if (!registry.setRegString(key.c_str(), name.c_str(), text.c_str()))
        return registry.getLastErrorMsg();
    return "the registry took the value when it was written again directly";
}
