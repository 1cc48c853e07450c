#pragma once

#include <lreputils/CKoError.h>

// Every error built or message pushed by the job context names the source file
// "LREPUtils", the operation's signature text and the line.
#define LREP_LOC(signature) FXCodeLocation("LREPUtils", signature, __LINE__)

namespace lrep {

// The agent-wide LREP key, and the root of every job section.
inline constexpr const char* kServiceBayKey = "~ServiceBay";
inline constexpr const char* kLrepKey = "~ServiceBay/LREP";
inline constexpr const char* kJobSectionPrefix = "ServiceBay/LREP/";

// "TRUE" for 1, "FALSE" for anything else, as the log lines print flags.
inline const char* FlagText(long long value) { return value == 1 ? "TRUE" : "FALSE"; }

}  // namespace lrep
