// `lreputil job list`: every job section under the LREP key, with the identity its
// key encodes and the state it holds.

#include <lreputils/HXPlatformInfo.h>
#include <lreputils/HXTypes.h>

#include <filesystem>
#include <iostream>
#include <optional>
#include <vector>

#include "Commands.h"
#include "Numbers.h"
#include "RegistryNames.h"
#include "RegistryTree.h"

namespace {

// The identity a job section's key encodes: "App<client>_<type>/<app>/<volume>", or
// "App<client>_<copy>/<type>/<app>/<volume>" for a copy other than 0.
struct EncodedIdentity {
    unsigned long clientId = 0;
    unsigned long copyId = 0;
    unsigned long typeId = 0;
    unsigned long appId = 0;
    std::string volume;
};

std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t slash = text.find('/'); slash != std::string::npos; slash = text.find('/', start)) {
        parts.push_back(text.substr(start, slash - start));
        start = slash + 1;
    }
    parts.push_back(text.substr(start));
    return parts;
}

// An empty client text is a physical client's (or client 0's).
bool ParseClient(const std::string& text, unsigned long& id) {
    id = 0;
    return text.empty() || ParseDecimal(text, id);
}

std::optional<EncodedIdentity> Decode(const std::string& relative) {
    const std::vector<std::string> parts = Split(relative);
    const size_t underscore = parts[0].find('_');
    if (parts[0].compare(0, 3, "App") != 0 || underscore == std::string::npos ||
        (parts.size() != 3 && parts.size() != 4) || parts.back().empty())
        return std::nullopt;
    const bool hasCopy = parts.size() == 4;
    // The ids after "App<client>_", in key order.
    std::vector<std::string> ids = {parts[0].substr(underscore + 1)};
    ids.insert(ids.end(), parts.begin() + 1, parts.end() - 1);
    EncodedIdentity identity;
    const bool parsed =
        ParseClient(parts[0].substr(3, underscore - 3), identity.clientId) &&
        (!hasCopy || (ParseDecimal(ids[0], identity.copyId) && identity.copyId != 0)) &&
        ParseDecimal(ids[hasCopy ? 1 : 0], identity.typeId) &&
        ParseDecimal(ids[hasCopy ? 2 : 1], identity.appId);
    if (!parsed) return std::nullopt;
    identity.volume = parts.back();
    return identity;
}

void AddStoredString(Json& row, const char* field, const std::string& key, const char* name) {
    HXPlatformInfo registry;
    std::string value;
    if (registry.getString(key.c_str(), name, &value) != 0) row[field] = value;
}

Json Row(const std::string& key, const EncodedIdentity& identity, const struct stat& status) {
    Json row{{"section", key},
             {"client_id", identity.clientId},
             {"copy_id", identity.copyId},
             {"app_type_id", identity.typeId},
             {"app_id", identity.appId},
             {"volume", identity.volume}};
    HXPlatformInfo registry;
    std::string text;
    HXUint64 jobId = 0;
    if (registry.getString(key.c_str(), lrep::kJobIdValue, &text) != 0 && ParseDecimal(text, jobId))
        row["job_id"] = jobId;
    int forceFull = 0;
    if (registry.getRegInt(key.c_str(), lrep::kForceFullValue, &forceFull))
        row["force_full"] = forceFull;
    AddStoredString(row, "snap_path", key, lrep::kSnapPathValue);
    AddStoredString(row, "db_path", key, lrep::kDBPathValue);
    row["size"] = static_cast<long long>(status.st_size);
    row["modified"] = IsoTime(status);
    return row;
}

bool IsEmptyOrMissingDirectory(const std::string& path) {
    std::error_code error;
    return !std::filesystem::is_directory(std::filesystem::symlink_status(path, error)) ||
           std::filesystem::is_empty(path, error);
}

Json ListJobs() {
    const std::string top = FocusDirectory() + "/" + lrep::kJobSectionPrefix;
    Json jobs = Json::array();
    WalkTree(top.substr(0, top.size() - 1),
             [&](const std::string& path, const struct stat& status) {
                 if (!S_ISREG(status.st_mode) || !hxpi::EndsWith(path, hxpi::kSectionSuffix))
                     return;
                 const std::string base = hxpi::WithoutSuffix(path, hxpi::kSectionSuffix);
                 // A section with sections below it is a level of the block-size keys (the
                 // library makes an empty directory beside each job section it creates).
                 if (!IsEmptyOrMissingDirectory(base)) return;
                 const std::optional<EncodedIdentity> identity = Decode(base.substr(top.size()));
                 if (identity) jobs.push_back(Row(KeyOfPath(base), *identity, status));
             });
    return jobs;
}

// One row per job; a value not stored shows as "-".
std::string JobTable(const Json& jobs) {
    const std::vector<std::pair<const char*, const char*>> columns = {
        {"section", "SECTION"},     {"client_id", "CLIENT"},
        {"copy_id", "COPY"},        {"app_type_id", "TYPE"},
        {"app_id", "APP"},          {"volume", "VOLUME"},
        {"job_id", "JOB_ID"},       {"force_full", "FORCE_FULL"},
        {"snap_path", "SNAP_PATH"}, {"db_path", "DB_PATH"},
        {"size", "SIZE"},           {"modified", "MODIFIED"}};
    std::vector<std::vector<std::string>> cells(1);
    for (const auto& column : columns) cells[0].push_back(column.second);
    for (const Json& job : jobs) {
        cells.emplace_back();
        for (const auto& column : columns) {
            const Json value = job.value(column.first, Json());
            cells.back().push_back(value.is_null()     ? "-"
                                   : value.is_string() ? value.get<std::string>()
                                                       : value.dump());
        }
    }
    std::vector<size_t> widths(columns.size(), 0);
    for (const auto& line : cells)
        for (size_t i = 0; i < line.size(); ++i) widths[i] = std::max(widths[i], line[i].size());
    std::string table;
    for (const auto& line : cells) {
        std::string text;
        for (size_t i = 0; i < line.size(); ++i)
            text += line[i] +
                    (i + 1 < line.size() ? std::string(widths[i] - line[i].size() + 2, ' ') : "");
        table += text + "\n";
    }
    return table;
}

}  // namespace

void AddJobListCommand(CLI::App& job, Context& context) {
    CLI::App* list = job.add_subcommand(
        "list",
        "Every job section on the host: identity, job id, force-full, snapshot and "
        "checksum-database paths, size and modification time");
    context.Add(list, [&context] {
        const Json jobs = ListJobs();
        const Output output = context.output();
        if (output.IsJson())
            output.Print(Json{{"jobs", jobs}});
        else
            std::cout << JobTable(jobs) << std::flush;
        return 0;
    });
}
