#include <memory>

#include "Commands.h"
#include "JobSelection.h"
#include "Reports.h"
#include "SettingsTable.h"

namespace {

// The identity check of the per-job operations, as one line.
std::string IdentityProblem(LREPUtils& job) {
    const CKoError check = job.CheckInputArgs();
    return check.IsError() ? ErrorText(check) : "";
}

// A failed job operation, with the reason behind it when the job's identity is
// incomplete (the accessors then only say that the registry call failed).
int FailJob(const Output& output, LREPUtils& job, const std::string& what, const CKoError& error) {
    const int status = output.Fail(what, error);
    const std::string problem = IdentityProblem(job);
    if (!problem.empty()) output.Fail("the job's identity is incomplete: " + problem);
    return status;
}

// A job command: its options, the selection of its job and its handler.
template <typename Options, typename Run>
void AddJobCommand(CLI::App& parent, Context& context, const char* name, const char* help, Run run,
                   void (*addOptions)(CLI::App&, Options&) = nullptr) {
    auto selection = std::make_shared<JobSelection>();
    auto options = std::make_shared<Options>();
    CLI::App* command = parent.add_subcommand(name, help);
    AddJobSelection(*command, *selection);
    if (addOptions != nullptr) addOptions(*command, *options);
    context.Add(command, [selection, options, run, &context] {
        LREPUtils job = BuildJob(*selection);
        return run(job, *options, context.output());
    });
}

struct NoOptions {};

// ---- job show -------------------------------------------------------------------

int Show(LREPUtils& job, NoOptions&, const Output& output) {
    Json report{{"identity", IdentityReport(job)}};
    const std::string problem = IdentityProblem(job);
    report["identity_check"] = problem.empty() ? "ok" : problem;
    report["job_section"] = job.GetRegSection(nullptr);
    report["settings"] = ReadPresentSettings(job);
    Json blockSize = BlockSizeReport(job);
    blockSize.erase("keys_tried");
    report["block_size"] = blockSize;
    std::string member;
    report["member"] = job.GenerateDataSetMember(member).IsError() ? Json(nullptr) : Json(member);
    const Json database = PlannedDBPath(job);
    report["db_path"] = database["path"];
    if (database.contains("problem")) report["db_path_problem"] = database["problem"];
    output.Print(report);
    return problem.empty() ? 0 : output.Fail("the job's identity is incomplete: " + problem);
}

// ---- job setup ------------------------------------------------------------------

int Setup(LREPUtils& job, NoOptions&, const Output& output) {
    Json report;
    const CKoError result = SetUpReplication(job, report);
    if (result.IsError()) return FailJob(output, job, "job setup", result);
    output.Print(report);
    return 0;
}

// ---- job get / job set ----------------------------------------------------------

struct SettingOptions {
    std::string name;
    std::string value;
};

void AddGetOptions(CLI::App& command, SettingOptions& options) {
    command.add_option("name", options.name, "Setting name (see the table below)")
        ->required()
        ->check(CLI::IsMember(SettingNames()).description(""));
    command.footer(SettingsHelp() + "\n" + command.get_footer());
}

void AddSetOptions(CLI::App& command, SettingOptions& options) {
    AddGetOptions(command, options);
    command.add_option("value", options.value, "New value")->required();
}

int Get(LREPUtils& job, SettingOptions& options, const Output& output) {
    const Setting& setting = FindSetting(options.name);
    Json value;
    const CKoError result = setting.get(job, value);
    if (result.IsError()) return FailJob(output, job, "job get " + options.name, result);
    output.Print(Json{{"name", setting.name}, {"value_name", setting.valueName}, {"value", value}});
    return 0;
}

int Set(LREPUtils& job, SettingOptions& options, const Output& output) {
    const Setting& setting = FindSetting(options.name);
    if (setting.set == nullptr)
        throw UsageError("setting '" + options.name +
                         "' is read-only: the job context has no setter for it");
    Json written;
    const CKoError result = setting.set(job, options.value, written);
    if (result.IsError()) return FailJob(output, job, "job set " + options.name, result);
    output.Print(Json{
        {"name", setting.name}, {"value_name", SetterValueName(setting, job)}, {"value", written}});
    return 0;
}

// ---- job block-size -------------------------------------------------------------

int BlockSize(LREPUtils& job, NoOptions&, const Output& output) {
    output.Print(BlockSizeReport(job));
    return 0;
}

// ---- job member -----------------------------------------------------------------

struct MemberOptions {
    std::string text;
    bool stripPrefix = false;
    CLI::Option* normalize = nullptr;
};

void AddMemberOptions(CLI::App& command, MemberOptions& options) {
    options.normalize = command.add_option("--normalize", options.text,
                                           "Normalise this member name instead of deriving one");
    command.add_flag("--strip-prefix", options.stripPrefix, "Drop a prefix up to the first ':'")
        ->needs(options.normalize);
}

int Member(LREPUtils& job, MemberOptions& options, const Output& output) {
    if (options.normalize->count() > 0) {
        output.Print(
            Json{{"input", options.text},
                 {"strip_prefix", options.stripPrefix},
                 {"member", job.NormalizeDataSetMember(options.text, options.stripPrefix)}});
        return 0;
    }
    std::string member;
    const CKoError result = job.GenerateDataSetMember(member);
    if (result.IsError()) return FailJob(output, job, "job member", result);
    output.Print(Json{{"member", member}});
    return 0;
}

// ---- job db-path ----------------------------------------------------------------

struct DBPathOptions {
    bool create = false;
    bool record = false;
};

void AddDBPathOptions(CLI::App& command, DBPathOptions& options) {
    CLI::Option* create = command.add_flag("--create", options.create,
                                           "Create the directory (GenerateLREPDBFilePath)");
    command.add_flag("--record", options.record, "Store the path as the job's sDB_PATH")
        ->needs(create);
}

int DBPath(LREPUtils& job, DBPathOptions& options, const Output& output) {
    if (!options.create) {
        const Json plan = PlannedDBPath(job);
        output.Print(plan);
        return plan["path"].is_null() ? output.Fail("job db-path: " + plan.value("problem", ""))
                                      : 0;
    }
    Json report;
    const CKoError result = CreateDBPath(job, options.record, report);
    if (result.IsError()) return FailJob(output, job, "job db-path", result);
    output.Print(report);
    return 0;
}

}  // namespace

void AddJobCommands(CLI::App& app, Context& context) {
    CLI::App* job = app.add_subcommand("job", "Inspect, set up and edit one replication job");
    job->require_subcommand(1);
    AddJobCommand<NoOptions>(*job, context, "show",
                             "Identity, job section, settings, block size, member name and "
                             "checksum-database path",
                             Show);
    AddJobCommand<NoOptions>(*job, context, "setup",
                             "SetupRegistryForReplication: write the snapshot path, the "
                             "force-full flag and the job id",
                             Setup);
    AddJobCommand<SettingOptions>(*job, context, "get", "Read one setting through its accessor",
                                  Get, AddGetOptions);
    AddJobCommand<SettingOptions>(*job, context, "set", "Write one setting through its accessor",
                                  Set, AddSetOptions);
    AddJobCommand<NoOptions>(*job, context, "block-size",
                             "The LREP block size, the level that supplied it and the keys tried",
                             BlockSize);
    AddJobCommand<MemberOptions>(*job, context, "member", "The dataset member name", Member,
                                 AddMemberOptions);
    AddJobCommand<DBPathOptions>(*job, context, "db-path",
                                 "The checksum-database path (--create makes its directory)",
                                 DBPath, AddDBPathOptions);
}
