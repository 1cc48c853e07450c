#pragma once

// The names of one section's files, which lie side by side in its directory:
//   <base>.properties       the section itself
//   <base>.properties.lock  held by the one writer at work
//   <base>.properties.tmp   the next content of the section, while it is written
// Shared by the registry and the tools that survey its files, so that both agree
// on what belongs to a section.

#include <string>
#include <string_view>

namespace hxpi {

inline constexpr char kSectionSuffix[] = ".properties";
inline constexpr char kLockSuffix[] = ".properties.lock";
inline constexpr char kTemporarySuffix[] = ".properties.tmp";

inline bool EndsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The path without a suffix it ends with.
inline std::string WithoutSuffix(const std::string& path, std::string_view suffix) {
    return path.substr(0, path.size() - suffix.size());
}

// Whether a name ends like one of a section's files: such a name, as a key
// component, would put a directory where another section keeps a file.
inline bool IsSectionFileName(std::string_view name) {
    for (std::string_view suffix : {kSectionSuffix, kLockSuffix, kTemporarySuffix})
        if (EndsWith(name, suffix)) return true;
    return false;
}

}  // namespace hxpi
