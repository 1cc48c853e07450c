// The point operations that readers and writers use on a section's raw text, held
// against the whole content on any bytes: the same value found, the same bytes
// written by a set and by an unset, for a random name and for every name the text
// holds.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "SectionFile.h"

using hxpi::SectionContent;
using lrepfuzz::Require;

namespace {

void CheckFind(const std::string& text, const SectionContent& parsed, const std::string& name) {
    std::string found = "<untouched>";
    const std::string* expected = parsed.Find(name);
    Require(hxpi::FindValue(text, name, &found) == (expected != nullptr),
            "FindValue and the whole content disagree whether the name is there");
    Require(found == (expected != nullptr ? *expected : "<untouched>"),
            "FindValue and the whole content disagree on the value");
}

void CheckSet(const std::string& text, const SectionContent& parsed, const std::string& name,
              const std::string& value) {
    SectionContent content = parsed;
    content.Set(name, value);
    std::string spliced;
    hxpi::SetValue(text, name, value, &spliced);
    Require(spliced == content.Serialise(), "SetValue wrote other bytes than the whole content");
}

void CheckUnset(const std::string& text, const SectionContent& parsed, const std::string& name) {
    SectionContent content = parsed;
    const bool wasThere = content.Unset(name);
    std::string spliced = "<untouched>";
    Require(hxpi::UnsetValue(text, name, &spliced) == wasThere,
            "UnsetValue and the whole content disagree whether the name was there");
    Require(spliced == (wasThere ? content.Serialise() : "<untouched>"),
            "UnsetValue wrote other bytes than the whole content");
}

void CheckAll(const std::string& text, const SectionContent& parsed, const std::string& name,
              const std::string& value) {
    CheckFind(text, parsed, name);
    CheckSet(text, parsed, name, value);
    CheckUnset(text, parsed, name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider provider(data, size);
    const std::string name = provider.ConsumeRandomLengthString(64);
    const std::string value = provider.ConsumeRandomLengthString(64);
    const std::string text = provider.ConsumeRemainingBytesAsString();
    const SectionContent parsed = SectionContent::Parse(text);
    CheckAll(text, parsed, name, value);
    for (const auto& [present, unused] : parsed.Values()) CheckAll(text, parsed, present, value);
    return 0;
}
