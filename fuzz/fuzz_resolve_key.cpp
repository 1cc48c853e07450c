// The registry's key resolver on any key and focus: a resolved section lies under
// <root>/<focus>/ and every component below is a plain name (never empty, "." or
// "..", never ending like a file the registry keeps beside a section), and a key
// with a "." or ".." component is refused.

#include <fuzzer/FuzzedDataProvider.h>
#include <lreputils/HXPlatformInfo.h>
#include <lreputils/HXPlatformSettings.h>
#include <lreputils/HXRegistryAdmin.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzSupport.h"

using lrepfuzz::Require;

namespace {

// Nothing is created: the resolver only computes paths.
const std::string kRoot = "/nonexistent/lrepfuzz/reg/";

// Whether any component of the text, split at "/" and "\", is "." or "..".
bool HasDotComponent(std::string_view text) {
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view part = text.substr(start, end - start);
        if (part == "." || part == "..") return true;
        start = end + 1;
    }
    return false;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

void CheckResolved(const std::string& focus, const std::string& section) {
    const std::string prefix = kRoot + focus + "/";
    Require(focus.find('/') == std::string::npos && focus != "." && focus != ".." && !focus.empty(),
            "a focus that is not one directory level was accepted");
    Require(section.compare(0, prefix.size(), prefix) == 0, "section outside <root>/<focus>/");
    const std::string relative = section.substr(prefix.size());
    Require(relative.find_first_of(std::string("\\\0", 2)) == std::string::npos,
            "a backslash or NUL in the section path");
    size_t start = 0;
    while (start <= relative.size()) {
        size_t end = std::min(relative.find('/', start), relative.size());
        std::string_view part(relative.data() + start, end - start);
        Require(!part.empty() && part != "." && part != "..",
                "an empty, \".\" or \"..\" component in the section path");
        Require(!EndsWith(part, ".properties") && !EndsWith(part, ".properties.lock") &&
                    !EndsWith(part, ".properties.tmp"),
                "a component that could stand where a section keeps its files");
        start = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    HXPlatformSettings::setRegistryRoot(kRoot);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider provider(data, size);
    const std::string focus =
        provider.ConsumeBool() ? "focusA" : provider.ConsumeRandomLengthString(16);
    const std::string key = provider.ConsumeRemainingBytesAsString();
    HXPlatformSettings::setFocus(focus);
    std::string section;
    const bool resolved = !HXRegistryAdmin::ResolveKey(key, &section).IsError();
    if (resolved) CheckResolved(focus, section);
    std::string_view relativeKey(key);
    if (!relativeKey.empty() && relativeKey.front() == '~') relativeKey.remove_prefix(1);
    if (HasDotComponent(relativeKey)) Require(!resolved, "a key with \".\" or \"..\" resolved");
    return 0;
}
