#include <string>
#include <vector>

#include "Conversions.h"
#include "JobRules.h"

namespace {

// An id exactly as the key writes it: text that LREPUtil_ultostr gives back for the
// value it reads, so no sign, blank, leading zero or overflow.
bool ParseId(const std::string& text, unsigned long& id) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    id = LREPUtil_strtoul(text);
    std::string written;
    return LREPUtil_ultostr(written, id) == text;
}

std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t slash = text.find('/'); slash != std::string::npos; slash = text.find('/', start)) {
        parts.push_back(text.substr(start, slash - start));
        start = slash + 1;
    }
    parts.push_back(text.substr(start));
    return parts;
}

// The parts from `first` on, joined again.
std::string Join(const std::vector<std::string>& parts, size_t first) {
    std::string text;
    for (size_t i = first; i < parts.size(); ++i) text += (i == first ? "" : "/") + parts[i];
    return text;
}

// The ids after "App<client>_": with a copy id, or without one.
bool DecodeIds(const std::vector<std::string>& parts, lrep::JobSectionIds& ids) {
    if (parts.size() >= 4 && ParseId(parts[0], ids.copyId) && ids.copyId != 0 &&
        ParseId(parts[1], ids.typeId) && ids.typeId != 0 && ParseId(parts[2], ids.appId))
        return true;
    ids.copyId = 0;
    return parts.size() >= 3 && ParseId(parts[0], ids.typeId) && ids.typeId != 0 &&
           ParseId(parts[1], ids.appId);
}

}  // namespace

std::optional<lrep::JobSectionIds> lrep::DecodeJobSection(const std::string& relative) {
    if (relative.compare(0, 3, "App") != 0) return std::nullopt;
    const size_t underscore = relative.find('_', 3);
    if (underscore == std::string::npos) return std::nullopt;
    JobSectionIds ids;
    const std::string client = relative.substr(3, underscore - 3);
    if (!client.empty() && (!ParseId(client, ids.clientId) || ids.clientId == 0))
        return std::nullopt;
    const std::vector<std::string> parts = Split(relative.substr(underscore + 1));
    for (const std::string& part : parts)
        if (part.empty()) return std::nullopt;
    if (!DecodeIds(parts, ids)) return std::nullopt;
    ids.mountPath = Join(parts, ids.copyId != 0 ? 3 : 2);
    return ids;
}

bool lrep::MountPathIsExact(const std::string& mountPath) {
    return mountPath.find('/') == std::string::npos;
}
