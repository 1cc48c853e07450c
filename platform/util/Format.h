#pragma once

#include <cstdarg>
#include <string>

namespace hxutil {

// vsnprintf into a std::string of exactly the needed size.
std::string FormatV(const char* fmt, va_list args);

}  // namespace hxutil
