/*
 * Reads and writes agent settings under the LREP and ServiceBay registry keys: NDMP credentials,
 * an NDMP host id looked up by host name, the NOSB library path, and an IP-to-host-name mapping.
 * The mapping's writer and reader share one guard, RefusalOfSettingName, which turns away any IP
 * text naming a value that the other readers use. Outside the host id lookup, a registry miss
 * falls back to a default or an empty output rather than an error.
 */
#include <lreputils/HXPlatformInfo.h>
#include <lreputils/HXPlatformSettings.h>
#include <lreputils/LREPUtils.h>

#include <cerrno>
#include <string_view>

#include "LREPUtilsInternal.h"

namespace {

// These are the fallbacks GetNDMPCredsForOssvHost uses when the registry holds no port or user
// name.
const int kDefaultNdmpPort = 10000;
const char* const kDefaultNdmpUserName = "root";

// The mapping reader names the LREP key without its leading "~"; the registry
// resolves both spellings to one section.
const char* const kMappingReadKey = "ServiceBay/LREP";

// The IP mapping keeps one value per IP text under the LREP key, beside the
// agent-wide settings that the library reads there: an IP text that named one of
// them would overwrite it for every job, or log it (the password) when read back.
// Each refusal shows the setting's name only; its value is never read.
const char* RefusalOfSettingName(const std::string& ipAddress) {
    // The registry sees the text up to its first NUL byte.
    const std::string_view name = ipAddress.c_str();
    // Value names ending in this suffix are the host ids GetNDMPHostIdForOssvHost reads, each
    // named as a host name plus the suffix, so any such IP text is refused.
    const std::string_view suffix = lrep::kHostIdSuffix;
    const bool hostId =
        name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
    if (hostId || name == lrep::kNdmpPortValue || name == lrep::kNdmpUserValue ||
        name == lrep::kNdmpPasswordValue)
        return "IP address [%s] names an NDMP setting.";
    if (name == lrep::kOfflineSeedValue || name == lrep::kBlockSizeValue)
        return "IP address [%s] names an agent-wide LREP setting.";
    return nullptr;
}

}  // namespace

CKoError LREPUtils::GetNDMPCredsForOssvHost(std::string& a_sUserName, std::string& a_sPassword,
                                            unsigned long& a_ulPort) {
    // On a miss the output is given the default explicitly, because the caller's variable is
    // otherwise left untouched.
    int port = kDefaultNdmpPort;
    if (GetRegInt(lrep::kLrepKey, nullptr, lrep::kNdmpPortValue, &port))
        a_ulPort = static_cast<unsigned int>(port);
    else
        a_ulPort = kDefaultNdmpPort;
    if (!GetRegStr(lrep::kLrepKey, nullptr, lrep::kNdmpUserValue, a_sUserName))
        a_sUserName = kDefaultNdmpUserName;
    if (!GetRegStr(lrep::kLrepKey, nullptr, lrep::kNdmpPasswordValue, a_sPassword))
        a_sPassword = HXPlatformSettings::defaultNdmpPassword();
    // This always succeeds, since every missing value has a default.
    return CKoError::Success();
}

CKoError LREPUtils::GetNDMPHostIdForOssvHost(std::string& a_sHostName) {
    CKoError result = CKoError::Success();
    std::string hostId;
    const std::string valueName = a_sHostName + lrep::kHostIdSuffix;
    // A miss is reported as an error that carries the host name, and the name passed in stays
    // unchanged; an empty stored id also leaves it unchanged.
    if (!GetRegStr(lrep::kLrepKey, nullptr, valueName.c_str(), hostId))
        FXErrorUtil::PushErrNo(
            result, LREP_LOC("static CKoError LREPUtils::GetNDMPHostIdForOssvHost(std::string&)"),
            -1, "%s", a_sHostName.c_str());
    else if (!hostId.empty())
        a_sHostName = hostId;
    return result;
}

bool LREPUtils::GetNOSBSDKlib(std::string& a_sNOSBLib) {
    // The path is cleared first, so the caller's earlier text never survives the call.
    a_sNOSBLib.clear();
    return GetRegStr(lrep::kServiceBayKey, nullptr, lrep::kNosbLibValue, a_sNOSBLib);
}

CKoError LREPUtils::WriteIPAddressToHostNameMappingInReg(std::string a_sIPAddress,
                                                         std::string a_sHostName) {
    static const char* const kSig =
        "static CKoError LREPUtils::WriteIPAddressToHostNameMappingInReg(std::string, std::string)";
    HXPlatformInfo registry;
    // Both checks return before the registry is touched, so a refused mapping leaves the section
    // as it was.
    if (a_sIPAddress.empty() || a_sHostName.empty())
        return FXErrorUtil::ErrorErrNo(LREP_LOC(kSig), EINVAL, "IP address or Hostname is empty.");
    if (const char* refusal = RefusalOfSettingName(a_sIPAddress))
        return FXErrorUtil::ErrorErrNo(LREP_LOC(kSig), EINVAL, refusal, a_sIPAddress.c_str());
    const EvDebug debug(nullptr);
    // A failed write is only logged; the call still returns success, so callers cannot tell it
    // apart from a stored mapping.
    if (registry.setRegString(lrep::kLrepKey, a_sIPAddress.c_str(), a_sHostName.c_str()))
        debug.Debug("WriteIPAddressToHostNameMappingInReg",
                    "Successfully wrote IP to hostname mapping");
    else
        debug.Debug("WriteIPAddressToHostNameMappingInReg",
                    "Could not write IP to hostname mapping");
    return CKoError::Success();
}

CKoError LREPUtils::GetHostNameGivenIPFromReg(std::string a_sIPAddress, std::string& a_sHostName) {
    static const char* const kSig =
        "static CKoError LREPUtils::GetHostNameGivenIPFromReg(std::string, std::string&)";
    HXPlatformInfo registry;
    // The name is cleared first, so a missing mapping reads as an empty host name.
    a_sHostName.clear();
    if (a_sIPAddress.empty())
        return FXErrorUtil::ErrorErrNo(LREP_LOC(kSig), EINVAL, "IP address is empty.");
    if (const char* refusal = RefusalOfSettingName(a_sIPAddress))
        return FXErrorUtil::ErrorErrNo(LREP_LOC(kSig), EINVAL, refusal, a_sIPAddress.c_str());
    const EvDebug debug(nullptr);
    if (registry.getString(kMappingReadKey, a_sIPAddress.c_str(), &a_sHostName) != 0)
        debug.Debug("GetHostNameGivenIPFromReg",
                    "Successfully read IP to hostname mapping, IP:[%s], hostname:[%s]",
                    a_sIPAddress.c_str(), a_sHostName.c_str());
    else
        debug.Debug("GetHostNameGivenIPFromReg", "Could not read IP to hostname mapping");
    // This returns success whether or not a mapping exists; callers tell a miss by the empty host
    // name.
    return CKoError::Success();
}
