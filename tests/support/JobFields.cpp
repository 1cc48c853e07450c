/*
 * Lists by name every field in which two LREPUtils jobs differ, in the order compared, so an empty
 * result means the jobs are equal; m_debug is compared through its job id only.
 */
#include "JobFields.h"

namespace lreptest {
namespace {

template <typename Field>
void Compare(const char* name, const Field& a, const Field& b, std::vector<std::string>* differ) {
    // !(a == b) needs only operator== from the field type.
    if (!(a == b)) differ->push_back(name);
}

}  // namespace

std::vector<std::string> DifferentFields(const LREPUtils& a, const LREPUtils& b) {
    std::vector<std::string> differ;
// #field turns the member name into the reported name.
#define LREP_COMPARE(field) Compare(#field, a.field, b.field, &differ)
    LREP_COMPARE(m_sReserved1);
    LREP_COMPARE(m_ulAppId);
    LREP_COMPARE(m_ulAppTypeId);
    LREP_COMPARE(m_ulClientId);
    LREP_COMPARE(m_bIsVirtualClient);
    LREP_COMPARE(m_bVirtualClientKnown);
    LREP_COMPARE(m_sSrcVolMountPath);
    Compare("m_debug", a.m_debug.jobId(), b.m_debug.jobId(), &differ);
    LREP_COMPARE(m_sVolumeGUID);
    LREP_COMPARE(m_sReserved2);
    LREP_COMPARE(m_sSnapDevicePath);
    LREP_COMPARE(m_ulBackupType);
    LREP_COMPARE(m_ullReserved);
    LREP_COMPARE(m_ullJobId);
    LREP_COMPARE(m_sAppGUID);
    LREP_COMPARE(m_ulArchGroupCopyId);
    LREP_COMPARE(m_sNameSuffix);
    LREP_COMPARE(m_sClientName);
    LREP_COMPARE(m_sVolumeDISKClusGUID);
#undef LREP_COMPARE
    return differ;
}

}  // namespace lreptest
