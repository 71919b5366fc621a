// The boards' clock: the one their pacing, waits and logs read.
#pragma once

#include <cstdint>

namespace quorvel::boards::common {

// Nanoseconds on CLOCK_MONOTONIC.
using Nanos = std::int64_t;

inline constexpr Nanos kNanosPerMillisecond = 1'000'000;
inline constexpr Nanos kNanosPerSecond = 1'000'000'000;

Nanos Now();

} // namespace quorvel::boards::common
