/*
 * Registers the `job` command group. Each subcommand selects one replication job through the
 * shared JobSelection options, builds an LREPUtils for it, and runs a handler that reads or writes
 * that job's registry section and prints a JSON report. AddJobCommand wires this together. Each
 * command's option struct derives from JobAccess, whose writes and create flags decide whether a
 * missing registry is refused before the job is built. Handlers share LocateSection to find the
 * job section and FailJob to turn an accessor error into one message. The list subcommand is added
 * by AddJobListCommand.
 */
#include <lreputils/HXPlatformInfo.h>

#include <memory>

#include "Commands.h"
#include "JobSelection.h"
#include "RegistryNames.h"
#include "Reports.h"
#include "SettingsTable.h"

namespace {

constexpr const char* kNoState = "no state stored for this job";

// The identity check of the per-job operations, as one line.
std::string IdentityProblem(LREPUtils& job) {
    // The error text of CheckInputArgs is the problem; an empty string means the identity passed.
    const CKoError check = job.CheckInputArgs();
    return check.IsError() ? ErrorText(check) : "";
}

// A failed job operation: the accessor's message, then why the registry refused
// (`reason`), or why the identity is incomplete when that is the cause.
int FailJob(const Output& output, LREPUtils& job, const std::string& what, const CKoError& error,
            const std::string& reason) {
    const std::string problem = IdentityProblem(job);
    // Checked first: when the identity is incomplete, that cause replaces the registry reason,
    // which is then not shown.
    if (!problem.empty())
        return output.Fail(what + ": " + ErrorText(error) +
                           "; the job's identity is incomplete: " + problem);
    // E.g. what "job member" with an empty reason gives "job member: " followed by the error text
    // alone.
    return output.Fail(what + ": " + ErrorText(error) + (reason.empty() ? "" : ": " + reason));
}

int FailUnstored(const Output& output, const std::string& what, const StoredSection& section) {
    return output.Fail(what + ": " + kNoState + " (no section file " + section.file + ")");
}

// Whether a command writes: such a command needs an existing registry unless
// --create was given.
struct JobAccess {
    // writes: the command stores something. create: --create was given, which lets a write make
    // the registry and itself counts as writing (see AddJobCommand).
    bool writes = false;
    bool create = false;
};

// A job command: its options, the selection of its job and its handler.
template <typename Options, typename Run>
void AddJobCommand(CLI::App& parent, Context& context, const char* name, const char* help, Run run,
                   void (*addOptions)(CLI::App&, Options&) = nullptr) {
    auto selection = std::make_shared<JobSelection>();
    // Both are shared_ptrs so CLI11 can fill them while parsing and the handler, run later, still
    // sees them.
    auto options = std::make_shared<Options>();
    CLI::App* command = parent.add_subcommand(name, help);
    AddJobSelection(*command, *selection);
    if (addOptions != nullptr) addOptions(*command, *options);
    context.Add(command, [selection, options, run, &context] {
        const Output output = context.output();
        // create alone also counts as writing: db-path --create makes a directory although
        // DBPathOptions never sets writes.
        const bool writes = options->writes || options->create;
        std::string problem;
        // Runs before BuildJob, so a write without --create on a host with no registry fails
        // without constructing the job.
        if (writes && !options->create && !RegistryPresent(problem)) return output.Fail(problem);
        // BuildJob constructs the job with the registry root pointed nowhere, then fetches the job
        // id from the real section if that section exists.
        LREPUtils job = BuildJob(*selection);
        // Handlers get a mutable job and options, since accessors called on the job may change its
        // fields.
        return run(job, *options, output);
    });
}

// Never writes; block-size only reads.
struct NoOptions : JobAccess {};

struct ShowOptions : JobAccess {
    bool showOrigin = false;
};

void AddShowOrigin(CLI::App& command, bool& showOrigin) {
    command.add_flag("--show-origin", showOrigin,
                     "Also tell the registry key, value name and file each value came from");
}

void AddShowOptions(CLI::App& command, ShowOptions& options) {
    AddShowOrigin(command, options.showOrigin);
}

// Where a setting's value lives, as --show-origin tells it.
Json Origin(const StoredSection& section, const Setting& setting) {
    return Json{{"key", section.key}, {"value_name", setting.valueName}, {"file", section.file}};
}

// ---- job show -------------------------------------------------------------------

int Show(LREPUtils& job, ShowOptions& options, const Output& output) {
    // Located once; ReadPresentSettings and every Origin below use this one result.
    const StoredSection section = LocateSection(job);
    Json report{{"identity", IdentityReport(job)}};
    const std::string problem = IdentityProblem(job);
    // The problem goes into the report and also, after printing, into the exit status.
    report["identity_check"] = problem.empty() ? "ok" : problem;
    report["job_section"] = section.key;
    report["state_stored"] = section.exists;
    report["settings"] = ReadPresentSettings(job, section);
    if (options.showOrigin) {
        Json origins = Json::object();
        // Only settings that ReadPresentSettings returned get an origin, each looked up by name in
        // the settings table.
        for (const auto& [name, value] : report["settings"].items())
            origins[name] = Origin(section, FindSetting(name));
        report["origins"] = origins;
    }
    Json blockSize = BlockSizeReport(job);
    // keys_tried is origin detail, so it is dropped unless --show-origin is given.
    if (!options.showOrigin) blockSize.erase("keys_tried");
    report["block_size"] = blockSize;
    std::string member;
    // A member that cannot be generated shows as null instead of failing the command.
    report["member"] = job.GenerateDataSetMember(member).IsError() ? Json(nullptr) : Json(member);
    const Json database = PlannedDBPath(job);
    report["db_path"] = database["path"];
    // db_path_problem appears only when PlannedDBPath gave a problem, in which case db_path may be
    // null.
    if (database.contains("problem")) report["db_path_problem"] = database["problem"];
    output.Print(report);
    // The report is printed even for an incomplete identity; only the exit status then fails.
    return problem.empty() ? 0 : output.Fail("the job's identity is incomplete: " + problem);
}

// ---- job setup ------------------------------------------------------------------

struct WriteOptions : JobAccess {
    // Always a writer, so job setup without --create needs an existing registry.
    WriteOptions() { writes = true; }
};

void AddWriteOptions(CLI::App& command, WriteOptions& options) {
    AddCreateFlag(command, options.create);
}

int Setup(LREPUtils& job, WriteOptions&, const Output& output) {
    Json report;
    const CKoError result = SetUpReplication(job, report);
    // The failure reason is built around the snapshot-path value name and the device path given
    // with --snap; the report is printed only on success.
    if (result.IsError())
        return FailJob(output, job, "job setup", result,
                       WriteFailureReason(result, LocateSection(job).key, lrep::kSnapPathValue,
                                          job.m_sSnapDevicePath));
    output.Print(report);
    return 0;
}

// ---- job get / job set ----------------------------------------------------------

struct GetOptions : JobAccess {
    std::string name;
    bool showOrigin = false;
    ValueOptions value;
};

void AddSettingName(CLI::App& command, std::string& name) {
    // IsMember limits the name to SettingNames(), so FindSetting only ever receives a known name;
    // the empty description keeps the member list out of the option help, since the footer table
    // shows it.
    command.add_option("name", name, "Setting name (see the table below)")
        ->required()
        ->check(CLI::IsMember(SettingNames()).description(""));
    // Prepends the table to whatever footer is already set.
    command.footer(SettingsHelp() + "\n" + command.get_footer());
}

void AddGetOptions(CLI::App& command, GetOptions& options) {
    AddSettingName(command, options.name);
    AddShowOrigin(command, options.showOrigin);
    AddValueOptions(command, options.value);
}

int Get(LREPUtils& job, GetOptions& options, const Output& output) {
    const Setting& setting = FindSetting(options.name);
    const std::string what = "job get " + options.name;
    const StoredSection section = LocateSection(job);
    // A missing section fails before the accessor runs, naming the missing file. LocateSection
    // marks a refused identity readable, so that case reaches the accessor, and FailJob reports
    // the identity problem.
    if (!section.readable) return FailUnstored(output, what, section);
    Json value;
    const CKoError result = setting.get(job, value);
    if (result.IsError())
        return FailJob(output, job, what, result,
                       ReadFailureReason(result, section.key, setting.valueName));
    Json report{{"name", setting.name}, {"value_name", setting.valueName}, {"value", value}};
    if (options.showOrigin) report["origin"] = Origin(section, setting);
    // Print also gets the bare value and the value options that AddValueOptions set up.
    output.Print(report, value, options.value);
    return 0;
}

// Derives from WriteOptions, so it is always a writer.
struct SetOptions : WriteOptions {
    std::string name;
    std::string value;
};

void AddSetOptions(CLI::App& command, SetOptions& options) {
    AddSettingName(command, options.name);
    command.add_option("value", options.value, "New value")->required();
    AddCreateFlag(command, options.create);
}

int Set(LREPUtils& job, SetOptions& options, const Output& output) {
    const Setting& setting = FindSetting(options.name);
    // A setting without a setter is a usage error, raised before anything is written.
    if (setting.set == nullptr)
        throw UsageError("setting '" + options.name +
                         "' is read-only: the job context has no setter for it");
    Json written;
    CKoError result = CKoError::Success();
    try {
        // The setter turns the text into written; a UsageError it raises is rethrown with the
        // command and setting name in front.
        result = setting.set(job, options.value, written);
    } catch (const UsageError& error) {
        throw UsageError("job set " + options.name + ": " + error.what());
    }
    // Taken after the setter has run, from both the setting and the job.
    const std::string valueName = SetterValueName(setting, job);
    if (result.IsError())
        return FailJob(
            output, job, "job set " + options.name, result,
            WriteFailureReason(result, LocateSection(job).key, valueName,
                               written.is_string() ? written.get<std::string>() : written.dump()));
    output.Print(Json{{"name", setting.name}, {"value_name", valueName}, {"value", written}});
    return 0;
}

// ---- job block-size -------------------------------------------------------------

int BlockSize(LREPUtils& job, NoOptions&, const Output& output) {
    output.Print(BlockSizeReport(job));
    return 0;
}

// ---- job member -----------------------------------------------------------------

struct MemberOptions : JobAccess {
    std::string text;
    bool stripPrefix = false;
    // Kept so Member can check the count and --strip-prefix can depend on it.
    CLI::Option* normalize = nullptr;
};

void AddMemberOptions(CLI::App& command, MemberOptions& options) {
    options.normalize = command.add_option("--normalize", options.text,
                                           "Normalise this member name instead of deriving one");
    command.add_flag("--strip-prefix", options.stripPrefix, "Drop a prefix up to the first ':'")
        ->needs(options.normalize);
}

int Member(LREPUtils& job, MemberOptions& options, const Output& output) {
    // With --normalize, the command prints the normalised text and never calls
    // GenerateDataSetMember.
    if (options.normalize->count() > 0) {
        output.Print(
            Json{{"input", options.text},
                 {"strip_prefix", options.stripPrefix},
                 {"member", job.NormalizeDataSetMember(options.text, options.stripPrefix)}});
        return 0;
    }
    std::string member;
    const CKoError result = job.GenerateDataSetMember(member);
    // An empty reason: FailJob adds only the identity problem, if there is one.
    if (result.IsError()) return FailJob(output, job, "job member", result, "");
    output.Print(Json{{"member", member}});
    return 0;
}

// ---- job db-path ----------------------------------------------------------------

// `--create` makes the directory and, with --record, writes the registry: it is
// the one form of the command that writes.
struct DBPathOptions : JobAccess {
    // Only valid together with --create (see AddDBPathOptions).
    bool record = false;
};

void AddDBPathOptions(CLI::App& command, DBPathOptions& options) {
    CLI::Option* create = command.add_flag(
        "--create", options.create,
        "Create the directory (GenerateLREPDBFilePath), and the registry when missing");
    command
        .add_flag("--record", options.record,
                  std::string("Store the path as the job's ") + lrep::kDBPathValue)
        ->needs(create);
}

int DBPath(LREPUtils& job, DBPathOptions& options, const Output& output) {
    // Without --create, the path is only planned and nothing is created.
    if (!options.create) {
        const Json plan = PlannedDBPath(job);
        output.Print(plan);
        // A null path fails with the plan's problem, or with an empty text when the plan gave
        // none.
        return plan["path"].is_null() ? output.Fail("job db-path: " + plan.value("problem", ""))
                                      : 0;
    }
    Json report;
    // record decides whether CreateDBPath also stores the path in the registry.
    const CKoError result = CreateDBPath(job, options.record, report);
    if (result.IsError()) return FailJob(output, job, "job db-path", result, "");
    output.Print(report);
    return 0;
}

}  // namespace

void AddJobCommands(CLI::App& app, Context& context) {
    CLI::App* job = app.add_subcommand("job", "Inspect, set up and edit one replication job");
    // Exactly one subcommand is required.
    job->require_subcommand(1);
    AddJobCommand<ShowOptions>(*job, context, "show",
                               "Identity, job section, settings, block size, member name and "
                               "checksum-database path",
                               Show, AddShowOptions);
    AddJobCommand<WriteOptions>(*job, context, "setup",
                                "SetupRegistryForReplication: write the snapshot path, the "
                                "force-full flag and the job id",
                                Setup, AddWriteOptions);
    AddJobCommand<GetOptions>(*job, context, "get", "Read one setting through its accessor", Get,
                              AddGetOptions);
    AddJobCommand<SetOptions>(*job, context, "set", "Write one setting through its accessor", Set,
                              AddSetOptions);
    // Options must be named here: with addOptions left null, nothing else fixes the template
    // argument.
    AddJobCommand<NoOptions>(*job, context, "block-size",
                             "The LREP block size, the level that supplied it and the keys tried",
                             BlockSize);
    AddJobCommand<MemberOptions>(*job, context, "member", "The dataset member name", Member,
                                 AddMemberOptions);
    AddJobCommand<DBPathOptions>(*job, context, "db-path",
                                 "The checksum-database path (--create makes its directory)",
                                 DBPath, AddDBPathOptions);
    AddJobListCommand(*job, context);
}
