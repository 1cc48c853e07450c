#include "Jobs.h"

namespace hostsim {
namespace {

constexpr unsigned long kFirstAppId = 1000;
constexpr int kForms = 12;

JobPlan Request(std::string text, unsigned long virtualClient = 0) {
    JobPlan plan;
    plan.text = std::move(text);
    plan.virtualClient = virtualClient;
    return plan;
}

JobPlan Lun(std::string text, unsigned long virtualClient = 0) {
    JobPlan plan = Request(std::move(text), virtualClient);
    plan.form = JobPlan::Form::kLun;
    return plan;
}

JobPlan Ids(unsigned long copy, unsigned long type, unsigned long app, std::string mount,
            unsigned long client, std::string nameSuffix) {
    JobPlan plan;
    plan.form = JobPlan::Form::kIds;
    plan.copyId = copy;
    plan.typeId = type;
    plan.appId = app;
    plan.mount = std::move(mount);
    plan.clientId = client;
    plan.virtualClient = client;
    plan.nameSuffix = std::move(nameSuffix);
    return plan;
}

// Form number index % kForms of job index; application ids keep sections apart,
// except the last form, which nests below the section of the second one.
JobPlan JobOfForm(int index) {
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

std::vector<JobPlan> MakeJobs(int count) {
    std::vector<JobPlan> jobs;
    for (int index = 0; index < count; ++index) {
        JobPlan plan = JobOfForm(index);
        // A quarter of the jobs keep their block size at their own level, a quarter
        // at the application level, a quarter at the application-type level; the
        // rest find it at an application or application-type level that they share
        // with another job, or at the client level, or take the default.
        if (index % 4 == 0) plan.volumeBlockSize = 65536 + 4096 * (index % 5) + 1000 * (index % 2);
        plan.appLevelBlockSize = index % 4 == 1;
        plan.appTypeLevelBlockSize = index % 4 == 2;
        jobs.push_back(std::move(plan));
    }
    return jobs;
}

std::unique_ptr<LREPUtils> BuildJob(const JobPlan& plan) {
    std::unique_ptr<LREPUtils> job;
    switch (plan.form) {
        case JobPlan::Form::kRequest:
            job = std::make_unique<LREPUtils>(plan.text.c_str());
            break;
        case JobPlan::Form::kLun:
            job = std::make_unique<LREPUtils>(plan.text, true);
            break;
        case JobPlan::Form::kIds:
            job = std::make_unique<LREPUtils>(plan.copyId, plan.typeId, plan.appId, plan.mount, "",
                                              0, plan.clientId, "");
            break;
    }
    job->m_sNameSuffix = plan.nameSuffix;
    return job;
}

std::vector<std::string> ToolSelection(const JobPlan& plan) {
    std::vector<std::string> options;
    switch (plan.form) {
        case JobPlan::Form::kRequest:
            options = {"--request", plan.text};
            break;
        case JobPlan::Form::kLun:
            options = {"--lun", plan.text};
            break;
        case JobPlan::Form::kIds:
            options = {"--ids",
                       "--copy-id",
                       std::to_string(plan.copyId),
                       "--type-id",
                       std::to_string(plan.typeId),
                       "--app-id",
                       std::to_string(plan.appId),
                       "--mount",
                       plan.mount,
                       "--client-id",
                       std::to_string(plan.clientId)};
            break;
    }
    if (!plan.nameSuffix.empty()) options.insert(options.end(), {"--name-suffix", plan.nameSuffix});
    return options;
}

int LevelBlockSizeFor(const std::string& key, int base) {
    // FNV-1a: the same key gives the same size in every process.
    unsigned int hash = 2166136261u;
    for (char c : key) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    return base + static_cast<int>(hash % 20) * 1000;
}

unsigned int RoundedBlockSize(unsigned int stored) {
    const unsigned int blocks = (stored + 2048) >> 12;
    return blocks != 0 ? blocks << 12 : kDefaultBlockSize;
}

}  // namespace hostsim
