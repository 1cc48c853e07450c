// `lreputil demo`: one replication job's life in a scratch registry, step by step,
// through the library's own calls.

#include <lreputils/HXPlatformInfo.h>
#include <lreputils/HXPlatformSettings.h>
#include <lreputils/LREPUtils.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "Commands.h"
#include "JobSelection.h"
#include "RegistryNames.h"
#include "Reports.h"
#include "SettingsTable.h"

namespace fs = std::filesystem;

namespace {

// A virtual client's job: client 7, archive-group copy 3, application type 59,
// application 1234, on the volume mounted at /mnt/data (held as its token mntdata).
constexpr const char* kRequest = "App7_3/59/1234/mntdata";
constexpr unsigned long kClientId = 7;
constexpr const char* kSnapDevice = "/dev/mapper/snap-mntdata";
constexpr HXUint64 kJobId = 4711;
constexpr int kPlantedBlockSize = 100000;

std::string ReadWholeFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every section file under the focus, with its content, in path order.
Json RegistryFiles(const std::string& focusDirectory) {
    std::vector<fs::path> files;
    std::error_code error;
    for (fs::recursive_directory_iterator it(focusDirectory, error), end; !error && it != end;
         it.increment(error))
        if (it->is_regular_file(error) && it->path().extension() == ".properties")
            files.push_back(it->path());
    // By text, so that a section comes before the sections below it.
    std::sort(files.begin(), files.end(),
              [](const fs::path& a, const fs::path& b) { return a.string() < b.string(); });
    Json listed = Json::array();
    for (const fs::path& file : files)
        listed.push_back({{"path", file.string()}, {"content", ReadWholeFile(file)}});
    return listed;
}

// One step of the report: what it shows, then its values.
Json Step(const char* description, const Json& values) {
    Json step{{"step", description}};
    step.update(values);
    return step;
}

struct Scratch {
    std::string root;  // the registry root, with a trailing "/"
    std::string log;
    bool reused = false;  // an earlier demo's scratch, emptied first
};

Json ScratchReport(const Scratch& scratch) {
    return Json{{"registry_root", scratch.root},
                {"reused_earlier_demo", scratch.reused},
                {"focus", HXPlatformSettings::focus()},
                {"focus_client", HXPlatformSettings::focusClientName()},
                {"log", scratch.log}};
}

int Fail(const Output& output, const std::string& problem) {
    return output.Fail("demo: " + problem);
}

// Left in every scratch the demo makes: only a directory that holds it may be
// emptied and used again, so that the demo never writes over a real registry.
constexpr const char* kMarker = ".lreputil-demo";

// A fresh private directory under $TMPDIR (or /tmp).
bool MakeTemporaryRoot(fs::path& root, std::string& problem) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        (fs::path(base != nullptr && *base != '\0' ? base : "/tmp") / "lreputil-demo.XXXXXX")
            .string();
    if (mkdtemp(pattern.data()) == nullptr) {
        problem =
            "scratch: cannot create a directory like " + pattern + ": " + std::strerror(errno);
        return false;
    }
    root = pattern;
    return true;
}

// The directory named with --registry-root: missing or empty, it is used; one that
// an earlier demo made is emptied first; anything else is refused untouched.
bool ClaimGivenRoot(const fs::path& root, Scratch& scratch, std::string& problem) {
    std::error_code error;
    const bool exists = fs::exists(fs::symlink_status(root, error));
    if (exists && !fs::is_directory(root, error)) {
        problem = "scratch: " + root.string() + " exists and is not a directory";
        return false;
    }
    if (exists && !fs::is_empty(root, error)) {
        if (!fs::is_regular_file(fs::symlink_status(root / kMarker, error))) {
            problem = "scratch: " + root.string() +
                      " is not empty and was not made by an earlier demo; name a new or empty "
                      "directory, or leave out --registry-root";
            return false;
        }
        for (const fs::directory_entry& entry : fs::directory_iterator(root, error))
            fs::remove_all(entry.path(), error);
        scratch.reused = true;
    }
    fs::create_directories(root, error);
    if (error || !fs::is_directory(root)) {
        problem =
            "scratch: cannot create the registry root " + root.string() + ": " + error.message();
        return false;
    }
    return true;
}

bool PrepareScratch(const GlobalOptions& global, Scratch& scratch, std::string& problem) {
    fs::path root = global.registryRoot;
    const bool given = global.registryRootOption->count() > 0;
    if (!(given ? ClaimGivenRoot(root, scratch, problem) : MakeTemporaryRoot(root, problem)))
        return false;
    if (!std::ofstream(root / kMarker)) {
        problem = "scratch: cannot write " + (root / kMarker).string();
        return false;
    }
    scratch.root = (root / "").string();
    HXPlatformSettings::setRegistryRoot(scratch.root);
    scratch.log = global.logFileOption->count() > 0 ? global.logFile : scratch.root + "demo.log";
    if (global.logFileOption->count() == 0) HXPlatformSettings::setLogFile(scratch.log);
    if (global.logLevelOption->count() == 0) HXPlatformSettings::setLogLevel(7);
    return true;
}

// What the platform knows about the client: it is virtual, and the focus client
// keeps its job results in the scratch directory.
bool ConfigureClient(const Scratch& scratch, Json& report, std::string& problem) {
    const std::string client = HXPlatformSettings::focusClientName();
    const std::string results = scratch.root + "jobresults";
    const std::string propertiesKey = lrep::kClientPropertiesKeyPrefix + std::to_string(kClientId);
    const std::string resultsKey = lrep::kJobResultsKeyPrefix + client;
    HXPlatformInfo registry;
    if (!registry.setRegInt(propertiesKey.c_str(), lrep::kIsVirtualClientValue, 1) ||
        !registry.setRegString(resultsKey.c_str(), lrep::kJobResultsDirValue, results.c_str())) {
        problem = "client: " + registry.getLastErrorMsg();
        return false;
    }
    report = Step(
        "1. the platform: client 7 is virtual; the focus client's job results live "
        "in the scratch directory",
        {{propertiesKey, std::string(lrep::kIsVirtualClientValue) + "=1"},
         {resultsKey, std::string(lrep::kJobResultsDirValue) + "=" + results}});
    return true;
}

// The job as the agent builds it: parsed from the request, then completed with the
// fields that no constructor sets.
LREPUtils DemoJob() {
    LREPUtils job(kRequest);
    job.m_sSnapDevicePath = kSnapDevice;
    job.m_ulBackupType = 1;
    job.m_ullJobId = kJobId;
    return job;
}

Json JobReport(LREPUtils& job) {
    return Step(
        "2. the job, parsed from a backup request; the agent then assigns the snapshot "
        "device, a full backup and the job id",
        {{"request", kRequest},
         {"identity", IdentityReport(job)},
         {"job_section", job.GetRegSection(nullptr)}});
}

bool SetUp(LREPUtils& job, Json& report, std::string& problem) {
    Json wrote;
    const CKoError result = SetUpReplication(job, wrote);
    if (result.IsError()) problem = "setup: " + ErrorText(result);
    report["setup"] = Step("3. SetupRegistryForReplication wrote into the job section", wrote);
    report["read_back"] = Step("4. every setting present, read through its accessor",
                               ReadPresentSettings(job, LocateSection(job)));
    return !result.IsError();
}

bool ResolveBlockSize(LREPUtils& job, Json& report, std::string& problem) {
    const std::string key = job.GetLREPBlockSizeLevelKey(2);
    HXPlatformInfo registry;
    if (!registry.setRegInt(key.c_str(), lrep::kBlockSizeValue, kPlantedBlockSize)) {
        problem = "block size: " + registry.getLastErrorMsg();
        return false;
    }
    Json resolved{{"planted_at", key}, {"planted_value", kPlantedBlockSize}};
    resolved.update(BlockSizeReport(job));
    report["block_size"] =
        Step("5. nLREPBlockSize planted at the application level, then resolved (GetLREPBlockSize)",
             resolved);
    return true;
}

bool DeriveMember(LREPUtils& job, Json& report, std::string& problem) {
    std::string member;
    const CKoError result = job.GenerateDataSetMember(member);
    if (result.IsError()) problem = "member: " + ErrorText(result);
    report["member"] =
        Step("6. the dataset member name (GenerateDataSetMember)", {{"member", member}});
    return !result.IsError();
}

bool CreateDatabase(LREPUtils& job, Json& report, std::string& problem) {
    Json database;
    const CKoError result = CreateDBPath(job, true, database);
    if (result.IsError()) {
        problem = "checksum database: " + ErrorText(result);
        return false;
    }
    FindSetting("db-path").get(job, database["read_back"]);
    report["checksum_db"] = Step(
        "7. the checksum-database directory created (GenerateLREPDBFilePath) and its path "
        "recorded (WriteLREPDBFilePath)",
        database);
    return true;
}

// Where to look next: the same job, through the same registry.
std::string NextCommand(const GlobalOptions& global, const Scratch& scratch) {
    std::string command = "lreputil --registry-root '" + scratch.root + "'";
    if (global.focusOption->count() > 0) command += " --focus '" + global.focus + "'";
    if (global.clientNameOption->count() > 0)
        command += " --client-name '" + global.clientName + "'";
    return command + " job show --request " + kRequest;
}

int RunDemo(const GlobalOptions& global, const Output& output) {
    Scratch scratch;
    std::string problem;
    if (!PrepareScratch(global, scratch, problem)) return Fail(output, problem);
    Json report{{"scratch", ScratchReport(scratch)}};
    if (!ConfigureClient(scratch, report["client"], problem)) return Fail(output, problem);

    LREPUtils job = DemoJob();
    report["job"] = JobReport(job);
    if (!SetUp(job, report, problem) || !ResolveBlockSize(job, report, problem) ||
        !DeriveMember(job, report, problem) || !CreateDatabase(job, report, problem))
        return Fail(output, problem);

    report["registry_files"] = RegistryFiles(scratch.root + HXPlatformSettings::focus());
    report["next"] = NextCommand(global, scratch);
    output.Print(report);
    return 0;
}

}  // namespace

void AddDemoCommand(CLI::App& app, Context& context) {
    CLI::App* demo = app.add_subcommand(
        "demo",
        "One replication job's life in a scratch registry: a new temporary directory, or "
        "--registry-root naming a new or empty one (or one an earlier demo made)");
    context.Add(demo, [&context] { return RunDemo(context.global, context.output()); });
}
