#pragma once

// Every public header of the libraries includes this one first: they need C++17.
#if !defined(__cplusplus) || __cplusplus < 201703L
#error "the lreputils headers need C++17 or later (-std=c++17)"
#endif

// Every library builds with hidden symbols; a class or function that belongs to a
// library's public interface is marked with HX_EXPORT.
#define HX_EXPORT __attribute__((visibility("default")))

#define HX_PRINTF_LIKE(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))
