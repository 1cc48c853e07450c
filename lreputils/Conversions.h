#pragma once

#include <lreputils/HXTypes.h>

#include <string>

// Number <-> decimal text conversions of the job context. They are not exported.

// "%lu" of value into out; returns out.
std::string& LREPUtil_ultostr(std::string& out, unsigned long value);
// The value of the leading decimal digits (0 for none); wraps modulo 2^64.
unsigned long LREPUtil_strtoul(std::string text);
HXUint64 LREPUtil_strtohxuint64(std::string text);
// "%llu" of value.
std::string LREPUtil_hxuint64tostr(HXUint64 value);
// strtoull() in base 10: leading white space and a sign accepted, saturating at
// 2^64 - 1, a negative text taken modulo 2^64 as a signed reading would store it.
// The reader of counts written by LREPUtil_hxuint64tostr: every 64-bit count
// round-trips.
HXUint64 LREPUtil_strtoull(const std::string& text);
