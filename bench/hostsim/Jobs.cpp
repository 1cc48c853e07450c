#include "Jobs.h"

namespace hostsim {
namespace {

constexpr unsigned long kFirstAppId = 1000;
constexpr int kForms = 12;

JobSpec Request(std::string text, unsigned long virtualClient = 0) {
    JobSpec spec;
    spec.text = std::move(text);
    spec.virtualClient = virtualClient;
    return spec;
}

JobSpec Lun(std::string text, unsigned long virtualClient = 0) {
    JobSpec spec = Request(std::move(text), virtualClient);
    spec.form = JobSpec::Form::kLun;
    return spec;
}

JobSpec Ids(unsigned long copy, unsigned long type, unsigned long app, std::string mount,
            unsigned long client, std::string nameSuffix) {
    JobSpec spec;
    spec.form = JobSpec::Form::kIds;
    spec.copyId = copy;
    spec.typeId = type;
    spec.appId = app;
    spec.mount = std::move(mount);
    spec.clientId = client;
    spec.virtualClient = client;
    spec.nameSuffix = std::move(nameSuffix);
    return spec;
}

// Form number index % kForms of job index; application ids keep sections apart,
// except the last form, which nests below the section of the second one.
JobSpec JobOfForm(int index) {
    const unsigned long app = kFirstAppId + static_cast<unsigned long>(index);
    const std::string a = std::to_string(app);
    switch (index % kForms) {
        case 0:
            return Request("App5_3/59/" + a + "//mnt/data", 5);
        case 1:
            return Request("App_3/59/" + a + "/mntdata");
        case 2:
            return Request("App_3\\59\\" + a + "\\C:\\data");
        case 3:
            // The type token runs to the first backslash: "59/9" is type 59.
            return Request("App_1\\59/9\\" + a + "/m");
        case 4:
            return Request("x_App7_3/59/" + a + "//mnt", 7);
        case 5:
            return Request("App_0/59/" + a + "/vol0");
        case 6:
            return Lun("/vol/lrepvol/qt1/SP_5x59x" + a + "xxmntxdata/lun0");
        case 7:
            return Lun(
                "/vol/vola/App0123456789abcdef0123456789abc42x_5x59x" + a + "xxmntxdata/lun0", 42);
        case 8:
            return Lun("/vol/vola/Appx_5x59x" + a + "xxmnt/lun1");
        case 9:
            return Ids(3, 59, app, "/mnt/ids data", 0, "nightly:1");
        case 10:
            return Ids(3, 61, app, "E:\\vol", 7, "");
        default:
            return Request("App_3/59/" + std::to_string(app - 10) + "/mntdata/sub");
    }
}

}  // namespace

std::vector<JobSpec> MakeJobs(int count) {
    std::vector<JobSpec> jobs;
    for (int index = 0; index < count; ++index) {
        JobSpec spec = JobOfForm(index);
        // A third of the jobs keep their block size at their own level, a third at
        // the application level; the rest find it at the application level of a
        // job they share it with, or at the client level.
        if (index % 3 == 0) spec.volumeBlockSize = 65536 + 4096 * (index % 5) + 1000 * (index % 2);
        spec.appLevelBlockSize = index % 3 == 1;
        jobs.push_back(std::move(spec));
    }
    return jobs;
}

std::unique_ptr<LREPUtils> BuildJob(const JobSpec& spec) {
    std::unique_ptr<LREPUtils> job;
    switch (spec.form) {
        case JobSpec::Form::kRequest:
            job = std::make_unique<LREPUtils>(spec.text.c_str());
            break;
        case JobSpec::Form::kLun:
            job = std::make_unique<LREPUtils>(spec.text, true);
            break;
        case JobSpec::Form::kIds:
            job = std::make_unique<LREPUtils>(spec.copyId, spec.typeId, spec.appId, spec.mount, "",
                                              0, spec.clientId, "");
            break;
    }
    job->m_sNameSuffix = spec.nameSuffix;
    return job;
}

std::vector<std::string> ToolSelection(const JobSpec& spec) {
    std::vector<std::string> options;
    switch (spec.form) {
        case JobSpec::Form::kRequest:
            options = {"--request", spec.text};
            break;
        case JobSpec::Form::kLun:
            options = {"--lun", spec.text};
            break;
        case JobSpec::Form::kIds:
            options = {"--ids",
                       "--copy-id",
                       std::to_string(spec.copyId),
                       "--type-id",
                       std::to_string(spec.typeId),
                       "--app-id",
                       std::to_string(spec.appId),
                       "--mount",
                       spec.mount,
                       "--client-id",
                       std::to_string(spec.clientId)};
            break;
    }
    if (!spec.nameSuffix.empty()) options.insert(options.end(), {"--name-suffix", spec.nameSuffix});
    return options;
}

int AppLevelBlockSizeFor(const std::string& key) {
    // FNV-1a: the same key gives the same size in every process.
    unsigned int hash = 2166136261u;
    for (char c : key) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    return 90000 + static_cast<int>(hash % 40) * 1000;
}

unsigned int RoundedBlockSize(unsigned int stored) {
    const unsigned int blocks = (stored + 2048) >> 12;
    return blocks != 0 ? blocks << 12 : kDefaultBlockSize;
}

}  // namespace hostsim
