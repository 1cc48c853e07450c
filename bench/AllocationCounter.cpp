#include "AllocationCounter.h"

#include <atomic>
#include <cstddef>

namespace {

std::atomic<unsigned long long> g_allocations{0};

void CountOne() {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

// The C library's allocator under its own names, so that the wrappers below can
// stand in for malloc for the whole process.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);

void* malloc(size_t size) noexcept {
    CountOne();
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) noexcept {
    CountOne();
    return __libc_calloc(count, size);
}

void* realloc(void* block, size_t size) noexcept {
    CountOne();
    return __libc_realloc(block, size);
}
}

namespace lrepbench {

unsigned long long AllocationCount() {
    return g_allocations.load(std::memory_order_relaxed);
}

}  // namespace lrepbench
