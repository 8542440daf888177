/*
 * Reads the monotonic clock and the wall clock as whole milliseconds.
 */
#include "engine/os/tick_count.h"

#include <sys/time.h>

#include <ctime>

uint64_t xc_tick_count() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

uint64_t xc_time_of_day_ms() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    // Adding 500 rounds: 1499 microseconds give 1, 1500 give 2.
    return static_cast<uint64_t>(tv.tv_sec) * 1000u + (static_cast<uint64_t>(tv.tv_usec) + 500u) / 1000u;
}
