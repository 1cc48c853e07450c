// `lreputil demo`: one replication job's life in a scratch registry, step by step,
// through the library's own calls.

#include <fcntl.h>
#include <hxos/System.h>
#include <lreputils/HXPlatformInfo.h>
#include <lreputils/HXPlatformSettings.h>
#include <lreputils/LREPUtils.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "Commands.h"
#include "JobSelection.h"
#include "RegistryNames.h"
#include "RegistryTree.h"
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
// The value written at level 2 of the block-size key, so that step 5 can show GetLREPBlockSize
// picking up a value the demo placed itself.
constexpr int kPlantedBlockSize = 100000;

// A file that cannot be opened yields an empty string rather than an error, because streaming a
// failed rdbuf leaves the output empty.
std::string ReadWholeFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every section file under the focus, with its content, in path order. No link
// is followed: the scratch holds only what the demo made.
Json RegistryFiles(const std::string& focusDirectory) {
    // The error_code overloads stop the walk at the first error instead of throwing. A missing
    // focus directory therefore gives an empty list.
    std::vector<fs::path> files;
    std::error_code error;
    for (fs::recursive_directory_iterator it(focusDirectory, error), end; !error && it != end;
         it.increment(error))
        if (fs::is_regular_file(it->symlink_status(error)) &&
            it->path().extension() == ".properties")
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
    // The description goes in first and update() merges the values over it. A value named "step"
    // would replace the description.
    Json step{{"step", description}};
    step.update(values);
    return step;
}

struct Scratch {
    std::string root;  // the registry root, with a trailing "/"
    std::string log;
    // Stays false when --registry-root names a directory that already existed and was found empty.
    bool created = false;  // whether the demo made the directory
};

Json ScratchReport(const Scratch& scratch) {
    return Json{{"registry_root", scratch.root},
                {"created", scratch.created},
                {"focus", HXPlatformSettings::focus()},
                {"focus_client", HXPlatformSettings::focusClientName()},
                {"log", scratch.log}};
}

// The scratch's failed system call: "scratch: <what>: <the errno's text>".
CKoError ScratchFailure(const std::string& what) {
    // Each caller invokes this right after the failing call, so errno still holds that call's
    // code.
    return hxos::SystemFailure(("scratch: " + what).c_str(), nullptr, errno);
}

// The path of an open directory as the kernel knows it: absolute, without links.
CKoError PathOf(const hxos::Descriptor& dir, std::string& path) {
    char buffer[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(dir.Get());
    // readlink does not NUL-terminate. A result as long as the buffer cannot be told from a
    // truncated one, so with PATH_MAX 4096 a 4096-byte answer is refused as too long.
    const ssize_t length = readlink(link.c_str(), buffer, sizeof buffer);
    if (length < 0) return ScratchFailure("cannot tell where the scratch directory lies");
    if (length == 0 || static_cast<size_t>(length) >= sizeof buffer)
        return FXErrorUtil::ErrorErrNo(LREPUTIL_HERE, ENAMETOOLONG,
                                       "scratch: cannot tell where the scratch directory lies");
    path.assign(buffer, static_cast<size_t>(length));
    return CKoError::Success();
}

// A fresh private directory under $TMPDIR (or /tmp).
CKoError MakeTemporaryRoot(hxos::Descriptor& dir, Scratch& scratch) {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset, so the template falls back to /tmp/lreputil-demo.XXXXXX.
    std::string pattern =
        (fs::path(base != nullptr && *base != '\0' ? base : "/tmp") / "lreputil-demo.XXXXXX")
            .string();
    // mkdtemp replaces the XXXXXX in place, so pattern then names the directory actually made,
    // with mode 0700, and open uses that name.
    if (mkdtemp(pattern.data()) == nullptr)
        return ScratchFailure("cannot create a directory like " + pattern);
    scratch.created = true;
    // O_NOFOLLOW makes the open fail if the new name has been replaced by a link in the meantime.
    dir = hxos::Descriptor(open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.IsOpen()) return ScratchFailure("cannot open " + pattern);
    return CKoError::Success();
}

// The directory named with --registry-root, relative or not: made when missing;
// an existing one is used only when it is an empty directory of the caller's own,
// never through a link. Nothing in it is ever removed.
CKoError ClaimGivenRoot(const std::string& given, hxos::Descriptor& dir, Scratch& scratch) {
    std::string path = given;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string parent = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : path.substr(0, slash);
    if (name.empty() || name == "." || name == ".." || name == "/")
        return FXErrorUtil::ErrorErrNo(
            LREPUTIL_HERE, -1, "scratch: %s names no directory of its own; give a new or empty one",
            given.c_str());
    const hxos::Descriptor parentDir(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parentDir.IsOpen()) return ScratchFailure("cannot open " + parent);
    // mkdirat works relative to the parent just opened, so later checks concern that same parent.
    // EEXIST is not a failure here: it sends an existing entry on to the ownership and emptiness
    // checks.
    scratch.created = mkdirat(parentDir.Get(), name.c_str(), 0700) == 0;
    if (!scratch.created && errno != EEXIST) return ScratchFailure("cannot create " + given);
    dir = hxos::Descriptor(
        openat(parentDir.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    std::vector<std::string> names;
    // ELOOP comes from O_NOFOLLOW meeting a link, and ENOTDIR from O_DIRECTORY meeting a file.
    // Both are reported as "not a directory" instead of the generic open failure.
    if (!dir.IsOpen() && (errno == ELOOP || errno == ENOTDIR))
        return FXErrorUtil::ErrorErrNo(LREPUTIL_HERE, errno,
                                       "scratch: %s is not a directory (a link is not followed)",
                                       given.c_str());
    if (!dir.IsOpen()) return ScratchFailure("cannot open " + given);
    // Only an existing directory is checked. Its owner must be the effective user, and it is
    // listed only after that check passes, thanks to short-circuiting. It must hold no names at
    // all. Each of these failures gives the same message.
    if (!scratch.created && (fstat(dir.Get(), &status) != 0 || status.st_uid != geteuid() ||
                             SortedNames(dir, &names).IsError() || !names.empty()))
        return FXErrorUtil::ErrorErrNo(LREPUTIL_HERE, -1,
                                       "scratch: %s exists and is not an empty directory of your "
                                       "own; name a new or empty directory, or leave out "
                                       "--registry-root",
                                       given.c_str());
    return CKoError::Success();
}

// The demo's own log, made new in the scratch without following a link there; the
// platform opens it again through the descriptor's own path.
CKoError OpenLog(const hxos::Descriptor& dir, Scratch& scratch) {
    // root already ends in "/", so this is the absolute path the report shows.
    scratch.log = scratch.root + "demo.log";
    const hxos::Descriptor log(
        openat(dir.Get(), "demo.log",
               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_APPEND | O_CLOEXEC, 0600));
    if (!log.IsOpen() ||
        !HXPlatformSettings::setLogFile("/proc/self/fd/" + std::to_string(log.Get())))
        return ScratchFailure("cannot create the log " + scratch.log);
    return CKoError::Success();
}

CKoError PrepareScratch(const GlobalOptions& global, Scratch& scratch) {
    hxos::Descriptor dir;
    // The option's count, not the emptiness of registryRoot, decides whether a directory was
    // given.
    const bool given = global.registryRootOption->count() > 0;
    CKoError error =
        given ? ClaimGivenRoot(global.registryRoot, dir, scratch) : MakeTemporaryRoot(dir, scratch);
    std::string path;
    // The registry root is the kernel's resolved path, so a relative --registry-root becomes
    // absolute. The report and the suggested next command both rely on this.
    if (!error.IsError()) error = PathOf(dir, path);
    if (error.IsError()) return error;
    scratch.root = path + "/";
    // Set before the log and before any registry call, so every later step reads and writes under
    // the scratch.
    HXPlatformSettings::setRegistryRoot(scratch.root);
    if (global.logFileOption->count() > 0)
        scratch.log = global.logFile;
    else
        error = OpenLog(dir, scratch);
    if (global.logLevelOption->count() == 0) HXPlatformSettings::setLogLevel(7);
    // By this point the registry root is already set, so a failed OpenLog leaves the registry
    // pointing at the scratch.
    return error;
}

// What the platform knows about the client: it is virtual, and the focus client
// keeps its job results in the scratch directory.
CKoError ConfigureClient(const Scratch& scratch, Json& report) {
    const std::string client = HXPlatformSettings::focusClientName();
    const std::string results = scratch.root + "jobresults";
    // The client-properties key is built from the client id, while the job-results key is built
    // from the focus client's name.
    const std::string propertiesKey = lrep::kClientPropertiesKeyPrefix + std::to_string(kClientId);
    const std::string resultsKey = lrep::kJobResultsKeyPrefix + client;
    HXPlatformInfo registry;
    // Both setters report failure with false. getLastErrorMsg then supplies the text for the
    // error.
    if (!registry.setRegInt(propertiesKey.c_str(), lrep::kIsVirtualClientValue, 1) ||
        !registry.setRegString(resultsKey.c_str(), lrep::kJobResultsDirValue, results.c_str()))
        return FXErrorUtil::ErrorErrNo(LREPUTIL_HERE, -1, "client: %s",
                                       registry.getLastErrorMsg().c_str());
    report = Step(
        "1. the platform: client 7 is virtual; the focus client's job results live "
        "in the scratch directory",
        {{"client_properties_key", propertiesKey},
         {"is_virtual_client", 1},
         {"job_results_key", resultsKey},
         {"job_results_dir", results}});
    return CKoError::Success();
}

// The job as the agent builds it: parsed from the request, then completed with the
// fields that no constructor sets.
LREPUtils DemoJob() {
    // The constructor parses the request. The snapshot device, backup type 1 (reported in step 2
    // as a full backup) and job id are assigned afterwards, because no constructor sets them.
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

CKoError SetUp(LREPUtils& job, Json& report) {
    Json wrote;
    // The setup report is stored before the result is checked. The read-back below then runs
    // whatever the result, so a failed setup still shows what was stored.
    CKoError result = SetUpReplication(job, wrote);
    report["setup"] = Step("3. SetupRegistryForReplication wrote into the job section", wrote);
    SectionValues stored;
    ReadSection(LocateSection(job).key, &stored);
    std::vector<std::string> problems;
    report["read_back"] = Step("4. every setting, read through its accessor (null: not stored)",
                               {{"settings", ReadSettings(job, stored, problems)}});
    if (result.IsError()) result.Push(LREPUTIL_HERE, "setup");
    return result;
}

CKoError ResolveBlockSize(LREPUtils& job, Json& report) {
    // Level 2 is the level that step 5's text calls the application level.
    const std::string key = job.GetLREPBlockSizeLevelKey(2);
    HXPlatformInfo registry;
    if (!registry.setRegInt(key.c_str(), lrep::kBlockSizeValue, kPlantedBlockSize))
        return FXErrorUtil::ErrorErrNo(LREPUTIL_HERE, -1, "block size: %s",
                                       registry.getLastErrorMsg().c_str());
    Json resolved{{"planted_at", key}, {"planted_value", kPlantedBlockSize}};
    std::vector<std::string> problems;
    // The resolved report is merged over the planted key and value, so both appear in one step.
    resolved.update(BlockSizeReport(job, LocateSection(job), problems));
    report["block_size"] =
        Step("5. nLREPBlockSize planted at the application level, then resolved (GetLREPBlockSize)",
             resolved);
    return CKoError::Success();
}

CKoError DeriveMember(LREPUtils& job, Json& report) {
    std::string member;
    // The member is reported even when generation fails, in which case it may be empty.
    CKoError result = job.GenerateDataSetMember(member);
    report["member"] =
        Step("6. the dataset member name (GenerateDataSetMember)", {{"member", member}});
    if (result.IsError()) result.Push(LREPUTIL_HERE, "member");
    return result;
}

CKoError CreateDatabase(LREPUtils& job, Json& report) {
    Json database;
    CKoError result = CreateDBPath(job, true, database);
    // On failure this returns before recording anything, so the report has no checksum_db entry.
    if (result.IsError()) return result.Push(LREPUTIL_HERE, "checksum database");
    // Reads the stored db-path setting back into the "read_back" field of the same step.
    FindSetting("db-path").get(job, database["read_back"]);
    report["checksum_db"] = Step(
        "7. the checksum-database directory created (GenerateLREPDBFilePath) and its path "
        "recorded (WriteLREPDBFilePath)",
        database);
    return CKoError::Success();
}

// Where to look next: the same job, through the same registry.
std::string NextCommand(const GlobalOptions& global, const Scratch& scratch) {
    // Uses the resolved absolute root, so the command also works from another directory. Focus and
    // client name are passed only when given, leaving the defaults to match otherwise.
    std::string command = "lreputil --registry-root '" + scratch.root + "'";
    if (global.focusOption->count() > 0) command += " --focus '" + global.focus + "'";
    if (global.clientNameOption->count() > 0)
        command += " --client-name '" + global.clientName + "'";
    return command + " job show --request " + kRequest;
}

int RunDemo(const GlobalOptions& global, const Output& output) {
    Scratch scratch;
    // The scratch comes first so that the registry root and log are in place before anything
    // touches the registry.
    CKoError error = PrepareScratch(global, scratch);
    if (error.IsError()) return output.Fail("demo", error);
    Json report{{"scratch", ScratchReport(scratch)}};
    error = ConfigureClient(scratch, report["client"]);
    if (error.IsError()) return output.Fail("demo", error);

    LREPUtils job = DemoJob();
    report["job"] = JobReport(job);
    // The steps run in this order on the same job and report. The first failure ends the demo
    // without printing the report gathered so far.
    for (CKoError (*step)(LREPUtils&, Json&) :
         {SetUp, ResolveBlockSize, DeriveMember, CreateDatabase}) {
        error = step(job, report);
        if (error.IsError()) return output.Fail("demo", error);
    }

    // Lists the files under the focus directory, which is the scratch root followed by the focus
    // name.
    report["registry_files"] = RegistryFiles(scratch.root + HXPlatformSettings::focus());
    report["next"] = NextCommand(global, scratch);
    output.Print(report);
    return 0;
}

}  // namespace

void AddDemoCommand(CLI::App& app, Context& context) {
    CLI::App* demo = app.add_subcommand(
        "demo",
        "One replication job's life in a scratch registry: a new private directory under "
        "$TMPDIR, or --registry-root naming a new directory or an empty one of your own. "
        "It never removes anything");
    // The lambda reads context.global only when the command runs, after parsing has filled it, so
    // context must outlive the app.
    context.Add(demo, Access::kOwnRegistry,
                [&context] { return RunDemo(context.global, context.output()); });
}
