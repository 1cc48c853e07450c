#include "Reports.h"

#include <lreputils/CKoFile.h>
#include <lreputils/HXPI_Focus.h>
#include <lreputils/HXPI_LinkClient.h>
#include <lreputils/HXPlatformInfo.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "RegistryNames.h"

namespace {

// In the order GetLREPBlockSize tries them; the first that holds a value supplies
// the size.
const std::vector<const char*> kBlockSizeLevels = {"volume", "application", "application-type",
                                                   "client", "default"};
constexpr int kDefaultLevel = 4;

// The key GetLREPBlockSize reads at a level (0 is the job section).
std::string BlockSizeKey(LREPUtils& job, const StoredSection& section, int level) {
    return level == 0 ? section.key : job.GetLREPBlockSizeLevelKey(level + 1);
}

// GetLREPBlockSize itself, without creating the job section it would read first:
// when that section is missing, a copy of the job whose volume token the library
// refuses (so that it creates nothing) misses the same first level and reads the
// same upper ones, which do not depend on the volume.
unsigned int ResolvedBlockSize(LREPUtils& job, const StoredSection& section) {
    unsigned int size = 0;
    if (section.readable) {
        job.GetLREPBlockSize(size);
    } else {
        LREPUtils unstored = job;
        unstored.m_sSrcVolMountPath = "..";
        unstored.GetLREPBlockSize(size);
    }
    return size;
}

Json RawInt(const std::string& key, const char* name) {
    HXPlatformInfo registry;
    int value = 0;
    if (key.empty() || !registry.getRegInt(key.c_str(), name, &value)) return nullptr;
    return value;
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

Json BlockSizeReport(LREPUtils& job) {
    const StoredSection section = LocateSection(job);
    const unsigned int size = ResolvedBlockSize(job, section);
    Json tried = Json::array();
    int level = 0;
    for (; level < kDefaultLevel; ++level) {
        const std::string key = BlockSizeKey(job, section, level);
        const Json value = RawInt(key, lrep::kBlockSizeValue);
        tried.push_back({{"level", kBlockSizeLevels[level]}, {"key", key}, {"value", value}});
        if (!value.is_null()) break;
    }
    // The value as stored at the level that supplied it; none for the default.
    const Json stored = level == kDefaultLevel ? Json(nullptr) : tried.back()["value"];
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
    Json report{{"focus_client", client}, {"job_results_dir", results}, {"relative_dir", relative}};
    if (results.empty()) {
        report["path"] = nullptr;
        report["problem"] = std::string("no job-results directory (") + lrep::kJobResultsDirValue +
                            " under " + lrep::kJobResultsKeyPrefix + client + ")";
        return report;
    }
    const std::string file = job.GetLREPDBFileName(relative);
    if (file.empty()) {
        report["path"] = nullptr;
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
    const std::string section = job.GetRegSection(nullptr);
    Json wrote = Json::object();
    for (const char* name : {lrep::kSnapPathValue, lrep::kForceFullValue, lrep::kJobIdValue})
        wrote[name] = RawValue(section, name);
    report = Json{{"job_section", section}, {"wrote", wrote}};
    return result;
}

CKoError CreateDBPath(LREPUtils& job, bool record, Json& report) {
    const Json plan = PlannedDBPath(job);
    const bool existed = plan.value("directory_exists", false);
    std::string path;
    CKoError result = job.GenerateLREPDBFilePath(path);
    if (result.IsError()) return result;
    Json created{{"path", path}, {"directory_created", !existed}};
    if (record) {
        result = job.WriteLREPDBFilePath(path);
        if (result.IsError()) return result;
        created["recorded_as"] = lrep::kDBPathValue;
    }
    report = created;
    return result;
}

std::string ReadFailureReason(const CKoError& error, const std::string& key,
                              const std::string& name) {
    if (error.ErrNo() != ENODATA || key.empty()) return "";
    HXPlatformInfo registry;
    std::string value;
    if (registry.getString(key.c_str(), name.c_str(), &value) == 0)
        return registry.getLastErrorMsg();
    return "the stored text [" + value + "] is not a value the accessor takes";
}

std::string WriteFailureReason(const CKoError& error, const std::string& key,
                               const std::string& name, const std::string& text) {
    if (error.ErrNo() != ENODATA || key.empty()) return "";
    HXPlatformInfo registry;
    if (!registry.setRegString(key.c_str(), name.c_str(), text.c_str()))
        return registry.getLastErrorMsg();
    return "the registry took the value when it was written again directly";
}

Json RawValue(const std::string& key, const char* name) {
    HXPlatformInfo registry;
    std::string value;
    if (key.empty() || registry.getString(key.c_str(), name, &value) == 0) return nullptr;
    return value;
}
