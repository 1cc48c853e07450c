/*
 * Prepares a job's own registry section for replication. The job's input arguments are checked
 * first, and its replication arguments only when those pass. Then three values are written in a
 * fixed order: the snapshot device path, the force-full flag and the job id. The write hooks
 * bracket only the writes. A failed write stops the sequence, and the values already written stay
 * in place.
 */
#include <lreputils/LREPUtils.h>

#include "LREPUtilsInternal.h"

namespace {

// The location text given to every error this file raises; kSetupTag tags its debug lines.
constexpr const char* kSetupSignature = "CKoError LREPUtils::SetupRegistryForReplication()";
constexpr const char* kSetupTag = "LREPUtils::SetupRegistryForReplication";

// The three values in their order, stopping at the first that is not stored;
// values already written stay.
CKoError WriteSetupValues(LREPUtils& job) {
    const EvDebug& log = job.m_debug;
    const long long jobId = static_cast<long long>(job.m_ullJobId);
    const char* snapPath = job.m_sSnapDevicePath.c_str();

    if (!job.WriteRegStr(nullptr, lrep::kSnapPathValue, job.m_sSnapDevicePath)) {
        log.DebugLvl(kSetupTag, -1, jobId, "Unable to write Snap PATH:[\"%s\"] to Registry.",
                     snapPath);
        return FXErrorUtil::ErrorErrNo(LREP_LOC(kSetupSignature), 61,
                                       "Unable to write Snap PATH:[\"%s\"] to Registry.", snapPath);
    }
    log.DebugLvl(kSetupTag, 7, jobId, "Wrote Snap PATH:[\"%s\"] to Registry.", snapPath);

    // Only backup type 1 writes bFORCEFULL as 1; every other type, the constructor's default 2
    // included, writes 0.
    if (job.m_ulBackupType == 1) {
        if (!job.WriteRegInt(nullptr, lrep::kForceFullValue, 1)) {
            log.DebugLvl(kSetupTag, 7, jobId, "Unable to write backup type:[FULL] to Registry.");
            return FXErrorUtil::ErrorErrNo(LREP_LOC(kSetupSignature), 61,
                                           "unable to write backup type:[FULL] to Registry.");
        }
        log.DebugLvl(kSetupTag, 7, jobId, "Wrote backup type:[FULL] to Registry.");
    } else {
        if (!job.WriteRegInt(nullptr, lrep::kForceFullValue, 0)) {
            log.DebugLvl(kSetupTag, 2, jobId,
                         "Unable to write backup type:[NOT FULL] to Registry.");
            return FXErrorUtil::ErrorErrNo(LREP_LOC(kSetupSignature), 61,
                                           "unable to write backup type:[NOT FULL] to Registry.");
        }
        log.DebugLvl(kSetupTag, 7, jobId, "Wrote backup type:[NOT FULL] to Registry.");
    }

    // Plain signed decimal, as the job id reader parses it.
    const std::string sJobId = std::to_string(jobId);
    // Written last, so a stored job id shows that both earlier values were stored too.
    if (!job.WriteRegStr(nullptr, lrep::kJobIdValue, sJobId)) {
        log.DebugLvl(kSetupTag, 2, jobId, "Unable to Write jobid:[%s].", sJobId.c_str());
        return FXErrorUtil::ErrorErrNo(LREP_LOC(kSetupSignature), 61,
                                       "unable to write job id to Registry.");
    }
    log.DebugLvl(kSetupTag, 7, jobId, "Wrote jobid:[%s].", sJobId.c_str());
    return CKoError::Success();
}

}  // namespace

CKoError LREPUtils::SetupRegistryForReplication() {
    CKoError result = CheckInputArgs();
    // A failed input check skips the replication check, so the context pushed below sits on the
    // first check that failed.
    if (!result.IsError()) result = CheckReplicationArgs();
    if (result.IsError()) {
        result.Push(LREP_LOC(kSetupSignature), "Unable to setup registry for replication");
        return result;
    }

    // Taken only after both checks pass; an argument error returns without calling either hook.
    LockRegistryKey();
    result = WriteSetupValues(*this);
    UnLockRegistryKey();
    return result;
}
