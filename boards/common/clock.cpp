/*
 * Gives the monotonic clock as a single nanosecond count, unaffected by wall-clock changes.
 */
#include "boards/common/clock.h"

#include <ctime>

namespace quorvel::boards::common {

Nanos Now()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<Nanos>(ts.tv_sec) * kNanosPerSecond + ts.tv_nsec;
}

} // namespace quorvel::boards::common
