#pragma once

// The calling thread's own T (told apart by Tag where two share a type), made on
// the thread's first use and kept, with any room it grew, until the thread ends:
// for the texts and copies that every per-job call would otherwise allocate.
//
// Reached through a call that is never inlined, so that a caller looks the thread's
// copy up once and keeps the reference: the compiler looks a thread_local's
// address up again after every call it makes (a call into the dynamic linker in a
// shared library), which on the read path cost more than the copies it saves.

namespace hxos {

template <typename T, typename Tag = T>
[[gnu::noinline]] T& PerThread() {
    thread_local T value;
    return value;
}

}  // namespace hxos
