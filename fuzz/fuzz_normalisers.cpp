// The three normalisers and NormalizeDataSetMember on any bytes, each checked
// against the character rule its callers rely on to build section and file names.

#include <fuzzer/FuzzedDataProvider.h>
#include <lreputils/LREPUtils.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"

using lrepfuzz::Require;

namespace {

// The normalisers count a byte as a letter or digit in the "C" locale, and never a
// byte from 0x80 up.
bool IsAsciiAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsLowerHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// Letters and digits of the input when it has any, else its bytes in hex: between
// one and eight digits a byte.
void CheckVolumePath(const std::string& in) {
    std::string out;
    LREPUtils::NormalizeVolumePath(out, in);
    std::string alnum;
    std::copy_if(in.begin(), in.end(), std::back_inserter(alnum), IsAsciiAlnum);
    if (!alnum.empty()) {
        Require(out == alnum, "NormalizeVolumePath: not the letters and digits of the input");
        return;
    }
    Require(std::all_of(out.begin(), out.end(), IsLowerHex),
            "NormalizeVolumePath: fallback holds a byte that is not a hex digit");
    Require(out.size() >= in.size() && out.size() <= 8 * in.size(),
            "NormalizeVolumePath: fallback of the wrong length");
}

// One byte for each byte of the input but NUL, none of them ":", "\", "/" or "?".
void CheckLunPath(const std::string& in) {
    std::string out;
    LREPUtils::NormalizeLunPath(out, in);
    Require(out.find_first_of(std::string(":\\/?\0", 5)) == std::string::npos,
            "NormalizeLunPath: path punctuation or NUL left");
    Require(out.size() == in.size() - static_cast<size_t>(std::count(in.begin(), in.end(), '\0')),
            "NormalizeLunPath: wrong length");
}

// The text inside the first "{" and the next "}", or the input unchanged.
void CheckVolumeGUID(LREPUtils& job, const std::string& in) {
    std::string out;
    job.NormalizeVolumeGUID(out, in);
    const size_t open = in.find('{');
    const size_t close = open == std::string::npos ? open : in.find('}', open + 1);
    if (close == std::string::npos) {
        Require(out == in, "NormalizeVolumeGUID: input without a brace pair changed");
        return;
    }
    Require(out == in.substr(open + 1, close - open - 1),
            "NormalizeVolumeGUID: not the text inside the first brace pair");
}

// No backslash left; without prefix stripping the text is the input with "\" as
// "/" and at most one trailing "/" gone.
void CheckDataSetMember(LREPUtils& job, const std::string& in, bool stripPrefix) {
    const std::string out = job.NormalizeDataSetMember(in, stripPrefix);
    Require(out.find('\\') == std::string::npos, "NormalizeDataSetMember: backslash left");
    Require(out.size() <= in.size(), "NormalizeDataSetMember: result longer than input");
    if (stripPrefix) return;
    std::string slashed = in;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    Require(out == slashed || out + "/" == slashed,
            "NormalizeDataSetMember: more changed than separators and one trailing slash");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    lrepfuzz::UseScratchRegistry();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The explicit-identifiers constructor does not touch the registry.
    static LREPUtils job(0, 0, 0, "", "", 0, 0, "");
    FuzzedDataProvider provider(data, size);
    const bool stripPrefix = provider.ConsumeBool();
    const std::string text = provider.ConsumeRemainingBytesAsString();
    CheckVolumePath(text);
    CheckLunPath(text);
    CheckVolumeGUID(job, text);
    CheckDataSetMember(job, text, stripPrefix);
    return 0;
}
