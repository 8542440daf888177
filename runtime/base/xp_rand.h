#pragma once
// The runtime's pseudo-random generator (one process-wide linear congruential state).

extern "C" {

// A pseudo-random value in 0 .. 32767.
int xp_rand(void);
// A malloc'd block of 16 random bytes (four xp_rand results); the caller frees it; null when out of memory.
unsigned char* xp_rand16(void);

}  // extern "C"
