/*
 * Holds one table of job settings; each pairs an operator-facing name and a registry value name
 * with an LREPUtils getter and, when writable, a setter. The Get and Set templates adapt each
 * accessor to two uniform shapes. Get stores the read value only on success, and Set parses the
 * operator's text with Parse<T>, which throws UsageError before any setter runs. The lookup, help
 * and completion functions all walk the same table in its declared order.
 */
#include "SettingsTable.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

// ---- Parsing what an operator typed --------------------------------------------

bool AllDigits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

template <typename T>
T Parse(const std::string& text);

template <>
std::string Parse<std::string>(const std::string& text) {
    return text;
}

template <>
int Parse<int>(const std::string& text) {
    const bool negative = !text.empty() && text[0] == '-';
    // Only an optional leading minus followed by digits passes, so "+5", " 5", "5x" and a lone "-"
    // are rejected before strtoll.
    if (!AllDigits(negative ? text.substr(1) : text))
        throw UsageError("'" + text + "' is not a whole number");
    errno = 0;
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    // strtoll fills a long long, so this extra check catches values such as 3000000000 that fit
    // there but not in an int.
    if (errno == ERANGE || value < INT_MIN || value > INT_MAX)
        throw UsageError("'" + text + "' is out of the 32-bit integer range");
    return static_cast<int>(value);
}

template <>
HXUint64 Parse<HXUint64>(const std::string& text) {
    // Digits only are accepted, because strtoull would otherwise take "-1" and wrap it to a huge
    // value.
    if (!AllDigits(text)) throw UsageError("'" + text + "' is not an unsigned whole number");
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    if (errno == ERANGE) throw UsageError("'" + text + "' is out of the 64-bit range");
    return value;
}

template <>
bool Parse<bool>(const std::string& text) {
    if (text == "1" || text == "true") return true;
    if (text == "0" || text == "false") return false;
    throw UsageError("'" + text + "' is not a flag (1, 0, true or false)");
}

// How a written value shows: as the matching getter types it (flags as 0 or 1).
Json Typed(bool value) {
    // A bool would otherwise become JSON true or false; 1 or 0 matches what the int getter reads
    // back.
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
    // On failure `value` is left untouched and the error goes back to the caller.
    if (!result.IsError()) value = read;
    return result;
}

template <typename T, CKoError (LREPUtils::*Setter)(T)>
CKoError Set(LREPUtils& job, const std::string& text, Json& written) {
    const T value = Parse<T>(text);
    // This is set before the setter runs, so `written` shows the parsed value even when the write
    // fails.
    written = Typed(value);
    return (job.*Setter)(value);
}

// The job id is stored as text but must be a number the agent can read back.
CKoError SetJobId(LREPUtils& job, const std::string& text, Json& written) {
    const HXUint64 id = Parse<HXUint64>(text);
    written = id;
    // The number is rendered again by to_string, so "007" is stored as "7".
    return job.SetJobIdInReg(std::to_string(id));
}

using L = LREPUtils;
using Text = std::string;

// A null setter marks a setting as read-only. The last field says that the setter appends the
// job's name suffix to the value name.
const std::vector<Setting> kSettings = {
    {"chkpt", "nCHKPTNUM", "", Get<unsigned long long, &L::GetChkPtNum1>, nullptr, false},
    {"force-full", "bFORCEFULL", "an integer (1 = force a full run)",
     Get<int, &L::GetForceFullSetting>, Set<int, &L::SetForceFullSettingInReg>, false},
    {"no-data-read", "bNODATAREAD", "a flag (1, 0, true or false)",
     Get<int, &L::GetNoDataReadSetting>, Set<bool, &L::SetNoDataReadInReg>, true},
    {"no-data-send", "bNODATASEND", "", Get<int, &L::GetNoDataSendSetting>, nullptr, false},
    {"mount-point", "sVOL_MNPT", "a non-empty text", Get<Text, &L::GetVolumeMountPath>,
     Set<Text, &L::SetVolMountPointInReg>, false},
    {"vol-guid", "sVOL_GUID", "a text", Get<Text, &L::GetVolumeGUID>,
     Set<Text, &L::SetVolGUIDInReg>, false},
    {"snap-guid", "sSNAP_GUID", "a non-empty text", Get<Text, &L::GetSnapShotGUID>,
     Set<Text, &L::SetSnapGUIDInReg>, false},
    {"snap-path", "sSNAP_PATH", "a non-empty text", Get<Text, &L::GetSnapShotPath>,
     Set<Text, &L::SetSnapPathInReg>, false},
    {"db-path", "sDB_PATH", "a text", Get<Text, &L::GetLREPDBFilePath>,
     Set<Text, &L::WriteLREPDBFilePath>, false},
    {"job-id", "sJOBID", "an unsigned whole number", Get<HXUint64, &L::GetJobId>, SetJobId, false},
    {"conformance-job-id", "sPelorimJobIdForConformance", "an unsigned whole number",
     Get<HXUint64, &L::GetTavenorJobIdForDFMConformanceJob>,
     Set<HXUint64, &L::SetTavenorJobIdForDFMConformanceJobInReg>, false},
    {"last-job-id", "sLastPelorimJobId", "an unsigned whole number",
     Get<HXUint64, &L::GetLastTavenorJobId>, Set<HXUint64, &L::SetLastTavenorJobIdInReg>, false},
    {"bytes-sent", "sTotalBytesSent", "an unsigned whole number",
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
    for (const Setting& setting : kSettings)
        if (name == setting.name) return setting;
    // Unknown names throw rather than return, so callers never get a missing setting.
    throw UsageError("unknown setting '" + name + "'");
}

std::string SettingsHelp() {
    std::string help = "Settings (name, registry value, what `job set` takes):\n";
    for (const Setting& setting : kSettings) {
        std::string line = std::string("  ") + setting.name;
        // The help pads to fixed columns: the name field ends at 22 characters and the value name
        // at 52.
        line.resize(22, ' ');
        line += setting.valueName;
        line.resize(52, ' ');
        help += line + (setting.set != nullptr ? setting.valueKind : "read-only") + "\n";
    }
    return help;
}

std::string SetterValueName(const Setting& setting, const LREPUtils& job) {
    std::string name = setting.valueName;
    // With an empty suffix the plain value name is used; e.g. the suffix "vol1" turns bNODATAREAD
    // into bNODATAREAD_vol1.
    if (setting.setterUsesSuffix && !job.m_sNameSuffix.empty()) name += "_" + job.m_sNameSuffix;
    return name;
}

Json ReadPresentSettings(LREPUtils& job, const StoredSection& section) {
    Json present = Json::object();
    // An unreadable section yields an empty object. Settings whose getter fails are left out
    // rather than shown as null.
    if (!section.readable) return present;
    for (const Setting& setting : kSettings) {
        Json value;
        if (!setting.get(job, value).IsError()) present[setting.name] = value;
    }
    return present;
}
