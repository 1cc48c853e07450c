/*
 * Registers the "job" command group, which inspects, sets up and edits replication jobs. Most
 * commands go through AddJobCommand, which wraps AddSelectingCommand. It pairs an options struct
 * derived from JobAccess with a JobSelection, gives Context a mode lambda and a run lambda, builds
 * the one LREPUtils job and records whether its mount path was folded. Reading commands locate the
 * job's section and use StateProblem to explain missing or unreadable state. Writing commands call
 * WriteRefusal first and explain failures through FailJob. "job set" is registered directly, so
 * that it can also edit every job matched by filters.
 */
#include <lreputils/HXPlatformInfo.h>

#include <iostream>
#include <memory>

#include "Commands.h"
#include "JobFilterOptions.h"
#include "JobSections.h"
#include "JobSelection.h"
#include "RegistryNames.h"
#include "RegistryTree.h"
#include "Reports.h"
#include "SectionWatch.h"
#include "SettingsTable.h"
#include "SnapshotDiff.h"

namespace {

constexpr const char* kNoState = "no state stored for this job";

// The identity check of the per-job operations, as one line.
std::string IdentityProblem(LREPUtils& job) {
    // Empty when CheckInputArgs succeeds; otherwise the check's error text.
    const CKoError check = job.CheckInputArgs();
    return check.IsError() ? ErrorText(check) : "";
}

// A failed job operation: the accessor's message, then why the registry refused
// (`reason`), or why the identity is incomplete when that is the cause.
int FailJob(const Output& output, LREPUtils& job, const std::string& what, const CKoError& error,
            const std::string& reason) {
    // An incomplete identity is reported in preference to `reason`, as the more likely cause of
    // the failure.
    const std::string problem = IdentityProblem(job);
    if (!problem.empty())
        return output.Fail(what + ": " + ErrorText(error) +
                           "; the job's identity is incomplete: " + problem);
    return output.Fail(what + ": " + ErrorText(error) + (reason.empty() ? "" : ": " + reason));
}

std::string IncompleteIdentity(LREPUtils& job) {
    return "the job's identity is incomplete: " + IdentityProblem(job);
}

std::string NoState(const StoredSection& section) {
    return std::string(kNoState) + " (no section file " + section.file + ")";
}

// Why a job's state cannot be read, or "": no key the library takes, no section
// file, or one that cannot be read. `stored` receives the section's values.
std::string StateProblem(LREPUtils& job, const StoredSection& section, SectionValues& stored) {
    // Checks run in order: identity, section file present, section readable. `stored` is filled
    // only when all three pass.
    if (section.key.empty()) return IncompleteIdentity(job);
    if (!section.exists) return NoState(section);
    const CKoError error = ReadSection(section.key, &stored);
    return error.IsError() ? "cannot read the job section: " + ErrorText(error) : "";
}

// The flags of a per-job command, and what it does to the registry.
struct JobAccess {
    bool writes = false;
    bool create = false;
    // A write to a job with no stored state, allowed only when asked for.
    bool newJob = false;
    // The job's mount path was read from its section's path, which may have folded
    // a "//" or "\" in it (FoldedMountPath).
    bool foldedMount = false;
    // For example, writes=false and create=false gives kLooks, and create=true alone already asks
    // for write access.
    Access Mode() const { return writes || create ? WriteAccess(create) : Access::kLooks; }
};

// The `--new` flag of a per-job write other than the set-up.
void AddNewFlag(CLI::App& command, bool& newJob) {
    command.add_flag("--new", newJob,
                     "Write even when the job has no stored state (a new job); without it a "
                     "mistyped selection is refused");
}

// A command that selects jobs: its options, the selection and its handler, which
// is given the selection as the operator made it.
template <typename Options, typename Run>
void AddSelectingCommand(CLI::App& parent, Context& context, const char* name, const char* help,
                         Run run, void (*addOptions)(CLI::App&, Options&) = nullptr) {
    // Both are shared pointers because the handler and mode lambdas outlive this function, and the
    // parser writes the parsed values into them.
    auto selection = std::make_shared<JobSelection>();
    auto options = std::make_shared<Options>();
    CLI::App* command = parent.add_subcommand(name, help);
    AddJobSelection(*command, *selection);
    // Commands with no options of their own, such as block-size and watch, pass no addOptions.
    if (addOptions != nullptr) addOptions(*command, *options);
    context.Add(
        command, [options] { return options->Mode(); },
        [selection, options, run, &context] {
            return run(*selection, *options, context.output());
        });
}

// A job command: the handler is given the one job selected.
template <typename Options, typename Run>
void AddJobCommand(CLI::App& parent, Context& context, const char* name, const char* help, Run run,
                   void (*addOptions)(CLI::App&, Options&) = nullptr) {
    AddSelectingCommand<Options>(
        parent, context, name, help,
        [run, name](const JobSelection& selection, Options& options, const Output& output) {
            std::unique_ptr<LREPUtils> job;
            const CKoError error = BuildJob(selection, &job);
            // A selection that does not build a job fails as "job <name>", before the command's
            // own code runs.
            if (error.IsError()) return output.Fail(std::string("job ") + name, error);
            // Set before `run`, so show, member and db-path can refuse or annotate a folded path.
            options.foldedMount = FoldedMountPath(selection, *job);
            return run(*job, options, output);
        },
        addOptions);
}

// Why a per-job write other than the set-up is refused, or "": a job with no stored
// state is most likely a mistyped selection, unless --new says it is new.
std::string WriteRefusal(LREPUtils& job, const JobAccess& access) {
    const StoredSection section = LocateSection(job);
    // An incomplete identity is reported before a missing section, since without a key there is no
    // section to look for.
    if (section.key.empty()) return IncompleteIdentity(job);
    if (!section.exists && !access.newJob)
        return NoState(section) + "; check the selection, or give --new to start the job";
    return "";
}

// Inherits JobAccess's defaults, so the mode is always kLooks.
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
    // Every part of the report is gathered, and failures are collected instead of returned, so one
    // bad part does not hide the others.
    const StoredSection section = LocateSection(job);
    Json report{{"identity", IdentityReport(job)}};
    const std::string identityProblem = IdentityProblem(job);
    report["identity_check"] = identityProblem.empty() ? "ok" : identityProblem;
    report["job_section"] = section.key.empty() ? Json(nullptr) : Json(section.key);
    report["state_stored"] = section.exists;
    SectionValues stored;
    const std::string stateProblem = StateProblem(job, section, stored);
    std::vector<std::string> failures;
    // With a state problem `stored` is empty, and ReadSettings still runs against it.
    report["settings"] = ReadSettings(job, stored, failures);
    if (options.showOrigin) {
        Json origins = Json::object();
        // Only settings that have a value get an origin entry; null settings are skipped.
        for (const Setting& setting : Settings())
            if (!report["settings"][FieldName(setting)].is_null())
                origins[FieldName(setting)] = Origin(section, setting);
        report["origins"] = origins;
    }
    if (stateProblem.empty()) {
        Json blockSize = BlockSizeReport(job, section, failures);
        // The list of keys tried is kept only with --show-origin.
        if (!options.showOrigin) blockSize.erase("keys_tried");
        report["block_size"] = blockSize;
    } else {
        report["block_size"] = nullptr;
        // The state problem goes first, ahead of any failures ReadSettings recorded.
        failures.insert(failures.begin(), stateProblem);
    }
    // A folded mount path blocks the member derivation. A plain GenerateDataSetMember error also
    // gives a null member, but with no member_problem text.
    const std::string folded = options.foldedMount ? FoldedMountProblem(job) : "";
    std::string member;
    report["member"] = folded.empty() && !job.GenerateDataSetMember(member).IsError()
                           ? Json(member)
                           : Json(nullptr);
    report["member_problem"] = folded.empty() ? Json(nullptr) : Json(folded);
    const Json database = DBPathReport(job, options.foldedMount);
    report["db_path"] = database["path"];
    report["db_path_problem"] = database["problem"];
    output.Print(report);
    // The report is printed before the failure, so a partial result is still shown.
    if (failures.empty()) return 0;
    return output.Fail("job show: " + CLI::detail::join(failures, "; "));
}

// ---- job setup ------------------------------------------------------------------

struct WriteOptions : JobAccess {
    // Always a write, so Mode gives WriteAccess(create) whether or not --create is given.
    WriteOptions() { writes = true; }
};

void AddWriteOptions(CLI::App& command, WriteOptions& options) {
    AddCreateFlag(command, options.create);
}

int Setup(LREPUtils& job, WriteOptions&, const Output& output) {
    // The identity is checked before anything is written. Unlike the other writes there is no
    // WriteRefusal check, because the set-up is what starts a job.
    if (job.CheckInputArgs().IsError()) return output.Fail("job setup: " + IncompleteIdentity(job));
    Json report;
    const CKoError result = SetUpReplication(job, report);
    if (result.IsError())
        return FailJob(output, job, "job setup", result,
                       WriteFailureReason(result, LocateSection(job).key));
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
    command.add_option("name", name, "Setting name (see the table below)")
        ->required()
        ->check(CLI::IsMember(SettingNames()).description(""));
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
    SectionValues stored;
    // A missing or unreadable section fails here, before the accessor is asked for the setting.
    const std::string problem = StateProblem(job, section, stored);
    if (!problem.empty()) return output.Fail(what + ": " + problem);
    Json value;
    const CKoError unreadable = ReadSetting(job, setting, stored, &value);
    if (unreadable.IsError()) return output.Fail(what, unreadable);
    // A null value means the section exists but has no such value name.
    if (value.is_null())
        return output.Fail(what + ": value \"" + setting.valueName + "\" not found in section \"" +
                           section.key + "\" (" + section.file + ")");
    Json report{{"setting", setting.name}, {"value_name", setting.valueName}, {"value", value}};
    if (options.showOrigin) report["origin"] = Origin(section, setting);
    // Print is given the bare value and the value options along with the full report.
    output.Print(report, value, options.value);
    return 0;
}

struct SetOptions : WriteOptions {
    std::string name;
    std::string value;
    JobFilterOptions filters;
    bool all = false;
    bool dryRun = false;

    // Every job the filters select (or all of them) instead of one selected job.
    bool Bulk() const { return all || filters.Given(); }
    // A dry run only looks, behind the read-only seam.
    Access Mode() const { return dryRun ? Access::kLooks : WriteOptions::Mode(); }
};

void AddSetOptions(CLI::App& command, SetOptions& options) {
    AddSettingName(command, options.name);
    command.add_option("value", options.value, "New value")->required();
    AddCreateFlag(command, options.create);
    AddNewFlag(command, options.newJob);
    AddJobFilterOptions(command, options.filters);
    CLI::Option* all = command.add_flag("--all", options.all, "Write every job on the host");
    // --all cannot be combined with --where or --missing.
    all->excludes(options.filters.whereOption)->excludes(options.filters.missingOption);
    command.add_flag("--dry-run", options.dryRun,
                     "With --where or --all: list each job and what would change, writing "
                     "nothing");
}

// The setting to write and the value as its getter would type it; a usage error for
// a setting without a setter, a value too large or one the setting does not take.
const Setting& CheckedSetting(const SetOptions& options, const std::string& what, Json& written) {
    const Setting& setting = FindSetting(options.name);
    if (setting.set == nullptr)
        throw UsageError("setting '" + options.name +
                         "' is read-only: the job context has no setter for it");
    // The size check comes before the setter so that an oversized value is reported as too large.
    const CKoError tooLarge = CheckSize(options.name, options.value);
    if (tooLarge.IsError()) throw UsageError(what + ": " + ErrorText(tooLarge));
    try {
        // Run with no job, the setter only types the value into `written` or throws, so every
        // usage problem surfaces before any job or registry is touched.
        setting.set(nullptr, options.value, written);
    } catch (const UsageError& error) {
        throw UsageError(what + ": " + error.what());
    }
    return setting;
}

int Set(LREPUtils& job, SetOptions& options, const Output& output) {
    const std::string what = "job set " + options.name;
    // A dry run is only supported for bulk edits; a single-job dry run is a usage error.
    if (options.dryRun) throw UsageError("--dry-run needs --where, --missing or --all");
    Json written;
    const Setting& setting = CheckedSetting(options, what, written);
    // Checked after CheckedSetting, so that usage errors come before any registry lookup.
    const std::string refusal = WriteRefusal(job, options);
    if (!refusal.empty()) return output.Fail(what + ": " + refusal);
    const CKoError result = setting.set(&job, options.value, written);
    // Asked of the job after the write, so the report names the value as this job resolves it.
    const std::string valueName = SetterValueName(setting, job);
    if (result.IsError())
        return FailJob(output, job, what, result,
                       WriteFailureReason(result, LocateSection(job).key));
    output.Print(Json{{"setting", setting.name}, {"value_name", valueName}, {"value", written}});
    return 0;
}

// One job of a bulk edit: its value before, and the write through the accessor
// unless this is a dry run.
Json SetOneOfMany(const Json& row, const Setting& setting, const SetOptions& options,
                  const Json& written) {
    // Every row starts as "failed" and is moved to another result only on an explicit success
    // path.
    Json result{{"section", row["section"]},
                {"old_value", nullptr},
                {"value", written},
                {"result", "failed"},
                {"error", nullptr}};
    // A row the listing already marked with a problem is reported with that problem and not
    // touched.
    if (!row["problem"].is_null()) {
        result["error"] = row["problem"];
        return result;
    }
    LREPUtils job = JobOfKey(JobKeyOfRow(row));
    SectionValues stored;
    // The section is read directly by the row's key rather than located through the job.
    const CKoError read = ReadSection(row["section"].get<std::string>(), &stored);
    if (read.IsError()) {
        result["error"] = "cannot read the job section: " + ErrorText(read);
        return result;
    }
    // An old value the accessor does not take is null: the write replaces it.
    ReadSetting(job, setting, stored, &result["old_value"]);
    // Rewriting the same value would only change the section's time.
    if (result["old_value"] == written) {
        result["result"] = "unchanged";
        return result;
    }
    // The dry-run check comes after the unchanged check, so a dry run still reports "unchanged"
    // for jobs that already hold the value.
    if (options.dryRun) {
        result["result"] = "would write";
        return result;
    }
    Json ignored;
    // `written` was typed once in CheckedSetting; this call's typed copy is discarded.
    const CKoError error = setting.set(&job, options.value, ignored);
    if (error.IsError()) {
        result["error"] = ErrorText(error);
        return result;
    }
    result["result"] = "written";
    return result;
}

std::string ResultLine(const Json& result, const std::string& name) {
    // For example, a row for section "jobA" whose value 5 became 8 prints "jobA: NAME 5 -> 8
    // (written)", with ": error" added inside the parentheses on failure.
    return Scalar(result["section"]) + ": " + name + " " + Scalar(result["old_value"]) + " -> " +
           Scalar(result["value"]) + " (" + result["result"].get<std::string>() +
           (result["error"].is_null() ? "" : ": " + Scalar(result["error"])) + ")";
}

// `job set NAME VALUE --where ...|--all`: each selected job written through the
// accessor, one result each; a failure of one does not stop the others.
int SetMany(const SetOptions& options, const Output& output) {
    const std::string what = "job set " + options.name;
    Json written;
    // Usage errors are raised before any job is listed, so a bad value writes nothing anywhere.
    const Setting& setting = CheckedSetting(options, what, written);
    Json jobs;
    const CKoError error = ListJobs(&jobs);
    if (error.IsError()) return output.Fail(what, error);
    // The filters choose the rows; --all passes an empty filter, which ListJobs' rows go through
    // unchanged.
    const Json rows = options.filters.Filter().Select(jobs);
    Json results = Json::array();
    size_t failed = 0;
    for (const Json& row : rows) {
        results.push_back(SetOneOfMany(row, setting, options, written));
        // Only "failed" counts against the exit status; "unchanged" and "would write" do not.
        if (results.back()["result"] == "failed") ++failed;
    }
    // JSON output is one document holding every result, while text output is one ResultLine per
    // job.
    if (output.IsJson()) {
        output.Print(Json{{"setting", setting.name},
                          {"value_name", setting.valueName},
                          {"dry_run", options.dryRun},
                          {"jobs", results}});
    } else {
        for (const Json& result : results) std::cout << ResultLine(result, options.name) << "\n";
        std::cout << std::flush;
    }
    if (failed == 0) return 0;
    // For example, 2 failures among 5 rows fail the command with "2 of 5 job(s) failed".
    return output.Fail(what + ": " + std::to_string(failed) + " of " +
                       std::to_string(results.size()) + " job(s) failed");
}

// `job set`: one selected job, or with filters (or --all) many.
void AddSetCommand(CLI::App& job, Context& context) {
    AddSelectingCommand<SetOptions>(
        job, context, "set",
        "Write one setting through its accessor, for one job or every job selected",
        [](const JobSelection& selection, SetOptions& options, const Output& output) {
            // A single-job selection and a filter cannot be combined, since it would be unclear
            // which jobs to write.
            if (options.Bulk() && AnySelected(selection))
                throw UsageError(
                    "select one job, or filter with --where/--missing/--all, not both");
            if (options.Bulk()) return SetMany(options, output);
            std::unique_ptr<LREPUtils> selected;
            const CKoError error = BuildJob(selection, &selected);
            if (error.IsError()) return output.Fail("job set", error);
            // The single-job path goes through Set, which refuses --dry-run.
            return Set(*selected, options, output);
        },
        AddSetOptions);
}

// ---- job block-size -------------------------------------------------------------

int BlockSize(LREPUtils& job, NoOptions&, const Output& output) {
    const StoredSection section = LocateSection(job);
    SectionValues stored;
    const std::string problem = StateProblem(job, section, stored);
    // Unlike `show`, a state problem stops the command before any block-size lookup.
    if (!problem.empty()) return output.Fail("job block-size: " + problem);
    std::vector<std::string> problems;
    output.Print(BlockSizeReport(job, section, problems));
    if (problems.empty()) return 0;
    return output.Fail("job block-size: " + CLI::detail::join(problems, "; "));
}

// ---- job member -----------------------------------------------------------------

struct MemberOptions : JobAccess {
    std::string text;
    bool stripPrefix = false;
    // Tells whether --normalize was given, so an empty text still counts as a request.
    CLI::Option* normalize = nullptr;
};

void AddMemberOptions(CLI::App& command, MemberOptions& options) {
    options.normalize = command.add_option("--normalize", options.text,
                                           "Normalise this member name instead of deriving one");
    command.add_flag("--strip-prefix", options.stripPrefix, "Drop a prefix up to the first ':'")
        ->needs(options.normalize);
}

int Member(LREPUtils& job, MemberOptions& options, const Output& output) {
    // Normalising takes the text given and ignores the job's mount path, so it runs even for a
    // folded mount.
    if (options.normalize->count() > 0) {
        output.Print(
            Json{{"input", options.text},
                 {"strip_prefix", options.stripPrefix},
                 {"member", job.NormalizeDataSetMember(options.text, options.stripPrefix)}});
        return 0;
    }
    if (options.foldedMount) return output.Fail("job member: " + FoldedMountProblem(job));
    std::string member;
    const CKoError result = job.GenerateDataSetMember(member);
    // No registry reason is given; only an incomplete identity is added to the message.
    if (result.IsError()) return FailJob(output, job, "job member", result, "");
    output.Print(Json{{"member", member}});
    return 0;
}

// ---- job db-path ----------------------------------------------------------------

// `--create` makes the directory and, with --record, writes the registry: it is
// the one form of the command that writes.
struct DBPathOptions : JobAccess {
    // Stores the derived path in the registry; it is only accepted together with --create.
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
    AddNewFlag(command, options.newJob);
}

int DBPath(LREPUtils& job, DBPathOptions& options, const Output& output) {
    const Json plan = DBPathReport(job, options.foldedMount);
    // Without --create the plan is printed and nothing is written; a plan with no path fails after
    // it is printed.
    if (!options.create) {
        output.Print(plan);
        return plan["path"].is_null()
                   ? output.Fail("job db-path: " + plan["problem"].get<std::string>())
                   : 0;
    }
    // Refusals are checked in order: missing state without --new, then a folded mount, then an
    // underivable path.
    const std::string refusal = WriteRefusal(job, options);
    if (!refusal.empty()) return output.Fail("job db-path: " + refusal);
    if (options.foldedMount) return output.Fail("job db-path: " + FoldedMountProblem(job));
    // The library makes the directory before it derives the file name: a job whose
    // name cannot be derived would leave a directory for nothing.
    if (plan["path"].is_null())
        return output.Fail("job db-path: " + plan["problem"].get<std::string>() +
                           "; nothing was created");
    Json report;
    const CKoError result = CreateDBPath(job, options.record, report);
    if (result.IsError()) return FailJob(output, job, "job db-path", result, "");
    output.Print(report);
    return 0;
}

// ---- job watch ------------------------------------------------------------------

void PrintChanges(const Json& sections, const Output& output) {
    // One timestamp covers every change in this batch.
    const std::string now = IsoTime(time(nullptr));
    for (const Json& section : sections)
        for (const Json& value : section["values"]) {
            // Shown decides per value name what is displayed, so masked values stay masked in both
            // columns.
            const Json old = output.Shown(value["name"], value["a"]);
            const Json changed = output.Shown(value["name"], value["b"]);
            if (output.IsJson()) {
                // JSON output is one line per change, so a consumer can read the stream as it
                // arrives.
                std::cout << RenderJsonLine(Json{{"time", now},
                                                 {"section", section["key"]},
                                                 {"value_name", value["name"]},
                                                 {"change", value["change"]},
                                                 {"old_value", old},
                                                 {"value", changed}});
                continue;
            }
            std::cout << now << " " << Scalar(value["name"]) << " "
                      << value["change"].get<std::string>() << " " << Scalar(old) << " -> "
                      << Scalar(changed) << "\n";
        }
    std::cout << std::flush;
}

// Every change of the job's values, as the section is replaced, until interrupted.
int Watch(LREPUtils& job, NoOptions&, const Output& output) {
    const StoredSection section = LocateSection(job);
    // The section must exist before watching starts; the watch does not wait for a new job to
    // appear.
    if (section.key.empty()) return output.Fail("job watch: " + IncompleteIdentity(job));
    if (!section.exists) return output.Fail("job watch: " + NoState(section));
    SectionWatch watch;
    CKoError error = watch.Open(section.key);
    if (error.IsError()) return output.Fail("job watch", error);
    ExportedSection last;
    // The first read is the baseline, so only later changes are printed.
    error = watch.Read(&last);
    if (error.IsError()) return output.Fail("job watch", error);
    // Loops until Wait reports an error.
    while (!(error = watch.Wait()).IsError()) {
        ExportedSection now;
        // A failed read keeps the old baseline, so the next successful diff covers both changes.
        if (watch.Read(&now).IsError()) continue;
        PrintChanges(DiffSnapshots({last}, {now}), output);
        // Stops with status 1 once standard output fails, for example when the reader has gone.
        if (!std::cout) return 1;
        last = std::move(now);
    }
    // The loop only ends through a Wait error, which is reported together with the section's file.
    return output.Fail("job watch: the watch of " + section.file + " failed", error);
}

}  // namespace

void AddJobCommands(CLI::App& app, Context& context) {
    CLI::App* job = app.add_subcommand("job", "Inspect, set up and edit one replication job");
    // Exactly one job subcommand must be given.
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
    // `set` is registered apart from the others because it also takes filters for bulk edits.
    AddSetCommand(*job, context);
    AddJobCommand<NoOptions>(*job, context, "block-size",
                             "The LREP block size, the level that supplied it and the keys tried",
                             BlockSize);
    AddJobCommand<MemberOptions>(*job, context, "member", "The dataset member name", Member,
                                 AddMemberOptions);
    AddJobCommand<DBPathOptions>(*job, context, "db-path",
                                 "The checksum-database path (--create makes its directory)",
                                 DBPath, AddDBPathOptions);
    AddJobCommand<NoOptions>(*job, context, "watch",
                             "Each change of the job's values as it happens, until interrupted",
                             Watch);
    AddJobListCommand(*job, context);
}
