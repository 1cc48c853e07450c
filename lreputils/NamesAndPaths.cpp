/*
 * Derives a job's names from its identity: the dataset member key, the checksum-database directory
 * "lrep/<...>" and file name, and the full database path under the focus client's job-results
 * directory. PlanDBFilePath computes every part of that path without creating anything, filling a
 * DBFilePlan and recording why it refuses. GenerateLREPDBFilePath runs the plan and logs, then
 * creates the directory, and only after that hands back the path. Each name is formatted into a
 * 1024-byte buffer and rejected when it would be cut short or has a "." or ".." component.
 */
#include <lreputils/CKoFile.h>
#include <lreputils/HXPI_Focus.h>
#include <lreputils/HXPI_LinkClient.h>
#include <lreputils/LREPUtils.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <string_view>
#include <utility>

#include "JobRules.h"
#include "LREPUtilsInternal.h"

namespace {

const char* const kGetLREPDBDirSig = "CKoError LREPUtils::GetLREPDBDir(std::string&)";
const char* const kGenerateLREPDBFilePathSig =
    "CKoError LREPUtils::GenerateLREPDBFilePath(std::string&)";
const char* const kGenerateLREPDBFilePathTag = "LREPUtils::GenerateLREPDBFilePath";

// The checksum-database directory and file names are each formed in a buffer of
// this size, so a name holds at most 1023 characters.
using NameBuffer = std::array<char, 1024>;

// snprintf returns the length it wanted to write, or a negative value on an encoding failure. A
// result of 1024 or more means the text was cut, so a 1024-character name fails and a
// 1023-character one fits.
bool FitsInBuffer(int length) {
    return length >= 0 && static_cast<size_t>(length) < NameBuffer().size();
}

// The database file name for a relative directory "lrep/<V>": "vol<V>.db" for a
// virtual client and "vol<V>_<suffix>.db" otherwise, where the suffix has its
// colons replaced. "" when the directory has no "/", the name does not fit, or the
// suffix or the name has a "." or ".." component.
std::string DBFileName(const std::string& dbDir, bool isVirtual, const std::string& nameSuffix) {
    // Everything after the first '/' is the volume part. "lrep/4_5_7_mntdata" gives
    // "vol4_5_7_mntdata.db" for a virtual client, or "vol4_5_7_mntdata_a_b.db" for a non-virtual
    // one with suffix "a:b".
    const size_t slash = dbDir.find('/');
    if (slash == std::string::npos) return std::string();
    const char* volumePart = dbDir.c_str() + slash + 1;
    NameBuffer buffer{};
    int length = 0;
    if (isVirtual) {
        length = std::snprintf(buffer.data(), buffer.size(), "vol%s.db", volumePart);
    } else {
        const std::string suffix = ReplaceSpecialCharInString(nameSuffix);
        // The suffix is checked on its own first, since a "/" or "\" in it adds components to the
        // name.
        if (lrep::HasDotComponent(suffix)) return std::string();
        length =
            std::snprintf(buffer.data(), buffer.size(), "vol%s_%s.db", volumePart, suffix.c_str());
    }
    // The formatted name is checked again, because the volume part can carry separators too.
    if (!FitsInBuffer(length) || lrep::HasDotComponent(buffer.data())) return std::string();
    return buffer.data();
}

// Creates the database directory when it is missing; an existing one is reused.
CKoError EnsureDBDirectory(const char* directory) {
    if (CKoPath::Exists(directory)) return CKoError::Success();
    // On failure, a message naming the directory is pushed onto the creation error.
    CKoError result = CKoDirectory::Create(directory, true);
    if (result.IsError())
        result.Push(LREP_LOC(kGenerateLREPDBFilePathSig), "Couldn't create LREP DB directory %s",
                    directory);
    return result;
}

// Turns a null from the focus or link-client queries into "", so the result can be copied into a
// std::string.
const char* TextOrEmpty(const char* text) {
    return text != nullptr ? text : "";
}

// Why a job-results directory from the registry cannot hold checksum databases, or
// null: only an absolute path without "." or ".." components can. A relative one
// would put them under the agent's working directory, a dotted one somewhere other
// than the directory named.
const char* ResultsDirFault(const std::string& directory) {
    // The tests run in this order, so an empty value reports "not stored" rather than "not
    // absolute".
    if (directory.empty()) return "it is not stored";
    if (directory[0] != '/') return "it is not an absolute path";
    if (lrep::HasDotComponent(directory)) return "it has a \".\" or \"..\" component";
    return nullptr;
}

}  // namespace

// Only ':' changes, to '_': "a:b:c" gives "a_b_c". Every other character, including '/' and '.',
// stays.
std::string ReplaceSpecialCharInString(std::string a_sText) {
    for (char& c : a_sText)
        if (c == ':') c = '_';
    return a_sText;
}

// The check runs first, and the output is cleared before the result is acted on, so the output
// stays empty on failure. With no client id, copy 4, type 5, app 7 and mount path "mntdata", the
// member is "App_4/5/7/mntdata"; the copy id is written even when it is 0.
CKoError LREPUtils::GenerateDataSetMember(std::string& a_sDataSetMember) {
    const CKoError check = CheckInputArguments();
    a_sDataSetMember.clear();
    if (check.IsError()) {
        m_debug.DebugLvl("GenerateDataSetMember", -1, static_cast<long long>(m_ullJobId),
                         "Unable to Generate dataset member , arguments do not look good:[%s]",
                         check.AsString().c_str());
        return check;
    }
    const std::string appId = GetAppIdStr();
    const std::string appTypeId = GetAppTypeIdStr();
    const std::string copyId = GetArchGroupCopyIdStr();
    const std::string clientId = GetClientIdStr();
    a_sDataSetMember =
        "App" + clientId + "_" + copyId + "/" + appTypeId + "/" + appId + "/" + m_sSrcVolMountPath;
    return CKoError::Success();
}

// When asked, drops everything up to and including the first ':'. It then turns each '\' into '/'
// and removes one trailing '/', so "host:App_4\5\7\mnt\" gives "App_4/5/7/mnt".
std::string LREPUtils::NormalizeDataSetMember(std::string a_sDataSetMember, bool a_bStripPrefix) {
    std::string member = std::move(a_sDataSetMember);
    if (a_bStripPrefix) {
        const size_t colon = member.find(':');
        if (colon != std::string::npos) member.erase(0, colon + 1);
    }
    for (char& c : member)
        if (c == '\\') c = '/';
    if (!member.empty() && member.back() == '/') member.pop_back();
    return member;
}

// With a copy id, the name uses the app id text from GetAppGUIDStr: copy 4, type 5, app 7 and path
// "mntdata" give "lrep/4_5_7_mntdata". The ids print through "%ld" after a cast to long.
CKoError LREPUtils::GetLREPDBDir(std::string& a_sDBDir) {
    NameBuffer buffer{};
    const bool isVirtual = isVirtualClient();
    int length = 0;
    if (m_ulArchGroupCopyId != 0) {
        length =
            std::snprintf(buffer.data(), buffer.size(), "lrep%s%ld_%ld_%s_%s", "/",
                          static_cast<long>(m_ulArchGroupCopyId), static_cast<long>(m_ulAppTypeId),
                          GetAppGUIDStr().c_str(), m_sSrcVolMountPath.c_str());
    } else {
        // A physical client's job without a copy id is named by its GUID text.
        const std::string app = isVirtual ? GetAppGUIDStr() : m_sAppGUID;
        // With copy 0 the layout is "lrep/<type>_<app>_<path>", so a virtual client with type 5,
        // app 7 and path "mntdata" gives "lrep/5_7_mntdata".
        length = std::snprintf(buffer.data(), buffer.size(), "lrep%s%ld_%s_%s", "/",
                               static_cast<long>(m_ulAppTypeId), app.c_str(),
                               m_sSrcVolMountPath.c_str());
    }
    // The output is cleared only after formatting, so it is empty on both failures below.
    a_sDBDir.clear();
    if (!FitsInBuffer(length))
        return FXErrorUtil::ErrorErrNo(LREP_LOC(kGetLREPDBDirSig), EINVAL,
                                       "Checksum DB directory name is longer than %d characters.",
                                       static_cast<int>(buffer.size() - 1));
    if (lrep::HasDotComponent(buffer.data()))
        return FXErrorUtil::ErrorErrNo(
            LREP_LOC(kGetLREPDBDirSig), EINVAL,
            "Checksum DB directory name [%s] has a \".\" or \"..\" component.", buffer.data());
    a_sDBDir = buffer.data();
    return CKoError::Success();
}

std::string LREPUtils::GetLREPDBFileName(const std::string& a_sDBDir) {
    return DBFileName(a_sDBDir, isVirtualClient(), m_sNameSuffix);
}

CKoError lrep::PlanDBFilePath(LREPUtils& job, DBFilePlan* plan) {
    *plan = DBFilePlan();
    // The plan was reset just above, so no field from an earlier plan survives a failure. The
    // focus client's name decides which job-results directory is read.
    const std::string client = TextOrEmpty(HXPI_Focus::getFocusClientName(true));
    HXPI_LinkClient linkClient;
    plan->resultsDir = TextOrEmpty(linkClient.getJobResultsDirectory(client.c_str()));
    if (const char* fault = ResultsDirFault(plan->resultsDir)) {
        plan->problem = std::string("the job-results directory (") + kJobResultsDirValue +
                        " under " + kJobResultsKeyPrefix + client + ") is refused: " + fault;
        CKoError error = FXErrorUtil::ErrorErrNo(
            LREP_LOC(kGenerateLREPDBFilePathSig), ENOTDIR,
            "Can't retrieve job results directory for VM %s from registry", client.c_str());
        // Callers know the failure by its first message, which a refused directory
        // keeps; the refusal itself follows it.
        if (plan->resultsDir.empty()) return error;
        return error.Push(LREP_LOC(kGenerateLREPDBFilePathSig),
                          "Job results directory [%s] refused: %s (it must be an absolute path "
                          "without \".\" or \"..\" components)",
                          plan->resultsDir.c_str(), fault);
    }
    // A failure here becomes a new ENOTDIR error that carries the original error's text, so the
    // caller gets errno 20 rather than EINVAL.
    CKoError result = job.GetLREPDBDir(plan->relativeDir);
    if (result.IsError()) {
        const std::string reason = result.AsString();
        plan->problem = "no checksum-database directory name can be derived for this job";
        return FXErrorUtil::ErrorErrNo(LREP_LOC(kGenerateLREPDBFilePathSig), ENOTDIR,
                                       "could not get db dir %s", reason.c_str());
    }
    // This is the same call GetLREPDBFileName makes, with the job's virtual flag and name suffix.
    plan->file = DBFileName(plan->relativeDir, job.isVirtualClient(), job.m_sNameSuffix);
    if (plan->file.empty()) {
        plan->problem = "no checksum-database name can be derived for this job";
        // The message is pushed onto the result that GetLREPDBDir returned.
        result.Push(LREP_LOC(kGenerateLREPDBFilePathSig), "Couldn't derive checksum DB name.");
        return result;
    }
    // This only joins paths; nothing is checked on disk or created here.
    plan->directory = CKoPath::Append(plan->resultsDir.c_str(), plan->relativeDir.c_str()).str();
    plan->path = CKoPath::Append(plan->directory.c_str(), plan->file.c_str()).str();
    return result;
}

CKoError LREPUtils::GenerateLREPDBFilePath(std::string& a_sDBFilePath) {
    // Stores the focus client's name on the job; PlanDBFilePath queries it again on its own.
    m_sClientName = TextOrEmpty(HXPI_Focus::getFocusClientName(true));
    lrep::DBFilePlan plan;
    CKoError result = lrep::PlanDBFilePath(*this, &plan);
    const long long jobId = static_cast<long long>(m_ullJobId);
    if (result.IsError()) {
        const char* fault = ResultsDirFault(plan.resultsDir);
        // An empty directory is not logged, because the returned error already says it could not
        // be retrieved.
        if (fault != nullptr && !plan.resultsDir.empty())
            m_debug.DebugLvl(kGenerateLREPDBFilePathTag, -1, jobId,
                             "Job results directory [%s] refused: %s", plan.resultsDir.c_str(),
                             fault);
        return result;
    }
    m_debug.DebugLvl(kGenerateLREPDBFilePathTag, 0, jobId, " Generated Checksum DB name: %s",
                     plan.file.c_str());
    // The directory is created only after every name check has passed, and the output is written
    // only once the directory exists, so on any failure a_sDBFilePath keeps its previous value.
    result = EnsureDBDirectory(plan.directory.c_str());
    if (result.IsError()) return result;
    m_debug.DebugLvl(kGenerateLREPDBFilePathTag, 1, jobId, "Checksum DB directory: %s",
                     plan.directory.c_str());
    a_sDBFilePath = plan.path;
    m_debug.DebugLvl(kGenerateLREPDBFilePathTag, 3, jobId,
                     "Generated sDB_PATH :[\"%s\"] for checksum db file.", a_sDBFilePath.c_str());
    return CKoError::Success();
}
