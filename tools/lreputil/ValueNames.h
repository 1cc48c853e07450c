#pragma once

#include <string>

// The registry value names that the library reads, for the checks of what an
// operator stores.

// What the agent does when a value of this name does not read as an integer, or
// null when the library does not read it as one.
const char* UnreadableIntegerEffect(const std::string& valueName);

inline bool IsIntegerValue(const std::string& valueName) {
    return UnreadableIntegerEffect(valueName) != nullptr;
}

// Whether the library reads a value of this name anywhere.
bool IsKnownValueName(const std::string& valueName);
