// The backup-request constructor on any bytes: no crash, no section outside the
// job tree, and the std::string form builds the same object as the C-string form
// of the same text (which ends at the first NUL byte).

#include <lreputils/LREPUtils.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"

namespace {

using lrepfuzz::Require;

void RequireSameFields(const LREPUtils& a, const LREPUtils& b) {
    Require(a.m_sReserved1 == b.m_sReserved1, "m_sReserved1");
    Require(a.m_ulAppId == b.m_ulAppId, "m_ulAppId");
    Require(a.m_ulAppTypeId == b.m_ulAppTypeId, "m_ulAppTypeId");
    Require(a.m_ulClientId == b.m_ulClientId, "m_ulClientId");
    Require(a.m_bIsVirtualClient == b.m_bIsVirtualClient, "m_bIsVirtualClient");
    Require(a.m_bVirtualClientKnown == b.m_bVirtualClientKnown, "m_bVirtualClientKnown");
    Require(a.m_sSrcVolMountPath == b.m_sSrcVolMountPath, "m_sSrcVolMountPath");
    Require(a.m_debug.jobId() == b.m_debug.jobId(), "m_debug job id");
    Require(a.m_sVolumeGUID == b.m_sVolumeGUID, "m_sVolumeGUID");
    Require(a.m_sReserved2 == b.m_sReserved2, "m_sReserved2");
    Require(a.m_sSnapDevicePath == b.m_sSnapDevicePath, "m_sSnapDevicePath");
    Require(a.m_ulBackupType == b.m_ulBackupType, "m_ulBackupType");
    Require(a.m_ullReserved == b.m_ullReserved, "m_ullReserved");
    Require(a.m_ullJobId == b.m_ullJobId, "m_ullJobId");
    Require(a.m_sAppGUID == b.m_sAppGUID, "m_sAppGUID");
    Require(a.m_ulArchGroupCopyId == b.m_ulArchGroupCopyId, "m_ulArchGroupCopyId");
    Require(a.m_sNameSuffix == b.m_sNameSuffix, "m_sNameSuffix");
    Require(a.m_sClientName == b.m_sClientName, "m_sClientName");
    Require(a.m_sVolumeDISKClusGUID == b.m_sVolumeDISKClusGUID, "m_sVolumeDISKClusGUID");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    lrepfuzz::UseScratchRegistry();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string request(reinterpret_cast<const char*>(data), size);
    LREPUtils fromChars(request.c_str());
    LREPUtils fromString(request, false);
    RequireSameFields(fromChars, fromString);
    lrepfuzz::CheckAndTidyScratch();
    return 0;
}
