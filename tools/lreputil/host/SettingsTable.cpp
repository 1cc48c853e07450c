/*
 * Maps the settings an operator names to registry value names and to LREPUtils accessors, bound
 * through the Get and Set template adapters. A setter parses the typed text first and throws
 * UsageError on a bad value; given a null job, it only checks the text. ReadSetting uses the
 * section read once beforehand to decide whether a value is stored, and then reads the value
 * itself through the getter.
 */
#include "SettingsTable.h"

#include <algorithm>

#include "Numbers.h"
#include "RegistryNames.h"
#include "Text.h"

namespace {

// ---- Parsing what an operator typed --------------------------------------------

template <typename T>
T Parse(const std::string& text) {
    // Numeric types are parsed by ParseDecimalOrThrow, with "the value" naming what failed.
    return ParseDecimalOrThrow<T>(text, "the value");
}

template <>
std::string Parse<std::string>(const std::string& text) {
    // Text is taken exactly as typed, including an empty string.
    return text;
}

template <>
bool Parse<bool>(const std::string& text) {
    // Only these four spellings are accepted; "TRUE" or "yes" throws.
    if (text == "1" || text == "true") return true;
    if (text == "0" || text == "false") return false;
    throw UsageError("'" + text + "' is not a flag (1, 0, true or false)");
}

// How a written value shows: as the matching getter types it (flags as 0 or 1).
Json Typed(bool value) {
    // A flag is shown as 1 or 0 because its getter, no-data-read's, reads it back as an int.
    return value ? 1 : 0;
}
template <typename T>
Json Typed(const T& value) {
    return value;
}

// ---- Adapters from one accessor to the table's two shapes ----------------------

template <typename T, CKoError (LREPUtils::*Getter)(T&)>
CKoError Get(LREPUtils& job, Json& value) {
    T read{};
    CKoError result = (job.*Getter)(read);
    // On failure `value` is left as the caller set it.
    if (!result.IsError()) value = read;
    return result;
}

template <typename T, CKoError (LREPUtils::*Setter)(T)>
CKoError Set(LREPUtils* job, const std::string& text, Json& written) {
    // Parsing comes before any write, so a throw leaves the job untouched. `written` is set even
    // when only checking.
    const T value = Parse<T>(text);
    written = Typed(value);
    return job == nullptr ? CKoError::Success() : (job->*Setter)(value);
}

// The job id is stored as text but must be a number the agent can read back.
CKoError SetJobId(LREPUtils* job, const std::string& text, Json& written) {
    const HXUint64 id = Parse<HXUint64>(text);
    written = id;
    // What is stored is the decimal form of the parsed number, not the text as typed.
    return job == nullptr ? CKoError::Success() : job->SetJobIdInReg(std::to_string(id));
}

using L = LREPUtils;
using Text = std::string;

// Table order is the order of the help and of ReadSettings. A null setter makes a setting
// read-only, as chkpt and no-data-send are. no-data-read is the only entry with setterUsesSuffix
// set, and it writes a bool although its getter reads an int.
const std::vector<Setting> kSettings = {
    {"chkpt", lrep::kChkPtNumValue, "", Get<unsigned long long, &L::GetChkPtNum1>, nullptr, false},
    {"force-full", lrep::kForceFullValue, "an integer (1 = force a full run)",
     Get<int, &L::GetForceFullSetting>, Set<int, &L::SetForceFullSettingInReg>, false},
    {"no-data-read", lrep::kNoDataReadValue, "a flag (1, 0, true or false)",
     Get<int, &L::GetNoDataReadSetting>, Set<bool, &L::SetNoDataReadInReg>, true},
    {"no-data-send", lrep::kNoDataSendValue, "", Get<int, &L::GetNoDataSendSetting>, nullptr,
     false},
    {"mount-point", lrep::kVolMountPointValue, "a non-empty text",
     Get<Text, &L::GetVolumeMountPath>, Set<Text, &L::SetVolMountPointInReg>, false},
    {"vol-guid", lrep::kVolGuidValue, "a text", Get<Text, &L::GetVolumeGUID>,
     Set<Text, &L::SetVolGUIDInReg>, false},
    {"snap-guid", lrep::kSnapGuidValue, "a non-empty text", Get<Text, &L::GetSnapShotGUID>,
     Set<Text, &L::SetSnapGUIDInReg>, false},
    {"snap-path", lrep::kSnapPathValue, "a non-empty text", Get<Text, &L::GetSnapShotPath>,
     Set<Text, &L::SetSnapPathInReg>, false},
    {"db-path", lrep::kDBPathValue, "a text", Get<Text, &L::GetLREPDBFilePath>,
     Set<Text, &L::WriteLREPDBFilePath>, false},
    {"job-id", lrep::kJobIdValue, "an unsigned whole number", Get<HXUint64, &L::GetJobId>, SetJobId,
     false},
    {"conformance-job-id", lrep::kConformanceJobIdValue, "an unsigned whole number",
     Get<HXUint64, &L::GetTavenorJobIdForDFMConformanceJob>,
     Set<HXUint64, &L::SetTavenorJobIdForDFMConformanceJobInReg>, false},
    {"last-job-id", lrep::kLastJobIdValue, "an unsigned whole number",
     Get<HXUint64, &L::GetLastTavenorJobId>, Set<HXUint64, &L::SetLastTavenorJobIdInReg>, false},
    {"bytes-sent", lrep::kBytesSentValue, "an unsigned whole number",
     Get<HXUint64, &L::GetTotalBytesTransferredFromReg>,
     Set<HXUint64, &L::SetTotalBytesTransferredInReg>, false},
};

}  // namespace

const std::vector<Setting>& Settings() {
    return kSettings;
}

std::vector<std::string> SettingNames() {
    std::vector<std::string> names;
    for (const Setting& setting : kSettings) names.emplace_back(setting.name);
    return names;
}

const Setting& FindSetting(const std::string& name) {
    // Names must match exactly; there is no prefix matching and case is not ignored.
    for (const Setting& setting : kSettings)
        if (name == setting.name) return setting;
    throw UsageError("unknown setting '" + name + "'");
}

std::string SettingsHelp() {
    std::string help = "Settings (name, registry value, what `job set` takes):\n";
    for (const Setting& setting : kSettings) {
        std::string line = std::string("  ") + setting.name;
        // resize pads the line out to the column, or cuts a longer name down to it.
        line.resize(22, ' ');
        line += setting.valueName;
        line.resize(52, ' ');
        help += line + (setting.set != nullptr ? setting.valueKind : "read-only") + "\n";
    }
    // The one pair of accessors that disagree on the name: an operator who sets a
    // suffixed flag must not expect `job get` to read it back.
    for (const Setting& setting : kSettings)
        if (setting.setterUsesSuffix)
            help += std::string("With --name-suffix S, `job set ") + setting.name + "` writes " +
                    lrep::NoDataReadValueName("S") + "; `job get " + setting.name +
                    "` always reads " + setting.valueName + ".\n";
    return help;
}

std::string SetterValueName(const Setting& setting, const LREPUtils& job) {
    // Only the suffixing setter differs from valueName, and it uses the job's own name suffix.
    return setting.setterUsesSuffix ? lrep::NoDataReadValueName(job.m_sNameSuffix)
                                    : std::string(setting.valueName);
}

std::string FieldName(const Setting& setting) {
    std::string field = setting.name;
    std::replace(field.begin(), field.end(), '-', '_');
    return field;
}

// True for any exact value name in the table, or for a name that starts with the no-data-read
// value name followed by "_".
bool IsJobValueName(const std::string& name) {
    for (const Setting& setting : kSettings)
        if (name == setting.valueName) return true;
    // The no-data-read flag's setter adds the job's name suffix.
    return name.rfind(std::string(lrep::kNoDataReadValue) + "_", 0) == 0;
}

CKoError ReadSetting(LREPUtils& job, const Setting& setting, const SectionValues& section,
                     Json* value) {
    *value = nullptr;
    // Presence is decided from the snapshot alone, so a value that is not stored never reaches its
    // getter.
    const std::optional<std::string> stored = section.Find(setting.valueName);
    if (!stored) return CKoError::Success();
    // The getter reads the registry itself, not `section`.
    CKoError result = setting.get(job, *value);
    if (!result.IsError()) return result;
    *value = nullptr;
    return result.Push(LREPUTIL_HERE, "%s: the stored text [%s] is not a value the accessor takes",
                       setting.valueName, stored->c_str());
}

Json ReadSettings(LREPUtils& job, const SectionValues& section,
                  std::vector<std::string>& problems) {
    Json settings = Json::object();
    // Every setting gets a field, null when it is missing or refused, so the object always has one
    // entry per table row.
    for (const Setting& setting : kSettings) {
        Json value;
        const CKoError error = ReadSetting(job, setting, section, &value);
        settings[FieldName(setting)] = value;
        if (error.IsError()) problems.push_back(ErrorText(error));
    }
    return settings;
}
