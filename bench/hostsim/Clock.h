#pragma once

#include <time.h>

#include <cerrno>
#include <cstdint>
#include <limits>

namespace hostsim {

// Nanoseconds on CLOCK_MONOTONIC: one clock for every process of the host, so that
// the times in the agents' journals can be set against each other.
using Nanos = std::int64_t;

constexpr Nanos kMillisecond = 1000 * 1000;
constexpr Nanos kSecond = 1000 * kMillisecond;
// The end of a call that has not ended (or whose end no journal tells).
constexpr Nanos kNever = std::numeric_limits<Nanos>::max();

inline Nanos Now() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<Nanos>(now.tv_sec) * kSecond + now.tv_nsec;
}

inline void SleepFor(Nanos duration) {
    if (duration <= 0) return;
    timespec pause{static_cast<time_t>(duration / kSecond), static_cast<long>(duration % kSecond)};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

}  // namespace hostsim
