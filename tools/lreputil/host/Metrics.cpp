#include "Metrics.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "JobFilter.h"
#include "JobSections.h"
#include "RegCheck.h"
#include "Reports.h"
#include "Text.h"
#include "UniqueFd.h"

namespace {

// A label value as the format takes it: UTF-8, with "\", '"' and line breaks
// escaped.
std::string LabelValue(const std::string& text) {
    const std::string utf8 =
        IsUtf8(text) ? text
                     : Json::parse(Json(text).dump(-1, ' ', false, Json::error_handler_t::replace))
                           .get<std::string>();
    return BackslashEscaped(utf8, "\"\n");
}

std::string JobLabels(const Json& job) {
    std::string client;
    FieldText(job["client_id"], &client);
    return "section=\"" + LabelValue(job["section"]) + "\",client=\"" + client + "\",copy=\"" +
           job["copy_id"].dump() + "\",type=\"" + job["app_type_id"].dump() + "\",app=\"" +
           job["app_id"].dump() + "\",volume=\"" + LabelValue(job["mount_path"]) + "\"";
}

time_t EpochOf(const std::string& iso) {
    std::tm utc{};
    if (strptime(iso.c_str(), "%Y-%m-%dT%H:%M:%SZ", &utc) == nullptr) return 0;
    return timegm(&utc);
}

// One metric per job: its name, help, and the job's value (null: no sample) with
// any labels of its own.
struct Family {
    const char* name;
    const char* help;
    Json (*value)(const Json& job, std::string* labels);
};

const Family kFamilies[] = {
    {"lrep_job_bytes_sent", "Total bytes the job has sent (sTotalBytesSent).",
     [](const Json& job, std::string*) { return job["bytes_sent"]; }},
    {"lrep_job_checkpoint", "The job's checkpoint number (nCHKPTNUM).",
     [](const Json& job, std::string*) { return job["checkpoint"]; }},
    {"lrep_job_force_full", "1 when the job's next run is a full copy (bFORCEFULL).",
     [](const Json& job, std::string*) { return job["force_full"]; }},
    {"lrep_job_section_modified_timestamp_seconds",
     "When the job's section was last written, in seconds since the epoch.",
     [](const Json& job, std::string*) {
         return Json(static_cast<long long>(EpochOf(job["modified"])));
     }},
    {"lrep_job_block_size_bytes",
     "The job's LREP block size, with the registry level that supplied it.",
     [](const Json& job, std::string* labels) {
         if (!job["block_size"].is_object()) return Json(nullptr);
         *labels = ",level=\"" + LabelValue(job["block_size"]["level"]) + "\"";
         return job["block_size"]["size"];
     }},
};

// The job's sample of a family, or "" when the value is not stored; jobLabels are
// the job's own labels, made once for all its families.
std::string Sample(const Family& family, const Json& job, const std::string& jobLabels) {
    std::string labels;
    const Json value = family.value(job, &labels);
    if (value.is_null()) return "";
    return std::string(family.name) + "{" + jobLabels + labels + "} " + value.dump() + "\n";
}

std::string SyncedAndRenamed(const UniqueFd& file, const std::string& temporary,
                             const std::string& path, const std::string& directory) {
    if (fchmod(file.Get(), 0644) != 0 || fsync(file.Get()) != 0)
        return "cannot flush " + temporary + ": " + std::strerror(errno);
    if (rename(temporary.c_str(), path.c_str()) != 0)
        return "cannot rename " + temporary + " to " + path + ": " + std::strerror(errno);
    const UniqueFd dir(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.IsOpen() || fsync(dir.Get()) != 0)
        return "cannot flush the directory " + directory + ": " + std::strerror(errno);
    return "";
}

}  // namespace

HostMetrics GatherMetrics() {
    HostMetrics metrics;
    for (Json job : ListJobs()) {
        job["block_size"] = nullptr;
        if (job["problem"].is_null()) {
            LREPUtils built = JobOfKey(JobKeyOfRow(job));
            std::vector<std::string> problems;
            job["block_size"] = BlockSizeReport(built, LocateSection(built), problems);
        }
        metrics.jobs.push_back(std::move(job));
    }
    metrics.checkFindings = CheckRegistry("", false).problems;
    return metrics;
}

std::string MetricsText(const HostMetrics& metrics) {
    std::vector<std::string> jobLabels;
    for (const Json& job : metrics.jobs) jobLabels.push_back(JobLabels(job));
    std::string text;
    for (const Family& family : kFamilies) {
        text += std::string("# HELP ") + family.name + " " + family.help + "\n# TYPE " +
                family.name + " gauge\n";
        for (size_t i = 0; i < metrics.jobs.size(); ++i)
            text += Sample(family, metrics.jobs[i], jobLabels[i]);
    }
    text += "# HELP lrep_jobs Job sections on the host.\n# TYPE lrep_jobs gauge\nlrep_jobs " +
            std::to_string(metrics.jobs.size()) + "\n";
    text +=
        "# HELP lrep_registry_check_findings Findings of lreputil reg check.\n"
        "# TYPE lrep_registry_check_findings gauge\nlrep_registry_check_findings " +
        std::to_string(metrics.checkFindings) + "\n";
    return text;
}

std::string WriteFileAtomically(const std::string& path, const std::string& text) {
    const size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    // Not ending in ".prom", so that the collector never reads it half-written.
    std::string temporary = path + ".tmp.XXXXXX";
    const UniqueFd file(mkostemp(temporary.data(), O_CLOEXEC));
    if (!file.IsOpen())
        return "cannot create a temporary beside " + path + ": " + std::strerror(errno);
    std::string problem;
    for (size_t done = 0; done < text.size() && problem.empty();) {
        const ssize_t wrote = write(file.Get(), text.data() + done, text.size() - done);
        if (wrote < 0 && errno != EINTR)
            problem = "cannot write " + temporary + ": " + std::strerror(errno);
        if (wrote > 0) done += static_cast<size_t>(wrote);
    }
    if (problem.empty()) problem = SyncedAndRenamed(file, temporary, path, directory);
    if (!problem.empty()) unlink(temporary.c_str());
    return problem;
}
