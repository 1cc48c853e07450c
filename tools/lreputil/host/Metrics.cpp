#include "Metrics.h"

#include <fcntl.h>
#include <hxos/ReplaceFile.h>
#include <lreputils/HXRegistryAdmin.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "JobFilter.h"
#include "JobSections.h"
#include "RegCheck.h"
#include "RegistryNames.h"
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
    Json (*value)(const JobFigures& job, std::string* labels);
};

// The agent starts sTotalBytesSent again after a full copy: a counter's reset.
const Family kFamilies[] = {
    {"lrep_job_sent_bytes_total", "counter", "Bytes the job has sent (sTotalBytesSent).",
     [](const JobFigures& job, std::string*) { return job.sentBytes; }},
    {"lrep_job_checkpoint", "gauge", "The job's checkpoint number (nCHKPTNUM).",
     [](const JobFigures& job, std::string*) { return job.checkpoint; }},
    {"lrep_job_force_full", "gauge", "1 when the job's next run is a full copy (bFORCEFULL).",
     [](const JobFigures& job, std::string*) { return job.forceFull; }},
    {"lrep_job_section_modified_timestamp_seconds", "gauge",
     "When the job's section was last written, in seconds since the epoch.",
     [](const JobFigures& job, std::string*) { return Json(job.modified); }},
    {"lrep_job_block_size_bytes", "gauge",
     "The job's LREP block size, with the registry level that supplied it.",
     [](const JobFigures& job, std::string* labels) {
         if (!job.blockSize.is_object()) return Json(nullptr);
         *labels = ",level=\"" + LabelValue(job.blockSize["level"]) + "\"";
         return job.blockSize["size"];
     }},
};

// A job the agent cannot use as it stands, or that the tool could not read: one
// sample naming why, so that it never just drops out of the other families.
void AddProblemSample(const JobFigures& job, std::string* text) {
    if (job.problem.empty()) return;
    text->append("lrep_job_problem{").append(job.labels).append(",problem=\"");
    text->append(LabelValue(job.problem)).append("\"} 1\n");
}

// Whether the agent reads each value the job table shows, one sample each, so that
// "not stored" can be asked. A job with a problem has none: what it stores is
// unknown or misread, and its lrep_job_problem says so.
void AddValueStoredSamples(const JobFigures& job,
                           const std::vector<std::pair<std::string, std::string>>& names,
                           std::string* text) {
    if (!job.problem.empty()) return;
    for (size_t i = 0; i < names.size(); ++i) {
        text->append("lrep_job_value_stored{").append(job.labels).append(",name=\"");
        text->append(names[i].second).append(job.valueRead[i] ? "\"} 1\n" : "\"} 0\n");
    }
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

// The job's sample of a family, none when the value is not stored.
void AddSample(const Family& family, const JobFigures& job, std::string* text) {
    std::string labels;
    const Json value = family.value(job, &labels);
    if (value.is_null()) return;
    text->append(family.name).append("{").append(job.labels).append(labels).append("} ");
    text->append(value.dump()).append("\n");
}

// What a row of ListJobs gives the samples.
JobFigures FiguresOf(const Json& row,
                     const std::vector<std::pair<std::string, std::string>>& names) {
    JobFigures job;
    job.labels = JobLabels(row);
    job.sentBytes = row["bytes_sent"];
    job.checkpoint = row["checkpoint"];
    job.forceFull = row["force_full"];
    job.modified = static_cast<long long>(EpochOf(row["modified"]));
    if (!row["problem"].is_null()) job.problem = row["problem"];
    for (const auto& [field, valueName] : names) job.valueRead.push_back(!row[field].is_null());
    return job;
}

// A job whose block size waits for the levels above it, which the pass meets after
// it: its identity, and what its own section stores of the block size.
struct PendingBlockSize {
    size_t job;
    JobKey key;
    SectionValues own;
};

// The level sections as the survey read them, by path: each section that is no
// job's, or a level of the jobs met before it. A section the survey did not read
// whole is held as none, and the registry answers for it; a level that was not met
// does not exist.
class HeldLevels : public lrep::StoredLevels {
  public:
    void Hold(const std::string& path, std::optional<SectionValues> section) {
        m_levels[hxpi::WithoutSuffix(path, hxpi::kSectionSuffix)] =
            section ? std::make_unique<const Held>(std::move(*section)) : nullptr;
    }
    const lrep::StoredValues* Level(std::string_view key) const override {
        std::string path;
        if (HXRegistryAdmin::ResolveKey(key, &path).IsError()) return nullptr;
        const auto held = m_levels.find(path);
        if (held == m_levels.end()) return &m_none.answers;
        return held->second ? &held->second->answers : nullptr;
    }

  private:
    // A reading and its answers, which refer to it: they stay together in one place.
    struct Held {
        explicit Held(SectionValues read) : values(std::move(read)) {}
        const SectionValues values;
        const SectionAnswers answers{values};
    };

    std::map<std::string, std::unique_ptr<const Held>, std::less<>> m_levels;
    const Held m_none{SectionValues{}};
};

// The jobs and the survey in one walk of the focus: each section the survey reads
// makes the row of its job, or is held as a level.
class MetricsPass : public SurveyedSections {
  public:
    explicit MetricsPass(HostMetrics* metrics)
        : m_metrics(metrics),
          m_names(RowValueNames()),
          m_rows([this](Json& row, const SectionValues& section) { Add(row, section); }) {}

    void Section(const std::string& path, const struct stat& status,
                 const hxpi::SectionContent* content) override {
        std::optional<SectionValues> read;
        if (content != nullptr) read = SectionValues{true, content->Values()};
        if (m_rows.Entry(path, status, read ? &*read : nullptr))
            m_levels.Hold(path, std::move(read));
    }
    void Unlisted(const std::string& path, int error) override {
        if (!m_unlisted.IsError()) m_unlisted = UnlistedJobTree(path, error);
    }
    const CKoError& Unlisted() const { return m_unlisted; }

    // The size GetLREPBlockSize gives each job without a problem, and the level that
    // supplied it, once every level has been met.
    void AddBlockSizes() {
        const lrep::StoredLevelReads levelsOnce(m_levels);
        for (const PendingBlockSize& pending : m_pending) {
            LREPUtils built = JobOfKey(pending.key);
            const SectionAnswers answers(pending.own);
            const lrep::StoredSectionReads readOnce(built, answers);
            unsigned int size = 0;
            lrep::BlockSizeLevel level = lrep::BlockSizeLevel::kDefault;
            lrep::LookUpBlockSize(built, size, &level);
            m_metrics->jobs[pending.job].blockSize =
                Json{{"size", size}, {"level", BlockSizeLevelName(level)}};
        }
    }

  private:
    void Add(const Json& row, const SectionValues& section) {
        m_metrics->jobs.push_back(FiguresOf(row, m_names));
        if (!row["problem"].is_null()) return;
        PendingBlockSize pending{m_metrics->jobs.size() - 1, JobKeyOfRow(row), {}};
        // The block size reads nothing else of the job's own section.
        if (const std::string* own = section.Stored(lrep::kBlockSizeValue))
            pending.own.values.emplace_back(lrep::kBlockSizeValue, *own);
        m_pending.push_back(std::move(pending));
    }

    HostMetrics* m_metrics;
    std::vector<std::pair<std::string, std::string>> m_names;
    JobRows m_rows;
    HeldLevels m_levels;
    std::vector<PendingBlockSize> m_pending;
    CKoError m_unlisted;
};

}  // namespace

CKoError GatherMetrics(HostMetrics* metrics) {
    MetricsPass pass(metrics);
    RegCheckResult survey;
    CKoError error = CheckRegistry("", false, &survey, &pass);
    if (error.IsError()) return error.Push(LREPUTIL_HERE, "reg check");
    if (pass.Unlisted().IsError()) return pass.Unlisted();
    pass.AddBlockSizes();
    metrics->findings = std::move(survey.findings);
    metrics->unreadable = std::move(survey.unreadable);
    return CKoError::Success();
}

std::string MetricsText(const HostMetrics& metrics) {
    std::string text;
    for (const Family& family : kFamilies) {
        text += Header(family.name, family.type, family.help);
        for (const JobFigures& job : metrics.jobs) AddSample(family, job, &text);
    }
    text += Header("lrep_job_value_stored", "gauge",
                   "1 when the job stores the value of that name and the agent reads it, else 0.");
    const std::vector<std::pair<std::string, std::string>> names = RowValueNames();
    for (const JobFigures& job : metrics.jobs) AddValueStoredSamples(job, names, &text);
    text += Header("lrep_job_problem", "gauge",
                   "1 for a job whose section cannot be read or that the agent misreads or does "
                   "not use, with why.");
    for (const JobFigures& job : metrics.jobs) AddProblemSample(job, &text);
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
