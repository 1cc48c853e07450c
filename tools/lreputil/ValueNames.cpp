/*
 * Answers, by name, which registry values the library reads and what the agent does when an
 * integer one is unreadable. The integer names come from one table, and IsKnownValueName adds the
 * text names to it.
 */
#include "ValueNames.h"

#include "RegistryNames.h"

const char* UnreadableIntegerEffect(const std::string& valueName) {
    static const struct {
        const char* name;
        const char* effect;
    } kIntegers[] = {
        {lrep::kChkPtNumValue, "the agent finds no checkpoint number"},
        {lrep::kForceFullValue, "the agent finds no force-full flag"},
        {lrep::kNoDataReadValue, "the agent finds no no-data-read flag"},
        {lrep::kNoDataSendValue, "the agent finds no no-data-send flag"},
        {lrep::kBlockSizeValue, "the agent passes over this level of the block size"},
        {lrep::kOfflineSeedValue, "the agent takes the job as no offline-seeding job"},
        {lrep::kNdmpPortValue, "the agent uses the default NDMP port"},
        {lrep::kIsVirtualClientValue, "the agent takes the client as a physical one"},
    };
    // Exact names are matched first; the null return below means the name is not read as an
    // integer.
    for (const auto& integer : kIntegers)
        if (valueName == integer.name) return integer.effect;
    // The no-data-read flag's setter adds the job's name suffix.
    const std::string suffixed = std::string(lrep::kNoDataReadValue) + "_";
    // Any name that starts with the no-data-read name followed by "_" and some suffix counts as
    // that flag.
    if (valueName.compare(0, suffixed.size(), suffixed) == 0)
        return "the agent finds no no-data-read flag";
    return nullptr;
}

bool IsKnownValueName(const std::string& valueName) {
    static const char* const kTexts[] = {
        lrep::kVolMountPointValue,    lrep::kVolGuidValue,      lrep::kSnapGuidValue,
        lrep::kSnapPathValue,         lrep::kDBPathValue,       lrep::kJobIdValue,
        lrep::kConformanceJobIdValue, lrep::kLastJobIdValue,    lrep::kBytesSentValue,
        lrep::kNdmpUserValue,         lrep::kNdmpPasswordValue, lrep::kNosbLibValue,
        lrep::kJobResultsDirValue};
    for (const char* name : kTexts)
        if (valueName == name) return true;
    // Integer names count as known too, including suffixed no-data-read names, so the two lists
    // together cover every name checked.
    return IsIntegerValue(valueName);
}
