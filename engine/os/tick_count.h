#pragma once

#include <cstdint>

// Milliseconds of the monotonic clock. Callers that keep it in 32 bits use the low 32 bits.
uint64_t xc_tick_count();

// Wall-clock milliseconds: seconds * 1000 + microseconds / 1000 rounded to the nearest.
uint64_t xc_time_of_day_ms();
