/*
 * Reads two job flags from the registry. isOfflineSeedingJob reads bOFFLINESEED from the
 * agent-wide LREP key and logs whether it was found. GetNoDataSendSettingFromReg reads a flag from
 * the job's own section, under the value name the job's name suffix qualifies, and turns a miss
 * into an ENODATA error.
 */
#include <lreputils/HXPlatformInfo.h>
#include <lreputils/LREPUtils.h>

#include <cerrno>

#include "LREPUtilsInternal.h"

namespace {}  // namespace

int LREPUtils::isOfflineSeedingJob() {
    HXPlatformInfo registry;
    // Starts at 0, the answer returned when the read does not set it.
    int offlineSeed = 0;
    if (registry.getRegInt(lrep::kLrepKey, lrep::kOfflineSeedValue, &offlineSeed))
        m_debug.DebugLvl("LREPUtils::isOfflineSeedingJob", 3,
                         "Found reg key  bOFFLINESEED at [%s] will see if subclient level is set "
                         "to false else will return true ",
                         lrep::kLrepKey);
    else
        m_debug.DebugLvl("LREPUtils::isOfflineSeedingJob", 3,
                         "Did not find reg key bOFFLINESEED at [%s], will try subclient level ",
                         lrep::kLrepKey);
    return offlineSeed;
}

CKoError LREPUtils::GetNoDataSendSettingFromReg(int& a_nNoDataSend) {
    // Reset before the read, so the caller's earlier value never carries into the result.
    a_nNoDataSend = 0;
    const std::string name = lrep::NoDataReadValueName(m_sNameSuffix);
    // A null suffix reads the job's own section, or the values a StoredSectionReads has put at
    // hand for this same job on this thread.
    if (!GetRegInt(nullptr, name.c_str(), &a_nNoDataSend))
        return FXErrorUtil::ErrorErrNo(
            LREP_LOC("CKoError LREPUtils::GetNoDataSendSettingFromReg(int&)"), ENODATA,
            "Unable to get the \"bNODATASEND\" setting.");
    m_debug.debugLvl(7, static_cast<long long>(m_ullJobId),
                     "Got NoDataSendSetting: [%s] from Registry [%s].",
                     lrep::FlagText(a_nNoDataSend), name.c_str());
    return CKoError::Success();
}
