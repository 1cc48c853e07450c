#include <fcntl.h>
#include <lreputils/CKoFile.h>
#include <lreputils/HXPlatformInfo.h>
#include <lreputils/LREPUtils.h>
#include <string.h>

#include "LREPUtilsInternal.h"

namespace {

const char* NameOrNull(const char* name) {
    return name != nullptr ? name : "null";
}

// Makes the section's directory and empty file where they are missing. Failures
// are logged only: the registry call that follows reports its own result.
void CreateSectionFile(const EvDebug& log, long long jobId, std::string directory) {
    if (!CKoPath::Exists(directory.c_str())) CKoDirectory::Create(directory.c_str(), true);

    // Created empty and owner-only: the registry holds credentials.
    const std::string file = std::move(directory.append(".properties"));
    CKoFile section;
    CKoError error = section.Open(file.c_str(), O_CREAT | O_RDONLY, 0600);
    if (error.IsError()) {
        log.debugLvl(
            -1, jobId, "%s",
            ("Unable to open file [" + file + "]. Error [" + error.AsString() + "]").c_str());
        return;
    }
    error = section.Close();
    if (error.IsError())
        log.debugLvl(-1, jobId, "%s",
                     ("Unable to close file [" + file + "]. Error [" + error.AsString() +
                      "] ignoring this error.")
                         .c_str());
}

}  // namespace

std::string lrep::AppTypeKey(LREPUtils& job, size_t room) {
    std::string key;
    key.reserve(64 + room);
    key += '~';
    key += kJobSectionPrefix;
    key += "App";
    key += job.GetClientIdStr();
    key += '_';
    if (job.m_ulArchGroupCopyId != 0) key += job.GetArchGroupCopyIdStr() + "/";
    key += job.GetAppTypeIdStr();
    return key;
}

std::string lrep::ApplicationKey(LREPUtils& job, size_t room) {
    std::string key = AppTypeKey(job, room);
    key += '/';
    key += job.GetAppIdStr();
    return key;
}

std::string LREPUtils::GetRegSection(const char* a_pszSuffix) {
    const CKoError check = CheckInputArguments();
    if (check.IsError()) {
        m_debug.debugLvl(-1, m_ullJobId, "Input args seems not good: [%s]",
                         check.AsString().c_str());
        return std::string();
    }

    std::string key = lrep::ApplicationKey(
        *this, m_sSrcVolMountPath.size() + (a_pszSuffix != nullptr ? strlen(a_pszSuffix) : 0) + 1);
    key += '/';
    key += m_sSrcVolMountPath;
    if (a_pszSuffix != nullptr) key += a_pszSuffix;

    // The mount path and suffix come from outside (backup requests, LUN names): a
    // section must never climb out of the job tree.
    if (lrep::HasDotComponent(std::string_view(key).substr(1))) {
        m_debug.debugLvl(-1, m_ullJobId,
                         "Refusing registry section [%s]: it has a \".\" or \"..\" component",
                         key.c_str() + 1);
        return std::string();
    }

    // The directory and file are where the registry itself will look for the
    // section, so both always agree on it.
    std::string file;
    std::string reason;
    if (HXPlatformInfo::resolveKey(key, &file, &reason))
        CreateSectionFile(m_debug, static_cast<long long>(m_ullJobId), std::move(file));
    else
        m_debug.debugLvl(-1, m_ullJobId, "Unable to resolve registry section [%s]. Error [%s]",
                         key.c_str(), reason.c_str());

    m_debug.debugLvl(7, m_ullJobId, "Got regsitry section :[%s]", key.c_str());
    return key;
}

bool LREPUtils::WriteRegStr(const char* a_pszSuffix, const char* a_pszName,
                            const std::string& a_sValue) {
    const CKoError check = CheckInputArgs();
    if (check.IsError()) {
        m_debug.DebugLvl("LREPUtils::WriteRegStr", -1, m_ullJobId, "Args not looking good: [%s]",
                         check.AsString().c_str());
        return false;
    }
    HXPlatformInfo registry;
    const bool stored =
        registry.setRegString(GetRegSection(a_pszSuffix).c_str(), a_pszName, a_sValue.c_str());
    if (!stored)
        m_debug.DebugLvl("LREPUtils::WriteRegStr", -1, m_ullJobId,
                         "Writing [%s]/[%s]=[%s] to registry", GetRegSection(a_pszSuffix).c_str(),
                         NameOrNull(a_pszName), a_sValue.c_str());
    return stored;
}

bool LREPUtils::WriteRegInt(const char* a_pszSuffix, const char* a_pszName, int a_nValue) {
    const CKoError check = CheckInputArgs();
    if (check.IsError()) {
        m_debug.DebugLvl("LREPUtils::WriteRegInt", -1, m_ullJobId,
                         "Arguments not looking good :[%s]", check.AsString().c_str());
        return false;
    }
    HXPlatformInfo registry;
    const bool stored = registry.setRegInt(GetRegSection(a_pszSuffix).c_str(), a_pszName, a_nValue);
    if (!stored)
        m_debug.DebugLvl("LREPUtils::WriteRegInt", -1, m_ullJobId,
                         "Writing [%s]/[%s]=[%d] to registry", GetRegSection(a_pszSuffix).c_str(),
                         NameOrNull(a_pszName), a_nValue);
    return stored;
}

bool LREPUtils::GetRegInt(const char* a_pszSuffix, const char* a_pszName, int* a_pnValue) {
    const CKoError check = CheckInputArgs();
    if (check.IsError()) {
        // The error's text is rendered only for a line that will be written.
        if (EvDebug::Enabled(2))
            m_debug.DebugLvl("LREPUtils::GetRegInt", 2, m_ullJobId,
                             "Arguments not looking good : [%s]", check.AsString().c_str());
        return false;
    }
    LockRegistryKey();
    const std::string section = GetRegSection(a_pszSuffix);
    HXPlatformInfo registry;
    const bool found = registry.getRegInt(section.c_str(), a_pszName, a_pnValue);
    if (!found)
        m_debug.DebugLvl("LREPUtils::GetRegInt", 0, m_ullJobId,
                         "Read registry:[%s],[%s], output[%d]", section.c_str(),
                         NameOrNull(a_pszName), a_pnValue != nullptr ? *a_pnValue : 0);
    UnLockRegistryKey();
    return found;
}

bool LREPUtils::GetRegStr(const char* a_pszSuffix, const char* a_pszName, std::string& a_sValue) {
    const CKoError check = CheckInputArgs();
    if (check.IsError()) {
        if (EvDebug::Enabled(2))
            m_debug.DebugLvl("LREPUtils::GetRegStr", 2, m_ullJobId,
                             "Function arguments not looking good :[%s]", check.AsString().c_str());
        return false;
    }
    LockRegistryKey();
    const std::string section = GetRegSection(a_pszSuffix);
    HXPlatformInfo registry;
    const bool found = registry.getString(section.c_str(), a_pszName, &a_sValue) != 0;
    UnLockRegistryKey();
    return found;
}

bool LREPUtils::GetRegInt(const char* a_pszKey, const char* /*a_pszUnused*/, const char* a_pszName,
                          int* a_pnValue) {
    HXPlatformInfo registry;
    return registry.getRegInt(a_pszKey, a_pszName, a_pnValue);
}

bool LREPUtils::GetRegStr(const char* a_pszKey, const char* /*a_pszUnused*/, const char* a_pszName,
                          std::string& a_sValue) {
    HXPlatformInfo registry;
    if (registry.getString(a_pszKey, a_pszName, &a_sValue) != 0) return true;
    a_sValue = registry.getLastErrorMsg();
    return false;
}

// The registry serialises its own writers; these hooks mark where a job's reads
// and its replication set-up would be bracketed, and take no lock.
CKoError LREPUtils::LockRegistryKey() {
    return CKoError::Success();
}

CKoError LREPUtils::UnLockRegistryKey() {
    return CKoError::Success();
}
