#pragma once

#include <lreputils/CKoError.h>
#include <lreputils/LREPUtils.h>

#include <algorithm>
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
    // Only a component holding a "." can be one, and most paths hold none: the
    // search goes from dot to dot.
    for (size_t dot = path.find('.'); dot != path.npos; dot = path.find('.', dot)) {
        const size_t before = path.find_last_of("/\\", dot);
        const size_t start = before == path.npos ? 0 : before + 1;
        const size_t end = std::min(path.find_first_of("/\\", dot), path.size());
        const std::string_view part = path.substr(start, end - start);
        if (part == "." || part == "..") return true;
        dot = end;
    }
    return false;
}

}  // namespace lrep
