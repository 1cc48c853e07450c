/*
 * Converts between unsigned numbers and decimal text. The two narrower readers share one
 * digit-by-digit parser that stops at the first non-digit, while the 64-bit reader uses strtoull
 * and both writers use std::to_string.
 */
#include "Conversions.h"

#include <cstdlib>

namespace {

// Digits only: no blank, sign or base prefix; unsigned arithmetic wraps silently.
HXUint64 LeadingDecimalValue(const std::string& text) {
    HXUint64 value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        // For example, "42x" gives 4, then 42, and stops at the x.
        value = value * 10 + static_cast<HXUint64>(c - '0');
    }
    return value;
}

}  // namespace

std::string& LREPUtil_ultostr(std::string& out, unsigned long value) {
    out = std::to_string(value);
    return out;
}

unsigned long LREPUtil_strtoul(std::string text) {
    return LeadingDecimalValue(text);
}

HXUint64 LREPUtil_strtohxuint64(std::string text) {
    return LeadingDecimalValue(text);
}

std::string LREPUtil_hxuint64tostr(HXUint64 value) {
    return std::to_string(value);
}

HXUint64 LREPUtil_strtoull(const std::string& text) {
    return std::strtoull(text.c_str(), nullptr, 10);
}
