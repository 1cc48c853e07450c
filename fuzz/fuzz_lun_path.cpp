// The LUN-path constructor on any bytes: no crash, no section outside the job
// tree, a mount path taken from one path component (so it holds no "/"), and all
// defaults but the job id when the text holds no "/lun".

#include <lreputils/LREPUtils.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"

using lrepfuzz::Require;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    lrepfuzz::UseScratchRegistry();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path(reinterpret_cast<const char*>(data), size);
    LREPUtils job(path, true);
    Require(job.m_sSrcVolMountPath.find('/') == std::string::npos, "mount path holds a \"/\"");
    if (path.find("/lun") == std::string::npos) {
        Require(job.m_sSrcVolMountPath.empty(), "mount path set without \"/lun\"");
        Require(job.m_ulClientId == 0 && job.m_ulArchGroupCopyId == 0 && job.m_ulAppTypeId == 0 &&
                    job.m_ulAppId == 0 && !job.m_bIsVirtualClient,
                "ids set without \"/lun\"");
    }
    lrepfuzz::CheckAndTidyScratch();
    return 0;
}
