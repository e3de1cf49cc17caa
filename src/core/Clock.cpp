/*
 * Reads the kernel's monotonic counter as one nanosecond total and shares one clock object.
 */
#include "Clock.h"

#include <ctime>

std::int64_t SystemMonotonicNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

const TClock &SystemClock() {
    static const TSystemClock clock;
    return clock;
}
