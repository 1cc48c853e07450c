#pragma once

// Heap allocations made anywhere in the benchmark program (the libraries, the C++
// runtime and SQLite included): malloc, calloc and realloc are replaced in the
// executable by counting wrappers around the C library's own.

namespace lrepbench {

unsigned long long AllocationCount();

}  // namespace lrepbench
