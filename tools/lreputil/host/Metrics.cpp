#include "Metrics.h"

#include <fcntl.h>
#include <hxos/ReplaceFile.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "JobFilter.h"
#include "JobSections.h"
#include "RegCheck.h"
#include "Reports.h"
#include "Text.h"

namespace {

// The format has no escape for a control byte but the line break: another one (a
// carriage return that a CRLF section left in a problem's text) is shown as the
// text "\xHH".
std::string ControlBytesShown(const std::string& text) {
    std::string shown;
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\n' || c == '\t') {
            shown += c;
            continue;
        }
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(c));
        shown += hex;
    }
    return shown;
}

// A label value as the format takes it: UTF-8, with "\", '"' and line breaks
// escaped.
std::string LabelValue(const std::string& text) {
    const std::string utf8 =
        IsUtf8(text) ? text
                     : Json::parse(Json(text).dump(-1, ' ', false, Json::error_handler_t::replace))
                           .get<std::string>();
    return BackslashEscaped(ControlBytesShown(utf8), "\"\n");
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

// The "# HELP" and "# TYPE" lines that open a metric's samples.
std::string Header(const char* name, const char* type, const char* help) {
    return std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

// One metric per job: its name, type, help, and the job's value (null: no sample)
// with any labels of its own.
struct Family {
    const char* name;
    const char* type;
    const char* help;
    Json (*value)(const Json& job, std::string* labels);
};

// The agent starts sTotalBytesSent again after a full copy: a counter's reset.
const Family kFamilies[] = {
    {"lrep_job_sent_bytes_total", "counter", "Bytes the job has sent (sTotalBytesSent).",
     [](const Json& job, std::string*) { return job["bytes_sent"]; }},
    {"lrep_job_checkpoint", "gauge", "The job's checkpoint number (nCHKPTNUM).",
     [](const Json& job, std::string*) { return job["checkpoint"]; }},
    {"lrep_job_force_full", "gauge", "1 when the job's next run is a full copy (bFORCEFULL).",
     [](const Json& job, std::string*) { return job["force_full"]; }},
    {"lrep_job_section_modified_timestamp_seconds", "gauge",
     "When the job's section was last written, in seconds since the epoch.",
     [](const Json& job, std::string*) {
         return Json(static_cast<long long>(EpochOf(job["modified"])));
     }},
    {"lrep_job_block_size_bytes", "gauge",
     "The job's LREP block size, with the registry level that supplied it.",
     [](const Json& job, std::string* labels) {
         if (!job["block_size"].is_object()) return Json(nullptr);
         *labels = ",level=\"" + LabelValue(job["block_size"]["level"]) + "\"";
         return job["block_size"]["size"];
     }},
};

// A job the agent cannot use as it stands, or that the tool could not read: one
// sample naming why, so that it never just drops out of the other families.
std::string ProblemSample(const Json& job, const std::string& jobLabels) {
    if (job["problem"].is_null()) return "";
    return "lrep_job_problem{" + jobLabels + ",problem=\"" + LabelValue(job["problem"]) + "\"} 1\n";
}

// Whether the agent reads each value the job table shows, one sample each, so that
// "not stored" can be asked. A job with a problem has none: what it stores is
// unknown or misread, and its lrep_job_problem says so.
std::string ValueStoredSamples(const Json& job, const std::string& jobLabels,
                               const std::vector<std::pair<std::string, std::string>>& names) {
    if (!job["problem"].is_null()) return "";
    std::string text;
    for (const auto& [field, valueName] : names)
        text += "lrep_job_value_stored{" + jobLabels + ",name=\"" + valueName + "\"} " +
                (job[field].is_null() ? "0" : "1") + "\n";
    return text;
}

// The survey's findings of each kind, every kind named.
std::string FindingSamples(const Json& findings) {
    std::string text;
    for (const FindingKindName& named : kFindingKinds) {
        const auto count = std::count_if(findings.begin(), findings.end(),
                                         [&](const Json& f) { return f["kind"] == named.name; });
        text += std::string("lrep_registry_findings{kind=\"") + named.name + "\",severity=\"" +
                named.severity + "\"} " + std::to_string(count) + "\n";
    }
    return text;
}

// The job's sample of a family, or "" when the value is not stored; jobLabels are
// the job's own labels, made once for all its families.
std::string Sample(const Family& family, const Json& job, const std::string& jobLabels) {
    std::string labels;
    const Json value = family.value(job, &labels);
    if (value.is_null()) return "";
    return std::string(family.name) + "{" + jobLabels + labels + "} " + value.dump() + "\n";
}

}  // namespace

namespace {

// The size GetLREPBlockSize gives the job and the level that supplied it, its own
// section's level read from the reading at hand.
Json BlockSizeOf(const Json& job, const SectionValues& section) {
    LREPUtils built = JobOfKey(JobKeyOfRow(job));
    const SectionAnswers answers(section);
    const lrep::StoredSectionReads readOnce(built, answers);
    unsigned int size = 0;
    lrep::BlockSizeLevel level = lrep::BlockSizeLevel::kDefault;
    lrep::LookUpBlockSize(built, size, &level);
    return Json{{"size", size}, {"level", BlockSizeLevelName(level)}};
}

}  // namespace

CKoError GatherMetrics(HostMetrics* metrics) {
    Json jobs = Json::array();
    CKoError error = ForEachJob([&jobs](Json& job, const SectionValues& section) {
        job["block_size"] = job["problem"].is_null() ? BlockSizeOf(job, section) : Json(nullptr);
        jobs.push_back(std::move(job));
    });
    if (error.IsError()) return error;
    metrics->jobs = std::move(jobs);
    RegCheckResult survey;
    error = CheckRegistry("", false, &survey);
    if (error.IsError()) return error.Push(LREPUTIL_HERE, "reg check");
    metrics->findings = survey.findings;
    metrics->unreadable = survey.unreadable;
    return CKoError::Success();
}

std::string MetricsText(const HostMetrics& metrics) {
    std::vector<std::string> jobLabels;
    for (const Json& job : metrics.jobs) jobLabels.push_back(JobLabels(job));
    std::string text;
    for (const Family& family : kFamilies) {
        text += Header(family.name, family.type, family.help);
        for (size_t i = 0; i < metrics.jobs.size(); ++i)
            text += Sample(family, metrics.jobs[i], jobLabels[i]);
    }
    text += Header("lrep_job_value_stored", "gauge",
                   "1 when the job stores the value of that name and the agent reads it, else 0.");
    const std::vector<std::pair<std::string, std::string>> names = RowValueNames();
    for (size_t i = 0; i < metrics.jobs.size(); ++i)
        text += ValueStoredSamples(metrics.jobs[i], jobLabels[i], names);
    text += Header("lrep_job_problem", "gauge",
                   "1 for a job whose section cannot be read or that the agent misreads or does "
                   "not use, with why.");
    for (size_t i = 0; i < metrics.jobs.size(); ++i)
        text += ProblemSample(metrics.jobs[i], jobLabels[i]);
    text += Header("lrep_jobs", "gauge", "Job sections on the host.") + "lrep_jobs " +
            std::to_string(metrics.jobs.size()) + "\n";
    text += Header("lrep_registry_findings", "gauge",
                   "Findings of lreputil reg check, by kind and severity.") +
            FindingSamples(metrics.findings);
    text += Header("lrep_registry_unreadable_paths", "gauge",
                   "Registry files and directories that lreputil had no right to read.") +
            "lrep_registry_unreadable_paths " + std::to_string(metrics.unreadable.size()) + "\n";
    return text;
}

CKoError WriteFileAtomically(const std::string& path, const std::string& text) {
    const size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    hxos::Descriptor dir;
    CKoError error = hxos::Open(AT_FDCWD, directory.c_str(), O_RDONLY | O_DIRECTORY, 0,
                                hxos::Resolve::kFollow, &dir);
    // The directory's own descriptor names the file and its temporary in it.
    const std::string file = slash == std::string::npos ? "./" + path : path;
    if (!error.IsError())
        error = hxos::ReplaceFile(dir, file, file + kOutputTemporarySuffix, text, 0644);
    return error;
}
