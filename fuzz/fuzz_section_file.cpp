// The section-file parser and writer on any bytes. Parsing and writing back gives
// the text again (with a final newline added where it was missing), the written
// text parses to the same values and writes itself unchanged, and a value set through
// the content reads back equal after a round trip through its text. On disk, a value
// written through the registry over hostile text lands escaped on one line of its
// own and reads back; the log is at its highest level, so hostile text also goes
// through log formatting.

#include <fuzzer/FuzzedDataProvider.h>
#include <lreputils/CKoFile.h>
#include <lreputils/LREPUtils.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>

#include "Files.h"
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

// The lines of a file that hold the named value, each checked for a raw carriage
// return, which only an escape may stand for inside a value line (a raw line feed
// would split the value, which then reads back short).
size_t ValueLinesOf(const std::string& bytes, const std::string& name, const std::string& value) {
    size_t lines = 0;
    size_t start = 0;
    for (size_t end = bytes.find('\n'); end != std::string::npos;
         start = end + 1, end = bytes.find('\n', start)) {
        const std::string line = bytes.substr(start, end - start);
        const SectionContent parsed = SectionContent::Parse(line);
        const std::string* found = parsed.Find(name);
        if (found == nullptr) continue;
        ++lines;
        Require(line.find('\r') == std::string::npos, "a raw carriage return in a value line");
        Require(*found == value, "the value line on disk holds another value");
    }
    Require(start == bytes.size(), "the section does not end with a line feed");
    return lines;
}

// The IP mapping writes its host name under the LREP key over the hostile text,
// and reads it back with a log line that shows both texts.
void CheckOnDisk(const std::string& text, const std::string& ip, const std::string& host) {
    const std::string path = lrepfuzz::SectionFile("~ServiceBay/LREP");
    Require(!CKoDirectory::Create(path.substr(0, path.rfind('/')).c_str(), true).IsError(),
            "cannot create the section's directory");
    lreptest::WriteFile(path, text);
    const CKoError written = LREPUtils::WriteIPAddressToHostNameMappingInReg(ip, host);
    // The registry sees each text up to its first NUL byte, and takes no empty name.
    const std::string name = ip.c_str();
    const std::string value = host.c_str();
    if (written.IsError() || name.empty()) {
        Require(lreptest::ReadFile(path) == text, "a refused mapping changed the section");
    } else {
        Require(ValueLinesOf(lreptest::ReadFile(path), name, value) == 1,
                "the value is not on exactly one line");
        std::string read;
        Require(!LREPUtils::GetHostNameGivenIPFromReg(ip, read).IsError() && read == value,
                "the mapping does not read back");
    }
    lrepfuzz::TidyScratch();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    lrepfuzz::UseScratchRegistry(INT_MAX);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider provider(data, size);
    const std::string name = provider.ConsumeRandomLengthString(64);
    const std::string value = provider.ConsumeRandomLengthString(256);
    const std::string text = provider.ConsumeRemainingBytesAsString();
    CheckRoundTrip(text);
    CheckSetAndUnset(text, name, value);
    CheckOnDisk(text, name, value);
    return 0;
}
