#pragma once

// Every library builds with hidden symbols; a class or function that belongs to a
// library's public interface is marked with HX_EXPORT.
#define HX_EXPORT __attribute__((visibility("default")))

#define HX_PRINTF_LIKE(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))
