#pragma once

#include <lreputils/CKoError.h>
#include <lreputils/LREPUtils.h>

#include <string>
#include <string_view>

#include "RegistryNames.h"

// Every error built or message pushed by the job context names the source file
// "LREPUtils", the operation's signature text and the line.
#define LREP_LOC(signature) FXCodeLocation("LREPUtils", signature, __LINE__)

namespace lrep {

// "~ServiceBay/LREP/App<client>_[<copy>/]<type>": the application-type level of
// the job's keys. The application level adds "/<app>", and the job section adds
// "/<volume>" to that, so every key of a job is built from this one piece.
std::string AppTypeKey(LREPUtils& job, size_t room);
// The application level: AppTypeKey + "/" + the application id.
std::string ApplicationKey(LREPUtils& job, size_t room);
// The same two, built afresh into *key, whose room is kept (callers that build one
// after the other allocate once).
void BuildAppTypeKey(LREPUtils& job, std::string* key);
void BuildApplicationKey(LREPUtils& job, std::string* key);

// "TRUE" for 1, "FALSE" for anything else, as the log lines print flags.
inline const char* FlagText(long long value) {
    return value == 1 ? "TRUE" : "FALSE";
}

// Whether a path has a "." or ".." component, "/" and "\" both separating
// components. Registry sections and checksum-database names are built from outside
// input (backup requests, LUN names, name suffixes) and must stay inside their roots.
inline bool HasDotComponent(std::string_view path) {
    size_t start = 0;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/' && path[i] != '\\') continue;
        const std::string_view part = path.substr(start, i - start);
        if (part == "." || part == "..") return true;
        start = i + 1;
    }
    return false;
}

}  // namespace lrep
