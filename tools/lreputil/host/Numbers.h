#pragma once

#include <charconv>
#include <limits>
#include <string>
#include <type_traits>

#include "Json.h"

// Every number that an operator types on the command line goes through here (what
// the registry or the agent reads is their own code's to say: hxpi::ParseRegInt,
// the accessors). A mistyped id selects another job, so only plain decimal digits
// are taken: no blank, no hex or octal reading, no overflow, and a sign only where
// the value itself is signed.
template <typename T>
bool ParseDecimal(const std::string& text, T& value) {
    static_assert(std::is_integral_v<T>, "whole numbers only");
    const char* first = text.data();
    const char* const last = text.data() + text.size();
    const bool plus = std::is_signed_v<T> && first != last && *first == '+';
    if (plus) ++first;
    if (first == last || (*first == '-' && (plus || !std::is_signed_v<T>))) return false;
    const std::from_chars_result result = std::from_chars(first, last, value, 10);
    return result.ec == std::errc() && result.ptr == last;
}

// The same, as a usage error naming what was being read.
template <typename T>
T ParseDecimalOrThrow(const std::string& text, const std::string& what) {
    T value{};
    if (!ParseDecimal(text, value))
        throw UsageError(what + ": '" + text + "' is not a " +
                         (std::is_signed_v<T> ? "" : "non-negative ") + "decimal number within " +
                         std::to_string(std::numeric_limits<T>::min()) + ".." +
                         std::to_string(std::numeric_limits<T>::max()));
    return value;
}
