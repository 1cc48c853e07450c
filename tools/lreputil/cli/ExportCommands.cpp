// `lreputil export` and `lreputil import`: sections as a file (ExportFormat.h), and
// a file's sections written back, each section in one durable write.

#include <sys/stat.h>

#include <cerrno>
#include <iostream>
#include <memory>

#include "Commands.h"
#include "ExportFormat.h"
#include "JobSections.h"
#include "JobSelection.h"
#include "RegistryTree.h"

namespace {

struct ExportOptions {
    JobSelection selection;
    std::string prefix;
    bool all = false;
    CLI::Option* prefixOption = nullptr;
};

// The keys the command line names: one job's section, a key and those below it,
// or every section.
CKoError ExportedKeys(const ExportOptions& options, std::vector<std::string>* keys) {
    const bool job = AnySelected(options.selection);
    const bool prefix = options.prefixOption->count() > 0;
    if (static_cast<int>(job) + static_cast<int>(prefix) + static_cast<int>(options.all) != 1)
        throw UsageError("name what to export: one job, --key PREFIX or --all");
    if (job) {
        std::unique_ptr<LREPUtils> built;
        StoredSection section;
        const CKoError error = BuildJob(options.selection, &built, &section);
        if (error.IsError()) return error;
        if (!section.exists)
            return FXErrorUtil::ErrorErrNo(LREPUTIL_HERE, -1, "no state stored for this job");
        keys->push_back(section.key);
        return CKoError::Success();
    }
    const CKoError error = SectionKeys(options.all ? "" : options.prefix, keys);
    if (error.IsError()) throw UsageError("--key: " + ErrorText(error));
    return CKoError::Success();
}

// A secret is left out unless --show-password, and said so on standard error: a
// masked value would be written back as the mask by an import.
void LeaveOutSecrets(ExportedSection& section) {
    auto& values = section.values;
    for (auto value = values.begin(); value != values.end();) {
        if (!IsSecretValue(value->first)) {
            ++value;
            continue;
        }
        std::cerr << "lreputil: export: " << value->first << " of " << TerminalText(section.key)
                  << " left out (give --show-password to include it)\n";
        value = values.erase(value);
    }
}

// Each section written as it is read. The export is JSON whatever the output form.
// A section that cannot be read stops it there: what was written is no whole JSON
// text, so that no import takes it for the host's.
int Export(const ExportOptions& options, const Output& output) {
    std::vector<std::string> keys;
    CKoError error = ExportedKeys(options, &keys);
    JsonArrayStream exported(ExportHead(), kExportSectionsField);
    if (!error.IsError())
        error = ForEachSection(keys, [&](ExportedSection& section) {
            if (!output.ShowsSecrets()) LeaveOutSecrets(section);
            exported.Add(ExportSectionJson(section));
        });
    if (error.IsError()) {
        std::cout << std::flush;
        return output.Fail("export", error);
    }
    exported.Finish();
    return 0;
}

struct ImportOptions {
    std::string file;
    bool dryRun = false;
    bool replace = false;
    bool create = false;
    // A dry run with --create checks the registry itself (PreviewableRegistry).
    Access Mode() const {
        if (dryRun) return create ? Access::kLooksElsewhere : Access::kLooks;
        return WriteAccess(create);
    }
};

const char* ChangeName(const ValueChange& change, bool replace) {
    return !change.stored ? "add" : replace ? "replace" : "conflict";
}

// Secrets masked unless --show-password, as every command shows them.
Json PlanReport(const SectionPlan& plan, bool replace, const char* result, const Output& output) {
    Json changes = Json::array();
    for (const ValueChange& change : plan.changes)
        changes.push_back(
            Json{{"name", change.name},
                 {"old_value",
                  output.Shown(change.name, change.stored ? Json(change.old) : Json(nullptr))},
                 {"value", output.Shown(change.name, change.value)},
                 {"change", ChangeName(change, replace)}});
    return Json{{"key", plan.key}, {"result", result}, {"changes", std::move(changes)}};
}

void PrintImport(const Json& report, const Output& output) {
    if (output.IsJson()) return output.Print(report);
    for (const Json& section : report["sections"]) {
        std::cout << Scalar(section["key"]) << ": " << section["result"].get<std::string>() << "\n";
        for (const Json& change : section["changes"])
            std::cout << "  " << change["change"].get<std::string>() << " "
                      << ShortQuoted(change["name"]) << " "
                      << (change["old_value"].is_null() ? ""
                                                        : ShortQuoted(change["old_value"]) + " -> ")
                      << ShortQuoted(change["value"]) << "\n";
    }
    std::cout << std::flush;
}

size_t Conflicts(const std::vector<SectionPlan>& plans) {
    size_t conflicts = 0;
    for (const SectionPlan& plan : plans)
        for (const ValueChange& change : plan.changes) conflicts += change.stored;
    return conflicts;
}

// Fails naming the first name or value too large to store, with its section.
CKoError CheckSizes(const Snapshot& snapshot) {
    for (const ExportedSection& section : snapshot)
        for (const auto& [name, value] : section.values) {
            CKoError error = CheckSize(name, value);
            if (error.IsError())
                return error.Push(LREPUTIL_HERE, "section %s, value %s", section.key.c_str(),
                                  ShortQuoted(name).c_str());
        }
    return CKoError::Success();
}

// A section's write that failed: its result and what the import reports.
struct SectionFailure {
    const char* result;
    std::string message;
};

SectionFailure FailedWrite(const std::string& key, const CKoError& error, bool written) {
    const std::string why = ": " + ErrorText(error) + "; the sections before it are written, ";
    if (written)
        return {"written, durability unconfirmed",
                "section " + key + " written, but its durability is not confirmed" + why +
                    "the rest are as they were"};
    const std::string asTheyWere = "it and the rest are as they were";
    if (error.ErrNo() == ECANCELED)
        return {"conflict", "section " + key + " changed by another writer during the import" +
                                why + asTheyWere + " (give --replace to overwrite it)"};
    return {"failed", "section " + key + " not written" + why + asTheyWere};
}

// A dry run with --create previews an import into a registry that is not there yet:
// a missing root or focus holds no section, so every section is an "add". Anything
// else at the focus's name is checked as every command checks it.
CKoError PreviewableRegistry() {
    struct stat status {};
    if (lstat(FocusDirectory().c_str(), &status) != 0 && errno == ENOENT)
        return CKoError::Success();
    return RegistryReadable(true);
}

// Every section's plan is shown; nothing is written on a dry run, when a name or
// value is too large to store, or when a stored value would be overwritten without
// --replace. A section that fails to be written stops the import: those before it
// are written whole, the rest are as they were.
int Import(const ImportOptions& options, const Output& output) {
    if (options.dryRun && options.create) {
        const CKoError unusable = PreviewableRegistry();
        if (unusable.IsError()) return output.Fail("import", unusable);
    }
    Snapshot snapshot;
    const CKoError unread = ReadExportFile(options.file, &snapshot);
    if (unread.IsError()) return output.Fail("import", unread);
    const CKoError tooLarge = CheckSizes(snapshot);
    if (tooLarge.IsError())
        return output.Fail("import: " + ErrorText(tooLarge) + "; nothing was written");
    std::vector<SectionPlan> plans;
    const CKoError read = PlanImport(snapshot, &plans);
    if (read.IsError()) return output.Fail("import", read);
    const size_t conflicts = options.replace ? 0 : Conflicts(plans);
    const bool writes = !options.dryRun && conflicts == 0;
    Json report{{"dry_run", options.dryRun}, {"replace", options.replace}};
    Json sections = Json::array();
    std::string failure;
    for (const SectionPlan& plan : plans) {
        const char* result = !plan.Writes() ? "unchanged" : !writes ? "would write" : "written";
        if (writes && plan.Writes() && failure.empty()) {
            bool written = false;
            const CKoError error = ApplyPlan(plan, options.replace, &written);
            if (error.IsError()) {
                const SectionFailure failed = FailedWrite(plan.key, error, written);
                result = failed.result;
                failure = failed.message;
            }
        } else if (writes && plan.Writes()) {
            result = "not written";
        }
        sections.push_back(PlanReport(plan, options.replace, result, output));
    }
    report["sections"] = std::move(sections);
    PrintImport(report, output);
    if (!failure.empty()) return output.Fail("import: " + failure);
    if (conflicts == 0) return 0;
    return output.Fail("import: " + std::to_string(conflicts) +
                       " stored value(s) differ from the export; nothing was written (give "
                       "--replace to overwrite them)");
}

}  // namespace

void AddExportCommands(CLI::App& app, Context& context) {
    auto exported = std::make_shared<ExportOptions>();
    CLI::App* exportCommand = app.add_subcommand(
        "export",
        "Write sections as JSON: one job's (a job selection), a key's and those below it "
        "(--key), or every one (--all)");
    AddJobSelection(*exportCommand, exported->selection);
    exported->prefixOption = exportCommand->add_option(
        "--key", exported->prefix, "The section of this key and every section below it");
    exportCommand->add_flag("--all", exported->all, "Every section of the focus");
    context.Add(exportCommand, Access::kLooks,
                [exported, &context] { return Export(*exported, context.output()); });

    auto imported = std::make_shared<ImportOptions>();
    CLI::App* importCommand = app.add_subcommand(
        "import",
        "Write an export's values back, each section in one durable write; a stored value "
        "that differs is refused unless --replace");
    importCommand->add_option("file", imported->file, "The export (- for standard input)")
        ->required();
    importCommand->add_flag("--dry-run", imported->dryRun, "Show what would change; write nothing");
    importCommand->add_flag("--replace", imported->replace,
                            "Overwrite stored values that differ from the export");
    AddCreateFlag(*importCommand, imported->create);
    context.Add(
        importCommand, [imported] { return imported->Mode(); },
        [imported, &context] { return Import(*imported, context.output()); });
}
