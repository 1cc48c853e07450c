/*
 * Builds and checks a replication job's identity. The constructor and setters normalize the mount
 * path and volume GUIDs before storing them in members. The Get...Str methods render the ids as
 * decimal text for keys and names. The Check methods confirm that the identity fields, or the
 * replication fields, are set before a job uses them. The three normalizers turn a mount path into
 * ASCII letters and digits, replace separator characters in a LUN path, and cut a GUID out of its
 * braces; each returns success.
 */
#include <lreputils/LREPUtils.h>

#include <cstdio>

#include "Conversions.h"
#include "LREPUtilsInternal.h"

namespace {

// Letters and digits of the "C" locale. Bytes 0x80 to 0xFF never count, whatever
// locale the host process has chosen.
bool IsAsciiAlnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// "%x" of the byte widened as a signed 8-bit value: 0x2f gives "2f", 0xc3 gives
// "ffffffc3".
std::string SignedByteHex(char c) {
    // Room for the longest result, eight hex digits plus the terminator.
    char text[16];
    std::snprintf(text, sizeof text, "%x",
                  static_cast<unsigned int>(static_cast<int>(static_cast<signed char>(c))));
    return text;
}

// The identity tests shared by both identity checks; the first failing test wins.
CKoError CheckIdentity(const LREPUtils& job, const char* signature) {
    if (job.m_sSrcVolMountPath.empty())
        return FXErrorUtil::ErrorErrNo(LREP_LOC(signature), 22,
                                       "Source Volume mount path hasn't been set yet.");
    // Either a nonzero AppId or a non-empty AppGUID passes this test; it fails only when both are
    // missing.
    if (job.m_ulAppId == 0 && job.m_sAppGUID.empty())
        return FXErrorUtil::ErrorErrNo(LREP_LOC(signature), 22,
                                       "AppId\\AppGUid hasn't been set yet.");
    if (job.m_ulAppTypeId == 0)
        return FXErrorUtil::ErrorErrNo(LREP_LOC(signature), 22, "AppTypeId hasn't been set yet.");
    return CKoError::Success();
}

}  // namespace

// The unnamed string parameter is ignored. The backup type starts at 2, so CheckReplicationArgs's
// backup-type test passes unless the type is later set to 0.
LREPUtils::LREPUtils(unsigned long a_ulArchGroupCopyId, unsigned long a_ulAppTypeId,
                     unsigned long a_ulAppId, std::string a_sVolumeMountPath,
                     std::string /*a_sUnused*/, HXUint64 a_ullJobId, unsigned long a_ulClientId,
                     std::string a_sAppGUID)
    : m_ulAppId(a_ulAppId),
      m_ulAppTypeId(a_ulAppTypeId),
      m_ulClientId(a_ulClientId),
      m_bIsVirtualClient(false),
      m_bVirtualClientKnown(false),
      m_debug(nullptr),
      m_ulBackupType(2),
      m_ullReserved(0),
      m_ullJobId(a_ullJobId),
      m_sAppGUID(std::move(a_sAppGUID)),
      m_ulArchGroupCopyId(a_ulArchGroupCopyId) {
    std::string sNormalizedPath;
    // The path is normalized into a local first, so the raw and normalized text can both be logged
    // before the member is set.
    NormalizeVolumePath(sNormalizedPath, a_sVolumeMountPath);
    m_debug.debugLvl(7, a_ullJobId,
                     "Before NormalizeVolumePath a_sVolumeMountPath:[%s], After "
                     "NormalizeVolumePath sNormalizedPath : [%s]",
                     a_sVolumeMountPath.c_str(), sNormalizedPath.c_str());
    m_sSrcVolMountPath = std::move(sNormalizedPath);
    m_debug.setJobId(a_ullJobId);
    // "%d" as the log has always shown these ids.
    m_debug.debugLvl(7, m_ullJobId, "Got ArchGroupCopyId:[%d] AppTypeId:[%d], AppId:[%d]",
                     static_cast<int>(a_ulArchGroupCopyId), static_cast<int>(m_ulAppTypeId),
                     static_cast<int>(m_ulAppId));
}

// Copies and assignment copy each member in turn, including the normalized paths and the logger.
LREPUtils::LREPUtils(const LREPUtils& other) = default;
LREPUtils& LREPUtils::operator=(const LREPUtils& other) = default;
LREPUtils::~LREPUtils() = default;

void LREPUtils::SetSourceVolumeMountPath(std::string a_sVolumeMountPath) {
    // The path is normalized on every set, so the member holds the same form the constructor
    // stores.
    NormalizeVolumePath(m_sSrcVolMountPath, std::move(a_sVolumeMountPath));
}

void LREPUtils::SetVolumeGUID(std::string a_sVolumeGUID) {
    // Only the text inside the first pair of braces is stored, or the whole input when it has
    // none.
    NormalizeVolumeGUID(m_sVolumeGUID, std::move(a_sVolumeGUID));
}

void LREPUtils::SetVolumeDISKClusGUID(std::string a_sVolumeGUID) {
    NormalizeVolumeGUID(m_sVolumeDISKClusGUID, std::move(a_sVolumeGUID));
}

std::string LREPUtils::GetAppTypeIdStr() {
    std::string text;
    return LREPUtil_ultostr(text, m_ulAppTypeId);
}

std::string LREPUtils::GetArchGroupCopyIdStr() {
    std::string text;
    return LREPUtil_ultostr(text, m_ulArchGroupCopyId);
}

std::string LREPUtils::GetAppIdStr() {
    std::string text;
    return LREPUtil_ultostr(text, m_ulAppId);
}

std::string LREPUtils::GetAppGUIDStr() {
    return GetAppIdStr();
}

// The text stays empty for a non-virtual client, so keys built from it read "App_..." with no
// client id.
std::string LREPUtils::GetClientIdStr() {
    std::string text;
    // Never true for client id 0, which is therefore never written.
    if (isVirtualClient()) LREPUtil_ultostr(text, m_ulClientId);
    return text;
}

CKoError LREPUtils::CheckInputArgs() {
    // Runs the same tests as CheckInputArguments; only the signature named in the error differs.
    return CheckIdentity(*this, "CKoError LREPUtils::CheckInputArgs()");
}

CKoError LREPUtils::CheckInputArguments() {
    return CheckIdentity(*this, "CKoError LREPUtils::CheckInputArguments()");
}

CKoError LREPUtils::CheckReplicationArgs() {
    // The snap device path is tested before the backup type.
    if (m_sSnapDevicePath.empty())
        return FXErrorUtil::ErrorErrNo(LREP_LOC("CKoError LREPUtils::CheckReplicationArgs()"), 22,
                                       "SnapDevicePath hasn't been set yet.");
    if (m_ulBackupType == 0)
        return FXErrorUtil::ErrorErrNo(LREP_LOC("CKoError LREPUtils::CheckReplicationArgs()"), 22,
                                       "Backup Type hasn't been set yet.");
    return CKoError::Success();
}

// Keeps only ASCII letters and digits: "/mnt/data-1" gives "mntdata1". When none are left, the
// whole input is hex-encoded byte by byte instead, so "/" gives "2f" and "//" gives "2f2f"; an
// empty input stays empty. Because `in` is a copy, callers may pass the same string as `out`.
CKoError LREPUtils::NormalizeVolumePath(std::string& out, std::string in) {
    out.clear();
    for (char c : in)
        if (IsAsciiAlnum(c)) out += c;
    if (out.empty())
        for (char c : in) out += SignedByteHex(c);
    return CKoError::Success();
}

// Maps ':', '\', '/' and '?' to 'x', drops NUL bytes and keeps everything else: "C:\lun" gives
// "Cxxlun".
CKoError LREPUtils::NormalizeLunPath(std::string& out, std::string in) {
    out.clear();
    for (char c : in) {
        if (c == ':' || c == '\\' || c == '/' || c == '?')
            out += 'x';
        else if (c != '\0')
            out += c;
    }
    return CKoError::Success();
}

// Takes the text between the first '{' and the first '}' after it: "Volume{ab-12}" gives "ab-12"
// and "{}" gives "". With no '{', or no '}' after it, the input is kept whole. Because `in` is a
// copy, `out` may be the same string.
CKoError LREPUtils::NormalizeVolumeGUID(std::string& out, std::string in) {
    const std::string::size_type open = in.find('{');
    const std::string::size_type close =
        open == std::string::npos ? std::string::npos : in.find('}', open + 1);
    if (close == std::string::npos)
        out = std::move(in);
    else
        out = in.substr(open + 1, close - open - 1);
    return CKoError::Success();
}
