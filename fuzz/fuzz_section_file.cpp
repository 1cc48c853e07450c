// The section-file parser and writer on any bytes. Parsing and writing back gives
// the text again (with a final newline added where it was missing), the written
// text parses to the same values and writes itself unchanged, and a value set through
// the content reads back equal after a round trip through its text.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "SectionFile.h"

using hxpi::SectionContent;
using lrepfuzz::Require;

namespace {

void CheckRoundTrip(const std::string& text) {
    const SectionContent parsed = SectionContent::Parse(text);
    const std::string written = parsed.Serialise();
    const bool needsNewline = !text.empty() && text.back() != '\n';
    Require(written == (needsNewline ? text + "\n" : text), "the text did not come back");
    const SectionContent reparsed = SectionContent::Parse(written);
    Require(reparsed.Values() == parsed.Values(), "the written text parses to other values");
    Require(reparsed.Serialise() == written, "writing is not idempotent");
}

// The registry refuses to write an empty name, so only non-empty names are set.
void CheckSetAndUnset(const std::string& text, const std::string& name, const std::string& value) {
    if (name.empty()) return;
    SectionContent content = SectionContent::Parse(text);
    auto others = content.Values();
    content.Set(name, value);
    const SectionContent reread = SectionContent::Parse(content.Serialise());
    const std::string* found = reread.Find(name);
    Require(found != nullptr && *found == value, "a value set does not read back");
    for (const auto& [otherName, otherValue] : others) {
        if (otherName == name) continue;
        const std::string* other = reread.Find(otherName);
        Require(other != nullptr && *other == otherValue, "setting a value changed another one");
    }
    SectionContent removed = reread;
    removed.Unset(name);
    Require(SectionContent::Parse(removed.Serialise()).Find(name) == nullptr,
            "an unset value reads back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider provider(data, size);
    const std::string name = provider.ConsumeRandomLengthString(64);
    const std::string value = provider.ConsumeRandomLengthString(256);
    const std::string text = provider.ConsumeRemainingBytesAsString();
    CheckRoundTrip(text);
    CheckSetAndUnset(text, name, value);
    return 0;
}
