// ReplaceSpecialCharInString on any bytes: every ":" becomes "_" and nothing else
// changes, so the result fits in a file name of the same length.

#include <lreputils/LREPUtils.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"

using lrepfuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string out = ReplaceSpecialCharInString(text);
    Require(out.size() == text.size(), "length changed");
    Require(out.find(':') == std::string::npos, "a \":\" is left");
    for (size_t i = 0; i < text.size(); ++i)
        Require(out[i] == (text[i] == ':' ? '_' : text[i]), "a byte other than \":\" changed");
    return 0;
}
