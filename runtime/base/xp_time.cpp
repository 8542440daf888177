/*
 * Wraps the system clocks, a millisecond sleep and the zone offset. vyx_xp_gettimeofday converts
 * the monotonic tick, while the 4unix variant and xp_time read the calendar clock, so their values
 * cannot be compared.
 */
#include "runtime/base/xp_time.h"

#include <cerrno>

extern "C" {

uint64_t xp_gettickcount(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

int vyx_xp_gettimeofday(struct timeval* tv) {
    if (!tv) {
        errno = EINVAL;
        return EINVAL;
    }
    uint64_t tick = xp_gettickcount();
    tv->tv_sec = static_cast<time_t>(tick / 1000);
    // Tick 12345 gives 12 s and 345000 us.
    tv->tv_usec = static_cast<suseconds_t>((tick % 1000) * 1000);
    return 0;
}

int vyx_xp_gettimeofday4unix(struct timeval* tv, void* tz) {
    return gettimeofday(tv, static_cast<struct timezone*>(tz));
}

time_t xp_time(void) {
    return time(nullptr);
}

void vyx_xp_msleep(unsigned int ms) {
    struct timespec ts;
    ts.tv_sec = ms / 1000;
    // nanosleep rejects a tv_nsec of a full second or more, hence the split: 1500 ms becomes 1 s
    // and 500000000 ns.
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    nanosleep(&ts, nullptr);
}

int xp_gettimeoffsetutc(void) {
    // Linux keeps no zone in gettimeofday; the local-time conversion carries the offset instead.
    time_t now = time(nullptr);
    struct tm local;
    if (!localtime_r(&now, &local)) return 0;
    // tm_gmtoff is in seconds: 19800 gives 330.
    return static_cast<int>(local.tm_gmtoff / 60);
}

}  // extern "C"
