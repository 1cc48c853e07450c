/*
 * Declares the options by which a job command names its job and builds the LREPUtils job from
 * them. AddJobSelection fills a JobSelection whose option pointers later tell which options were
 * given. BuildJob checks that exactly one selector was chosen, constructs the job behind read-only
 * scopes, locates its section and applies the agent-assigned overrides. FoldedMountPath uses the
 * same selection afterwards to tell whether the mount path was read back from a section.
 */
#include "JobSelection.h"

#include <hxos/SectionFileNames.h>
#include <lreputils/HXRegistryAdmin.h>
#include <sys/stat.h>

#include "JobSections.h"
#include "NumberOption.h"
#include "Output.h"
#include "ReadOnlySystem.h"

void AddJobSelection(CLI::App& command, JobSelection& selection) {
    const char* group =
        "Job selection (exactly one of --request, --lun, --ids, --section, --job-id)";
    selection.requestOption =
        command
            .add_option("--request", selection.request, "Backup request, e.g. App_3/59/1234/mnt")
            ->group(group);
    selection.lunOption =
        command.add_option("--lun", selection.lun, "LUN path whose name carries the ids")
            ->group(group);
    selection.idsOption =
        command.add_flag("--ids", selection.ids, "Explicit identifiers (the options below)")
            ->group(group);
    selection.sectionOption =
        command
            .add_option("--section", selection.section, "Job section key, as `job list` shows it")
            ->group(group);
    // --job-id plays two parts: alone it selects by the stored sJOBID, and with --ids it is the
    // job id handed to the identifier constructor.
    selection.jobIdOption =
        AddNumberOption(command, "--job-id", selection.jobId,
                        "The job whose stored job id (sJOBID) is N; with --ids, the job id")
            ->group(group);

    const char* idGroup = "Explicit identifiers (with --ids; omitted ids are 0, strings empty)";
    // Each identifier option is kept in idOptions so that Construct can refuse any of them given
    // without --ids.
    auto number = [&](const char* name, auto& field, const char* help) {
        selection.idOptions.push_back(AddNumberOption(command, name, field, help)->group(idGroup));
    };
    auto text = [&](const char* name, std::string& field, const char* help) {
        selection.idOptions.push_back(command.add_option(name, field, help)->group(idGroup));
    };
    number("--copy-id", selection.copyId, "Archive-group copy id");
    number("--type-id", selection.typeId, "Application type id");
    number("--app-id", selection.appId, "Application id");
    text("--mount", selection.mount, "Source volume mount path (normalised)");
    number("--client-id", selection.clientId, "Client id");
    text("--app-guid", selection.appGuid, "Application GUID text");

    const char* agentGroup = "Fields the agent assigns";
    selection.nameSuffixOption =
        command.add_option("--name-suffix", selection.nameSuffix, "Name suffix (m_sNameSuffix)")
            ->group(agentGroup);
    selection.snapOption =
        command.add_option("--snap", selection.snap, "Snapshot device path (m_sSnapDevicePath)")
            ->group(agentGroup);
    selection.backupTypeOption =
        AddNumberOption(command, "--backup-type", selection.backupType,
                        "Backup type (m_ulBackupType): 1 full, other non-zero not full")
            ->group(agentGroup);
}

bool AnySelected(const JobSelection& selection) {
    for (const CLI::Option* option :
         {selection.requestOption, selection.lunOption, selection.idsOption,
          selection.sectionOption, selection.jobIdOption})
        if (option->count() > 0) return true;
    return false;
}

namespace {

// With --ids, --job-id is one of the explicit identifiers and must not also count as a selector of
// its own.
bool SelectedByStoredId(const JobSelection& selection) {
    return !selection.ids && selection.jobIdOption->count() > 0;
}

// The identity that --section or --job-id names, as the registry holds it.
CKoError StoredKey(const JobSelection& selection, JobKey* key) {
    // Construct has already ensured that only one of --section and --job-id selects, so checking
    // --section first decides nothing else.
    if (selection.sectionOption->count() > 0) return JobKeyOfSection(selection.section, key);
    return JobKeyWithStoredId(selection.jobId, key);
}

CKoError Construct(const JobSelection& selection, std::unique_ptr<LREPUtils>* job) {
    // Checked before the count so that an identifier given without --ids gets its own message
    // rather than the general one.
    if (!selection.ids)
        for (const CLI::Option* option : selection.idOptions)
            if (option->count() > 0) throw UsageError(option->get_name() + " needs --ids");
    const bool byJobId = SelectedByStoredId(selection);
    // Example: "--request X --job-id 5" counts 2 and is refused; "--ids --job-id 5" counts 1,
    // since byJobId is false with --ids.
    const int chosen =
        static_cast<int>(selection.requestOption->count() > 0) +
        static_cast<int>(selection.lunOption->count() > 0) + static_cast<int>(selection.ids) +
        static_cast<int>(selection.sectionOption->count() > 0) + static_cast<int>(byJobId);
    if (chosen != 1)
        throw UsageError(
            "select the job with exactly one of --request, --lun, --ids, --section or --job-id");
    // After the count check exactly one branch applies; the final else is the --ids case, where
    // identifiers not given keep their zero or empty defaults.
    if (selection.requestOption->count() > 0) {
        *job = std::make_unique<LREPUtils>(selection.request.c_str());
    } else if (selection.lunOption->count() > 0) {
        *job = std::make_unique<LREPUtils>(selection.lun, true);
    } else if (selection.sectionOption->count() > 0 || byJobId) {
        JobKey key;
        const CKoError error = StoredKey(selection, &key);
        // A --section or --job-id that names no stored job ends here with the registry's error,
        // before any job exists.
        if (error.IsError()) return error;
        *job = std::make_unique<LREPUtils>(JobOfKey(key));
    } else {
        *job = std::make_unique<LREPUtils>(selection.copyId, selection.typeId, selection.appId,
                                           selection.mount, "", selection.jobId, selection.clientId,
                                           selection.appGuid);
    }
    return CKoError::Success();
}

}  // namespace

CKoError BuildJob(const JobSelection& selection, std::unique_ptr<LREPUtils>* job,
                  StoredSection* located) {
    // A string constructor reads the job id through the library's making path: for a
    // job without a section it would log the failure of a making that only the seam
    // refused. So it is built without its log lines first, and again with them where
    // its section exists (the same identity, so the same section).
    std::unique_ptr<LREPUtils> built;
    {
        // The scope ends with the block, so only this first construction's log lines are dropped,
        // not those of the section lookup below.
        const ReadOnlyScope quiet(ReadOnlySystem::Log::kDropped);
        const CKoError error = Construct(selection, &built);
        if (error.IsError()) return error;
    }
    const bool fromText = selection.requestOption->count() > 0 || selection.lunOption->count() > 0;
    const ReadOnlyScope looking;
    // The lookup runs inside a read-only scope, so looking for the section creates nothing.
    StoredSection section = LocateSection(*built);
    // Only a job named by a request or a LUN is rebuilt; one without a section keeps the quiet
    // build, so no failure line is logged for it.
    if (fromText && section.exists) {
        const CKoError error = Construct(selection, &built);
        if (error.IsError()) return error;
    }
    // The overrides come after any rebuild; applied before it, the second Construct would discard
    // them.
    if (selection.nameSuffixOption->count() > 0) built->m_sNameSuffix = selection.nameSuffix;
    if (selection.snapOption->count() > 0) built->m_sSnapDevicePath = selection.snap;
    if (selection.backupTypeOption->count() > 0) built->m_ulBackupType = selection.backupType;
    // A job built from identifiers or a key is given the job id the string constructors would have
    // read, but only where its section exists and no id was set.
    if (built->m_ullJobId == 0 && section.exists) built->GetJobId();
    // On every error path both *located and *job are left as they were.
    if (located != nullptr) *located = std::move(section);
    *job = std::move(built);
    return CKoError::Success();
}

bool FoldedMountPath(const JobSelection& selection, const LREPUtils& job) {
    const bool fromSection = selection.sectionOption->count() > 0 || SelectedByStoredId(selection);
    // True only for a job named by --section or a stored --job-id whose mount path
    // MountPathIsExact rejects; a job named by request, LUN or --ids never counts.
    return fromSection && !lrep::MountPathIsExact(job.m_sSrcVolMountPath);
}
