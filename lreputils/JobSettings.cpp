/*
 * Reads and writes the job section's single settings through GetRegInt/GetRegStr and
 * WriteRegInt/WriteRegStr. Each failure becomes an errno 61 error that names the setting. Every
 * getter clears its output first, so a failed read leaves 0 or an empty string; most getters log
 * what they read at level 7. The volume GUID and mount path are normalized on read, and GetJobId
 * also updates the cached m_ullJobId. Counts and Tavenor job ids are stored as decimal text and
 * parsed back through ReadCount, and the setters of required strings reject an empty value with
 * errno 22 before writing.
 */
#include <lreputils/LREPUtils.h>

#include <cstdlib>

#include "Conversions.h"
#include "LREPUtilsInternal.h"

namespace {

// Writes a string value of the job section; a refused or failed write becomes
// "Unable to set the <name> setting.".
CKoError WriteSetting(LREPUtils& job, const FXCodeLocation& location, const char* name,
                      const std::string& value) {
    if (job.WriteRegStr(nullptr, name, value)) return CKoError::Success();
    // Only the setting's name reaches the message; the value is not logged.
    return FXErrorUtil::ErrorErrNo(location, 61, "Unable to set the %s setting.", name);
}

// Reads a 64-bit count stored as decimal text; 0 when the value cannot be read.
CKoError ReadCount(LREPUtils& job, const FXCodeLocation& location, const char* name,
                   HXUint64 (*parse)(const std::string&), HXUint64& count) {
    count = 0;
    std::string text;
    if (!job.GetRegStr(nullptr, name, text))
        return FXErrorUtil::ErrorErrNo(location, 61, "Unable to get the \"%s\" setting.", name);
    // How text that is not a number converts is up to `parse`; once the read itself has succeeded,
    // the call returns success.
    count = parse(text);
    return CKoError::Success();
}

// Passed to ReadCount as the parser for both Tavenor job ids.
HXUint64 ParseDigits(const std::string& text) {
    return LREPUtil_strtohxuint64(text);
}

}  // namespace

CKoError LREPUtils::GetChkPtNum1(unsigned long long& a_ullChkPtNum) {
    a_ullChkPtNum = 0;
    int nChkPtNum = 0;
    if (!GetRegInt(nullptr, lrep::kChkPtNumValue, &nChkPtNum))
        return FXErrorUtil::ErrorErrNo(
            LREP_LOC("CKoError LREPUtils::GetChkPtNum1(long long unsigned int&)"), 61,
            "Unable to get the \"nCHKPTNUM\" setting.");
    // Sign-extended: a stored -1 reads as 2^64 - 1.
    a_ullChkPtNum = static_cast<unsigned long long>(static_cast<long long>(nChkPtNum));
    // Logged through a cast back to signed, so a stored -1 logs as -1 even though the output holds
    // 2^64 - 1.
    m_debug.debugLvl(7, m_ullJobId, "Got ChkPtNumber:[%lld] from Registry",
                     static_cast<long long>(a_ullChkPtNum));
    return CKoError::Success();
}

CKoError LREPUtils::GetForceFullSetting(int& a_nForceFull) {
    a_nForceFull = 0;
    if (!GetRegInt(nullptr, lrep::kForceFullValue, &a_nForceFull))
        return FXErrorUtil::ErrorErrNo(LREP_LOC("CKoError LREPUtils::GetForceFullSetting(int&)"),
                                       61, "Unable to get the force full setting.");
    // FlagText prints TRUE only for 1, so a stored 2 logs FALSE while the output keeps 2.
    m_debug.debugLvl(7, m_ullJobId, "Got ForceFull:[%s] from Registry",
                     lrep::FlagText(a_nForceFull));
    return CKoError::Success();
}

CKoError LREPUtils::GetNoDataReadSetting(int& a_nNoDataRead) {
    a_nNoDataRead = 0;
    if (!GetRegInt(nullptr, lrep::kNoDataReadValue, &a_nNoDataRead))
        return FXErrorUtil::ErrorErrNo(LREP_LOC("CKoError LREPUtils::GetNoDataReadSetting(int&)"),
                                       61, "Unable to get the bNODATAREAD setting.");
    m_debug.debugLvl(7, m_ullJobId, "Got NoDataReadSetting:[%s] from Registry.]",
                     lrep::FlagText(a_nNoDataRead));
    return CKoError::Success();
}

CKoError LREPUtils::GetNoDataSendSetting(int& a_nNoDataSend) {
    a_nNoDataSend = 0;
    if (!GetRegInt(nullptr, lrep::kNoDataSendValue, &a_nNoDataSend))
        return FXErrorUtil::ErrorErrNo(LREP_LOC("CKoError LREPUtils::GetNoDataSendSetting(int&)"),
                                       61, "Unable to get the \"bNODATASEND\" setting.");
    m_debug.debugLvl(7, m_ullJobId, "Got NoDataSendSetting:[%s] from Registry.",
                     lrep::FlagText(a_nNoDataSend));
    return CKoError::Success();
}

CKoError LREPUtils::GetVolumeGUID(std::string& a_sVolumeGUID) {
    a_sVolumeGUID.clear();
    if (!GetRegStr(nullptr, lrep::kVolGuidValue, a_sVolumeGUID))
        return FXErrorUtil::ErrorErrNo(LREP_LOC("CKoError LREPUtils::GetVolumeGUID(std::string&)"),
                                       61, "Unable to get the \"sVOL_GUID\" setting.");
    // NormalizeVolumeGUID takes its input by value, so passing the same string as the output
    // works: "{ab}" read from the registry comes back as "ab".
    NormalizeVolumeGUID(a_sVolumeGUID, a_sVolumeGUID);
    m_debug.DebugLvl("GetVolumeGUID", 7, m_ullJobId, "Got Volume GUID:[\"%s\"] from Registry",
                     a_sVolumeGUID.c_str());
    return CKoError::Success();
}

CKoError LREPUtils::GetSnapShotGUID(std::string& a_sSnapGUID) {
    a_sSnapGUID.clear();
    if (!GetRegStr(nullptr, lrep::kSnapGuidValue, a_sSnapGUID))
        return FXErrorUtil::ErrorErrNo(
            LREP_LOC("CKoError LREPUtils::GetSnapShotGUID(std::string&)"), 61,
            "Unable to get the \"sSNAP_GUID\" setting.");
    m_debug.debugLvl(7, m_ullJobId, "Got SNAP_GUID:[\"%s\"] from Registry", a_sSnapGUID.c_str());
    return CKoError::Success();
}

CKoError LREPUtils::GetSnapShotPath(std::string& a_sSnapPath) {
    a_sSnapPath.clear();
    if (!GetRegStr(nullptr, lrep::kSnapPathValue, a_sSnapPath))
        return FXErrorUtil::ErrorErrNo(
            LREP_LOC("CKoError LREPUtils::GetSnapShotPath(std::string&)"), 61,
            "Unable to get the \"sSNAP_PATH\" setting.");
    m_debug.debugLvl(7, m_ullJobId, "Got sSNAP_PATH :[\"%s\"] from Registry", a_sSnapPath.c_str());
    return CKoError::Success();
}

CKoError LREPUtils::GetLREPDBFilePath(std::string& a_sDBFilePath) {
    a_sDBFilePath.clear();
    if (!GetRegStr(nullptr, lrep::kDBPathValue, a_sDBFilePath))
        return FXErrorUtil::ErrorErrNo(
            LREP_LOC("CKoError LREPUtils::GetLREPDBFilePath(std::string&)"), 61,
            "Unable to get the \"sDB_PATH\" setting.");
    m_debug.debugLvl(7, m_ullJobId, "Got sDB_PATH :[\"%s\"] from Registry", a_sDBFilePath.c_str());
    return CKoError::Success();
}

CKoError LREPUtils::GetJobId(HXUint64& a_ullJobId) {
    a_ullJobId = 0;
    std::string sJobId;
    // Text without leading digits converts to 0 and still counts as success. Values beyond the
    // range of long long clamp to its limits, as strtoll does.
    if (!GetRegStr(nullptr, lrep::kJobIdValue, sJobId))
        return FXErrorUtil::ErrorErrNo(LREP_LOC("CKoError LREPUtils::GetJobId(HXUint64&)"), 61,
                                       "Unable to get the \"sJOBID\" setting.");
    // Signed decimal, as the set-up writes it; a negative id keeps its bit pattern.
    a_ullJobId = static_cast<HXUint64>(std::strtoll(sJobId.c_str(), nullptr, 10));
    // This also replaces the cached id that later log lines and GetJobId() use.
    m_ullJobId = a_ullJobId;
    m_debug.debugLvl(7, m_ullJobId, "Got Jobid :[%s] from Registry", sJobId.c_str());
    return CKoError::Success();
}

CKoError LREPUtils::GetVolumeMountPath(std::string& a_sVolumeMountPath) {
    a_sVolumeMountPath.clear();
    if (!GetRegStr(nullptr, lrep::kVolMountPointValue, a_sVolumeMountPath))
        return FXErrorUtil::ErrorErrNo(
            LREP_LOC("CKoError LREPUtils::GetVolumeMountPath(std::string&)"), 61,
            "Unable to get the \"sVOL_MNPT\" setting.");
    m_debug.debugLvl(7, m_ullJobId, "Got Volume Path:[\"%s\"] from Registry",
                     a_sVolumeMountPath.c_str());
    // The raw text is logged before it is normalized. A stored "/mnt/data-1" comes back as
    // "mntdata1", the same form the constructor keeps for that path.
    NormalizeVolumePath(a_sVolumeMountPath, a_sVolumeMountPath);
    m_debug.debugLvl(7, m_ullJobId, "Got NormalizedVolume Path:[\"%s\"] from Registry",
                     a_sVolumeMountPath.c_str());
    return CKoError::Success();
}

CKoError LREPUtils::GetTavenorJobIdForDFMConformanceJob(HXUint64& a_ullJobId) {
    // The value is stored as decimal text by SetTavenorJobIdForDFMConformanceJobInReg and parsed
    // back with ParseDigits. Nothing is logged on success.
    return ReadCount(*this,
                     LREP_LOC("CKoError LREPUtils::GetTavenorJobIdForDFMConformanceJob(HXUint64&)"),
                     lrep::kConformanceJobIdValue, ParseDigits, a_ullJobId);
}

CKoError LREPUtils::GetLastTavenorJobId(HXUint64& a_ullJobId) {
    return ReadCount(*this, LREP_LOC("CKoError LREPUtils::GetLastTavenorJobId(HXUint64&)"),
                     lrep::kLastJobIdValue, ParseDigits, a_ullJobId);
}

// Parsed with LREPUtil_strtoull rather than ParseDigits, though it is written by the same
// LREPUtil_hxuint64tostr as the job ids.
CKoError LREPUtils::GetTotalBytesTransferredFromReg(HXUint64& a_ullBytes) {
    return ReadCount(*this,
                     LREP_LOC("CKoError LREPUtils::GetTotalBytesTransferredFromReg(HXUint64&)"),
                     lrep::kBytesSentValue, LREPUtil_strtoull, a_ullBytes);
}

CKoError LREPUtils::WriteLREPDBFilePath(std::string a_sDBFilePath) {
    if (!WriteRegStr(nullptr, lrep::kDBPathValue, a_sDBFilePath)) {
        // The failure is both logged at level -1 and returned with the same text.
        m_debug.DebugLvl("LREPUtils::WriteLREPDBFilePath", -1, m_ullJobId,
                         "Unable to write sDB_PATH:[\"%s\"] to Registry.", a_sDBFilePath.c_str());
        return FXErrorUtil::ErrorErrNo(
            LREP_LOC("CKoError LREPUtils::WriteLREPDBFilePath(std::string)"), 61,
            "Unable to write sDB_PATH:[\"%s\"] to Registry.", a_sDBFilePath.c_str());
    }
    m_debug.DebugLvl("LREPUtils::WriteLREPDBFilePath", 7, m_ullJobId,
                     "Wrote sDB_PATH:[\"%s\"] to Registry.", a_sDBFilePath.c_str());
    return CKoError::Success();
}

CKoError LREPUtils::SetNoDataReadInReg(bool a_bNoDataRead) {
    // Unlike the other setters, the value name here depends on m_sNameSuffix. True writes 1 and
    // false writes 0.
    const std::string sName = lrep::NoDataReadValueName(m_sNameSuffix);
    if (WriteRegInt(nullptr, sName.c_str(), a_bNoDataRead ? 1 : 0)) return CKoError::Success();
    return FXErrorUtil::ErrorErrNo(LREP_LOC("CKoError LREPUtils::SetNoDataReadInReg(bool)"), 61,
                                   "Unable to set the %s setting.", sName.c_str());
}

CKoError LREPUtils::SetVolMountPointInReg(std::string a_sVolMountPoint) {
    // Empty input fails with errno 22 before any write. The raw path is stored, and
    // GetVolumeMountPath normalizes it on read.
    if (a_sVolMountPoint.empty())
        return FXErrorUtil::ErrorErrNo(
            LREP_LOC("CKoError LREPUtils::SetVolMountPointInReg(std::string)"), 22,
            "Volume mount point is empty.");
    return WriteSetting(*this, LREP_LOC("CKoError LREPUtils::SetVolMountPointInReg(std::string)"),
                        lrep::kVolMountPointValue, a_sVolMountPoint);
}

CKoError LREPUtils::SetVolGUIDInReg(std::string a_sVolGUID) {
    // There is no empty check here, so an empty GUID is written as given.
    return WriteSetting(*this, LREP_LOC("CKoError LREPUtils::SetVolGUIDInReg(std::string)"),
                        lrep::kVolGuidValue, a_sVolGUID);
}

CKoError LREPUtils::SetSnapGUIDInReg(std::string a_sSnapGUID) {
    if (a_sSnapGUID.empty())
        return FXErrorUtil::ErrorErrNo(
            LREP_LOC("CKoError LREPUtils::SetSnapGUIDInReg(std::string)"), 22,
            "Snap GUID is empty.");
    return WriteSetting(*this, LREP_LOC("CKoError LREPUtils::SetSnapGUIDInReg(std::string)"),
                        lrep::kSnapGuidValue, a_sSnapGUID);
}

CKoError LREPUtils::SetSnapPathInReg(std::string a_sSnapPath) {
    if (a_sSnapPath.empty())
        return FXErrorUtil::ErrorErrNo(
            LREP_LOC("CKoError LREPUtils::SetSnapPathInReg(std::string)"), 22,
            "Snap PATH is empty.");
    return WriteSetting(*this, LREP_LOC("CKoError LREPUtils::SetSnapPathInReg(std::string)"),
                        lrep::kSnapPathValue, a_sSnapPath);
}

CKoError LREPUtils::SetJobIdInReg(std::string a_sJobId) {
    // The text is stored as given; GetJobId reads it back as signed decimal, so non-numeric text
    // later reads as 0.
    return WriteSetting(*this, LREP_LOC("CKoError LREPUtils::SetJobIdInReg(std::string)"),
                        lrep::kJobIdValue, a_sJobId);
}

CKoError LREPUtils::SetTavenorJobIdForDFMConformanceJobInReg(HXUint64 a_ullJobId) {
    // Written as decimal text by LREPUtil_hxuint64tostr; GetTavenorJobIdForDFMConformanceJob
    // parses it back with ParseDigits.
    return WriteSetting(
        *this, LREP_LOC("CKoError LREPUtils::SetTavenorJobIdForDFMConformanceJobInReg(HXUint64)"),
        lrep::kConformanceJobIdValue, LREPUtil_hxuint64tostr(a_ullJobId));
}

CKoError LREPUtils::SetLastTavenorJobIdInReg(HXUint64 a_ullJobId) {
    return WriteSetting(*this, LREP_LOC("CKoError LREPUtils::SetLastTavenorJobIdInReg(HXUint64)"),
                        lrep::kLastJobIdValue, LREPUtil_hxuint64tostr(a_ullJobId));
}

CKoError LREPUtils::SetForceFullSettingInReg(int a_nForceFull) {
    // Any int is stored, not only 0 and 1. Only success is logged; a failure returns errno 61
    // without a log line.
    if (!WriteRegInt(nullptr, lrep::kForceFullValue, a_nForceFull))
        return FXErrorUtil::ErrorErrNo(
            LREP_LOC("CKoError LREPUtils::SetForceFullSettingInReg(int)"), 61,
            "Unable to set the force full setting.");
    m_debug.debugLvl(7, m_ullJobId, "Set ForceFull:[%s] successfully in registry",
                     lrep::FlagText(a_nForceFull));
    return CKoError::Success();
}

CKoError LREPUtils::SetTotalBytesTransferredInReg(HXUint64 a_ullBytes) {
    // Written with LREPUtil_hxuint64tostr; GetTotalBytesTransferredFromReg reads it back with
    // LREPUtil_strtoull.
    return WriteSetting(*this,
                        LREP_LOC("CKoError LREPUtils::SetTotalBytesTransferredInReg(HXUint64)"),
                        lrep::kBytesSentValue, LREPUtil_hxuint64tostr(a_ullBytes));
}

// A failed read leaves the member 0, because GetJobId(HXUint64&) zeroes its output first and the
// error it returns is dropped here.
HXUint64 LREPUtils::GetJobId() {
    // A known id is kept; while it is 0 every call asks the registry again.
    if (m_ullJobId == 0) GetJobId(m_ullJobId);
    return m_ullJobId;
}
