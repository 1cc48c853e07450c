#include "JobSelection.h"

#include <lreputils/HXPlatformSettings.h>
#include <lreputils/HXRegistryAdmin.h>
#include <sys/stat.h>

#include "Numbers.h"
#include "Output.h"
#include <hxos/SectionFileNames.h>

void AddJobSelection(CLI::App& command, JobSelection& selection) {
    const char* group = "Job selection (exactly one of --request, --lun, --ids)";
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

    const char* idGroup = "Explicit identifiers (with --ids; omitted ids are 0, strings empty)";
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
    number("--job-id", selection.jobId, "Job id");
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

namespace {

LREPUtils Construct(const JobSelection& selection) {
    if (!selection.ids)
        for (const CLI::Option* option : selection.idOptions)
            if (option->count() > 0) throw UsageError(option->get_name() + " needs --ids");
    const int chosen = static_cast<int>(selection.requestOption->count() > 0) +
                       static_cast<int>(selection.lunOption->count() > 0) +
                       static_cast<int>(selection.ids);
    if (chosen != 1)
        throw UsageError("select the job with exactly one of --request, --lun or --ids");
    if (selection.requestOption->count() > 0) return LREPUtils(selection.request.c_str());
    if (selection.lunOption->count() > 0) return LREPUtils(selection.lun, true);
    return LREPUtils(selection.copyId, selection.typeId, selection.appId, selection.mount, "",
                     selection.jobId, selection.clientId, selection.appGuid);
}

LREPUtils ConstructWithFields(const JobSelection& selection) {
    LREPUtils job = Construct(selection);
    if (selection.nameSuffixOption->count() > 0) job.m_sNameSuffix = selection.nameSuffix;
    if (selection.snapOption->count() > 0) job.m_sSnapDevicePath = selection.snap;
    if (selection.backupTypeOption->count() > 0) job.m_ulBackupType = selection.backupType;
    return job;
}

// Sets the registry root for as long as it lives, then puts the old one back.
class RegistryRootSwap {
  public:
    explicit RegistryRootSwap(std::string root) : m_saved(HXPlatformSettings::registryRoot()) {
        HXPlatformSettings::setRegistryRoot(std::move(root));
    }
    ~RegistryRootSwap() { HXPlatformSettings::setRegistryRoot(m_saved); }
    RegistryRootSwap(const RegistryRootSwap&) = delete;
    RegistryRootSwap& operator=(const RegistryRootSwap&) = delete;

  private:
    std::string m_saved;
};

// Below a character device nothing can be created or read: a registry rooted there
// answers every read with a miss and every creation with ENOTDIR.
constexpr const char* kNowhere = "/dev/null/";

}  // namespace

LREPUtils BuildJob(const JobSelection& selection) {
    std::optional<LREPUtils> built;
    {
        // The string constructors fetch the job id through the job section, which
        // the library creates when it is missing; here they find no registry at all.
        RegistryRootSwap nowhere(kNowhere);
        built.emplace(ConstructWithFields(selection));
    }
    LREPUtils job = *built;
    // The client kind fetched from nowhere is no answer: ask the real registry.
    job.m_bVirtualClientKnown = false;
    if (job.m_ullJobId == 0 && LocateSection(job).readable) job.GetJobId();
    return job;
}

StoredSection LocateSection(LREPUtils& job) {
    StoredSection section;
    // The job section as GetRegSection builds it: the application level's key and
    // the volume token.
    section.key = job.GetLREPBlockSizeLevelKey(2) + "/" + job.m_sSrcVolMountPath;
    std::string base;
    // An identity or key that the library refuses makes it create nothing either.
    if (job.CheckInputArgs().IsError() ||
        HXRegistryAdmin::ResolveKey(section.key, &base).IsError()) {
        section.key.clear();
        section.readable = true;
        return section;
    }
    section.file = base + hxpi::kSectionSuffix;
    struct stat status {};
    section.exists = lstat(section.file.c_str(), &status) == 0;
    section.readable = section.exists;
    return section;
}
