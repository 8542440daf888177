#pragma once
// Clock, time and sleep helpers of the runtime.

#include <sys/time.h>

#include <cstdint>
#include <ctime>

extern "C" {

// Monotonic time in milliseconds since an arbitrary start (boot); never goes back.
uint64_t xp_gettickcount(void);
// Fills tv from the monotonic millisecond tick (not calendar time); returns 0.
int vyx_xp_gettimeofday(struct timeval* tv);
// The system's calendar gettimeofday; tz is passed through (obsolete on Linux, may be null).
int vyx_xp_gettimeofday4unix(struct timeval* tv, void* tz);
// Calendar seconds since the Unix epoch.
time_t xp_time(void);
// Sleeps ms milliseconds; an interrupted sleep is not resumed.
void vyx_xp_msleep(unsigned int ms);
// Local offset from UTC in minutes, positive east of Greenwich.
int xp_gettimeoffsetutc(void);

}  // extern "C"
