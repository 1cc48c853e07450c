#pragma once

#include <string>

// The registry keys and value names of the LREP agent, in one place for the job
// context and the operator's tool: what one writes, the other must find.

namespace lrep {

// ---- Keys ------------------------------------------------------------------------

// The agent-wide key, and the root of every job section.
inline constexpr const char* kServiceBayKey = "~ServiceBay";
inline constexpr const char* kLrepKey = "~ServiceBay/LREP";
inline constexpr const char* kJobSectionPrefix = "ServiceBay/LREP/";
// The platform's client services: "+ <client id>" and "+ <client name>".
inline constexpr const char* kClientPropertiesKeyPrefix = "~ClientProperties/";
inline constexpr const char* kJobResultsKeyPrefix = "~JobResults/";

// ---- Values in a job section ---------------------------------------------------------

inline constexpr const char* kChkPtNumValue = "nCHKPTNUM";
inline constexpr const char* kForceFullValue = "bFORCEFULL";
inline constexpr const char* kNoDataReadValue = "bNODATAREAD";
inline constexpr const char* kNoDataSendValue = "bNODATASEND";
inline constexpr const char* kVolMountPointValue = "sVOL_MNPT";
inline constexpr const char* kVolGuidValue = "sVOL_GUID";
inline constexpr const char* kSnapGuidValue = "sSNAP_GUID";
inline constexpr const char* kSnapPathValue = "sSNAP_PATH";
inline constexpr const char* kDBPathValue = "sDB_PATH";
inline constexpr const char* kJobIdValue = "sJOBID";
inline constexpr const char* kConformanceJobIdValue = "sPelorimJobIdForConformance";
inline constexpr const char* kLastJobIdValue = "sLastPelorimJobId";
inline constexpr const char* kBytesSentValue = "sTotalBytesSent";

// The no-data-read flag's value name: "bNODATAREAD", qualified by the job's name
// suffix when it has one. Its writer and its reader must agree on it.
inline std::string NoDataReadValueName(const std::string& nameSuffix) {
    return nameSuffix.empty() ? std::string(kNoDataReadValue)
                              : std::string(kNoDataReadValue) + "_" + nameSuffix;
}

// ---- Values at several levels or agent-wide -----------------------------------------

inline constexpr const char* kBlockSizeValue = "nLREPBlockSize";
inline constexpr const char* kOfflineSeedValue = "bOFFLINESEED";
inline constexpr const char* kNdmpPortValue = "nPort";
inline constexpr const char* kNdmpUserValue = "sUserName";
inline constexpr const char* kNdmpPasswordValue = "sPassword";
// "<host>" + this names a host's NDMP host id.
inline constexpr const char* kHostIdSuffix = "_HOSTID";
inline constexpr const char* kNosbLibValue = "sNOSBlib";

// ---- The platform's client services ---------------------------------------------------

inline constexpr const char* kIsVirtualClientValue = "bIsVirtualClient";
inline constexpr const char* kJobResultsDirValue = "sJobResultsDir";

}  // namespace lrep
