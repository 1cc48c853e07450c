#pragma once

#include <cstdarg>
#include <string>

namespace hxutil {

// vsnprintf into a std::string of exactly the needed size.
std::string FormatV(const char* fmt, va_list args);

// The system's text for an errno value, in English whatever the locale, with no
// lock taken; an unknown value is described in spare.
const char* ErrnoText(int errnoValue, char (&spare)[32]);

}  // namespace hxutil
